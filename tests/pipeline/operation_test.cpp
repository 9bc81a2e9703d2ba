// The operations' description and the one text form of their values: what
// every front end reads from a command line, a property or a Python call.
#include "pipeline/operation.h"

#include <gtest/gtest.h>

namespace {

using qova::Operation;
using qova::OperatorKind;

// One case per parameter text: the operator kind, the parameter's name, the text given, the
// expected message, and the expected text read back.
struct TextCase {
    OperatorKind kind;
    const char *parameter, *text;
    const char *problem;  // empty: read, and written back as `back`
    const char *back;
};

// Read-back shows each value's single written form: "+25" comes back as "25", blank-separated
// poles with stray spaces come back comma-separated, and "OFF" or "yes" come back as "false" or
// "true". An overflowing number is reported with its digits as given. "-5000" is accepted as a
// centre because only a whole number is required there.
const TextCase kTexts[] = {
    {OperatorKind::Saturation, "strength", "25", "", "25"},
    {OperatorKind::Saturation, "strength", "+25", "", "25"},
    {OperatorKind::Saturation, "strength", "-100", "", "-100"},
    {OperatorKind::Saturation, "strength", "101", "--strength must be between -100 and 100, not 101", ""},
    {OperatorKind::Saturation, "strength", "2.5", "--strength needs a whole number, not '2.5'", ""},
    {OperatorKind::Saturation, "strength", "x", "--strength needs a whole number between -100 and 100, not 'x'", ""},
    {OperatorKind::Saturation, "strength", "", "--strength needs a whole number between -100 and 100, not ''", ""},
    {OperatorKind::Saturation, "strength", "99999999999999999999",
     "--strength must be between -100 and 100, not 99999999999999999999", ""},
    {OperatorKind::Hue, "poles", "30,210.5", "", "30,210.5"},
    {OperatorKind::Hue, "poles", " 30  210.5 ", "", "30,210.5"},
    {OperatorKind::Hue, "poles", "360,0", "", "360,0"},
    {OperatorKind::Hue, "poles", "30,400", "--poles: '400' is not between 0 and 360 degrees", ""},
    {OperatorKind::Hue, "poles", "30.25", "--poles: '30.25' is not a number of degrees with at most one decimal", ""},
    {OperatorKind::Hue, "poles", "", "--poles needs at least one pole in degrees, e.g. 30,210.5", ""},
    {OperatorKind::Bandpass, "centre", "1e3",
     "--centre needs a whole number of nanometres (the spectral locus spans 380..698), not '1e3'", ""},
    {OperatorKind::Bandpass, "centre", "-5000", "", "-5000"},
    {OperatorKind::Bandpass, "bandwidth", "1", "--bandwidth must be between 2 and 100000, not 1", ""},
    {OperatorKind::Bandpass, "linear", "OFF", "", "false"},
    {OperatorKind::Bandpass, "linear", "yes", "", "true"},
    {OperatorKind::Bandpass, "linear", "2", "--linear needs true or false, not '2'", ""},
};

TEST(Operation, EveryValueIsReadAndWrittenInOneTextForm) {
    for (const TextCase &c : kTexts) {
        Operation op = Operation::of(c.kind);
        const qova::ParameterInfo *p = qova::parameter_of(c.kind, c.parameter);
        ASSERT_NE(p, nullptr) << c.parameter;
        // The option name is passed in by the caller and used as the prefix of the message. The
        // messages from validate() further down carry no "--".
        const qova::Status status = qova::set_from_text(op, *p, c.text, std::string("--") + c.parameter);
        // An accepted text gives an ok status with an empty message, so this one comparison covers
        // both kinds of case.
        EXPECT_EQ(status.message(), c.problem) << c.text;
        if (status.ok()) {
            EXPECT_EQ(qova::text_of(op, *p), c.back) << c.text;
        }
    }
}

TEST(Operation, DefaultsComparisonsAndCaptionsFollowTheDescription) {
    const Operation band = Operation::of(OperatorKind::Bandpass);
    // Shows the bandpass defaults: centre 550, bandwidth 100, order 2, linear true.
    EXPECT_EQ(band, Operation::bandpass(550, 100, 2, true));
    EXPECT_EQ(qova::parameters_caption(band), "centre 550 nm, bandwidth 100 nm, order 2");
    // With linear false, the caption adds "stored values".
    EXPECT_EQ(qova::parameters_caption(Operation::bandpass(470, 40, -3, false)),
              "centre 470 nm, bandwidth 40 nm, order -3, stored values");
    // Poles are held in tenths of a degree: {300, 2105} is written as 30,210.5.
    EXPECT_EQ(qova::parameters_caption(Operation::hue(-20, {300, 2105})), "strength -20 %, poles 30,210.5");
    // Only the kind's own parameters count.
    Operation a = Operation::saturation(10), b = Operation::saturation(10);
    // Saturation has no centre or poles, so setting them must not change equality.
    b.centre = 600;
    b.poles = {100};
    EXPECT_EQ(a, b);
    EXPECT_NE(Operation::hue(10, {300}), Operation::hue(10, {310}));
    // The linear flag is one of the bandpass's own parameters and does count.
    EXPECT_NE(Operation::bandpass(550, 100, 2, true), Operation::bandpass(550, 100, 2, false));
    EXPECT_EQ(Operation::bandpass(550, 1).validate().message(), "bandwidth must be between 2 and 100000, not 1");
    // 3601 tenths is reported as 360.1 degrees, one past the 360 limit.
    EXPECT_EQ(Operation::hue(10, {3601}).validate().message(), "poles: 360.1 is not between 0 and 360 degrees");
}

TEST(Operation, HelpShowsRangeAndDefault) {
    // With `range` set, the help text adds the bounds; with `usage` set, it adds "required" or the
    // default. Parameters without bounds, such as order and centre, show no range even when asked.
    const auto help = [](OperatorKind kind, const char *name, bool range, bool usage) {
        return qova::help_of(*qova::parameter_of(kind, name), range, usage);
    };
    EXPECT_EQ(help(OperatorKind::Saturation, "strength", true, true),
              "percent change of saturation (-100..100, required)");
    EXPECT_EQ(help(OperatorKind::Saturation, "strength", true, false), "percent change of saturation (-100..100)");
    EXPECT_EQ(help(OperatorKind::Bandpass, "order", true, true),
              "Butterworth order: higher is steeper, 0 halves all, negative is a stop band (default 2)");
    EXPECT_EQ(help(OperatorKind::Bandpass, "centre", true, false), "centre wavelength in nm; the locus spans 380..698");
}

// The table's ranges are the C operators': a value one past either end is
// what the operator itself rejects.
TEST(Operation, RangesAreTheOperatorsOwn) {
    // Hue's strength has the same -100..100 bounds as saturation's.
    const qova::ParameterInfo &strength = *qova::parameter_of(OperatorKind::Hue, "strength");
    EXPECT_EQ(strength.min, -100);
    EXPECT_EQ(strength.max, 100);
    EXPECT_EQ(qova::parameter_of(OperatorKind::Bandpass, "bandwidth")->min, 2);
    // Each operator's name maps to its kind and back again.
    for (const qova::OperatorInfo &info : qova::operators()) {
        EXPECT_EQ(qova::info_of(info.kind).name, info.name);
        EXPECT_EQ(qova::operator_named(info.name), info.kind);
    }
    // One past the top of the table's strength range is refused by the C operator itself, which
    // returns null.
    EXPECT_EQ(QOVA_PrepareSatuVariation(101), nullptr);
    EXPECT_EQ(QOVA_PrepareXYZfilter(550, 1, 2, std::vector<ChromaEntry>(QOVA_TABLE_SIZE).data()), nullptr);
}

}  // namespace
