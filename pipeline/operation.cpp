/*
 * Describes each operator once, as a table of rows, and reads and writes parameter values as text.
 * Helper functions build each row, and `table` keeps the three rows in a function-local static.
 * `info_of` finds a row by the enum's value, so the table's order must match `OperatorKind`. The
 * `Operation` members set defaults, validate, compare and parse by walking a row's parameters and
 * reaching the value through whichever member pointer (`whole`, `flag` or `poles`) that parameter
 * sets. Text output uses the same pointers, so a new row needs no new code here.
 */
#include "operation.h"

#include "qova_wavelength.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace qova {

namespace {

using Type = ParameterInfo::Type;

// The full 32-bit span is the limit for centre and order, so any such value passes `validate`;
// off-locus centres are handled by `warning` instead.
constexpr int64_t kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;
constexpr int kFullCircle = QOVA_HUE_CIRCLE;  // tenths of a degree

// The rows of the table, each kind of parameter with what it must have.
ParameterInfo whole(const char *name, int Operation::*field, int64_t min, int64_t max, int64_t fallback, bool required,
                    const char *unit, const char *description) {
    ParameterInfo p;
    p.name = name;
    p.type = Type::Whole;
    p.min = min;
    p.max = max;
    p.fallback = fallback;
    p.required = required;
    p.unit = unit;
    p.description = description;
    // The slider range starts as the whole range; `tried` narrows it where the range is too wide
    // to slide through.
    p.whole = field;
    p.try_min = min;
    p.try_max = max;
    return p;
}

// Takes the row by value and returns the changed copy, so it can wrap a `whole(...)` call inline.
ParameterInfo tried(ParameterInfo p, int64_t lo, int64_t hi) {
    p.try_min = lo;
    p.try_max = hi;
    return p;
}

ParameterInfo strength(const char *description) {
    // Required, so its fallback of 0 is only where a form starts.
    return whole("strength", &Operation::strength, QOVA_STRENGTH_MIN, QOVA_STRENGTH_MAX, 0, true, "%", description);
}

OperatorInfo saturation_row() {
    // Copies the R + G + B and hue planes, so only saturation changes; the chromaticity table is
    // ignored.
    return {OperatorKind::Saturation,
            "saturation",
            "Saturation",
            "Raise or lower saturation by a percentage of itself",
            WorkingSpace::OwnEncoding,
            {true, true, false},
            false,
            [](const Operation &op, const ChromaEntry *) { return QOVA_PrepareSatuVariation(op.strength); },
            {strength("percent change of saturation")}};
}

OperatorInfo hue_row() {
    // `min` keeps its default 0, so `validate` checks each pole against 0..`kFullCircle` tenths.
    ParameterInfo poles;
    poles.name = "poles";
    poles.type = Type::Poles;
    poles.max = kFullCircle;
    poles.unit = "°";
    poles.description =
        "poles in degrees with at most one decimal, e.g. 30,210.5: each hue moves toward the nearer pole round "
        "the circle, wrapping past 360. Default 0,120,240 with clamping: a hue pushed past 0 or 360 stops there "
        "instead of wrapping round";
    poles.poles = &Operation::poles;
    return {OperatorKind::Hue,
            "hue",
            "Hue polarisation",
            "Pull hues toward poles (or push them away)",
            WorkingSpace::OwnEncoding,
            {true, false, true},
            false,
            [](const Operation &op, const ChromaEntry *) {
                // No poles selects the entry with fixed poles; otherwise the poles go in as tenths
                // with their count.
                if (op.poles.empty()) return QOVA_PrepareHuePolarisation(op.strength);
                return QOVA_PrepareHuePolarisation1(op.strength, op.poles.data(), static_cast<int>(op.poles.size()));
            },
            {strength("percent of each hue's distance to its pole; negative pushes away"), poles}};
}

OperatorInfo bandpass_row() {
    // Any 32-bit centre is accepted, but a slider only offers the locus.
    ParameterInfo centre = tried(whole("centre", &Operation::centre, kInt32Min, kInt32Max, 550, true, "nm",
                                       "centre wavelength in nm; the locus spans 380..698"),
                                 QOVA_LOCUS_FIRST, QOVA_LOCUS_LAST);
    centre.alias = "center";
    centre.needs = "of nanometres (the spectral locus spans 380..698)";

    // A flag on by default (fallback 1); `when_off` and `off_caption` describe it when turned off.
    ParameterInfo linear;
    linear.name = "linear";
    linear.type = Type::Flag;
    linear.max = 1;
    linear.fallback = 1;
    linear.description =
        "filter in linear light (else the stored sRGB values); a file in another colour space is filtered by its "
        "true colours";
    linear.flag = &Operation::linear;
    linear.when_off = "filter the stored sRGB values instead of linear light";
    linear.off_caption = "stored values";

    // The only row that needs the chromaticity table, which its prepare function hands on; it
    // copies none of the three planes.
    return {OperatorKind::Bandpass,
            "bandpass",
            "Wavelength band filter",
            "Dim colours by how far their dominant wavelength lies from a centre",
            WorkingSpace::LinearSrgb,
            {false, false, false},
            true,
            [](const Operation &op, const ChromaEntry *chromaticities) {
                return QOVA_PrepareXYZfilter(op.centre, op.bandwidth, op.order, chromaticities);
            },
            {centre,
             tried(whole("bandwidth", &Operation::bandwidth, QOVA_BANDWIDTH_MIN, 100000, 100, true, "nm",
                         "full weight within half of this (nm), half weight up to it"),
                   QOVA_BANDWIDTH_MIN, 400),
             tried(whole("order", &Operation::order, kInt32Min, kInt32Max, 2, false, "",
                         "Butterworth order: higher is steeper, 0 halves all, negative is a stop band"),
                   -8, 8),
             linear}};
}

// One row per operator, in the order of OperatorKind.
const std::vector<OperatorInfo> &table() {
    // Built on the first call; the order must stay saturation, hue, bandpass because `info_of`
    // indexes by the enum.
    static const std::vector<OperatorInfo> kOperators = {saturation_row(), hue_row(), bandpass_row()};
    return kOperators;
}

}  // namespace

const std::vector<OperatorInfo> &operators() { return table(); }

const OperatorInfo &info_of(OperatorKind kind) { return table()[static_cast<std::size_t>(kind)]; }

std::optional<OperatorKind> operator_named(const std::string &name) {
    // Compares the name only, not a parameter's alias.
    for (const OperatorInfo &op : table())
        if (name == op.name) return op.kind;
    return std::nullopt;
}

const ParameterInfo *parameter_of(OperatorKind kind, const std::string &name) {
    for (const ParameterInfo &p : info_of(kind).parameters)
        if (name == p.name) return &p;
    return nullptr;
}

Operation Operation::of(OperatorKind kind) {
    Operation op;
    op.kind = kind;
    for (const ParameterInfo &p : info_of(kind).parameters) {
        // Only whole numbers and flags get a fallback; poles stay empty, which means the fixed
        // poles.
        if (p.whole) op.*p.whole = static_cast<int>(p.fallback);
        if (p.flag) op.*p.flag = p.fallback != 0;
    }
    return op;
}

Operation Operation::saturation(int strength) {
    Operation op = of(OperatorKind::Saturation);
    op.strength = strength;
    return op;
}

Operation Operation::hue(int strength, std::vector<int> poles) {
    Operation op = of(OperatorKind::Hue);
    op.strength = strength;
    op.poles = std::move(poles);
    return op;
}

Operation Operation::bandpass(int centre, int width, std::optional<int> order, std::optional<bool> linear_light) {
    Operation op = of(OperatorKind::Bandpass);
    op.centre = centre;
    op.bandwidth = width;
    // Order and light are overwritten only when given, else they keep the defaults from `of`.
    if (order) op.order = *order;
    if (linear_light) op.linear = *linear_light;
    return op;
}

const OperatorInfo &Operation::info() const { return info_of(kind); }

std::string out_of_range(const std::string &name, int64_t min, int64_t max, const std::string &shown) {
    return name + " must be between " + std::to_string(min) + " and " + std::to_string(max) + ", not " + shown;
}

Status check_whole(const ParameterInfo &parameter, int64_t value) {
    // Both bounds are inclusive.
    if (value >= parameter.min && value <= parameter.max) return Status();
    return Status::bad_argument(out_of_range(parameter.name, parameter.min, parameter.max, std::to_string(value)));
}

Status Operation::validate() const {
    for (const ParameterInfo &p : info().parameters) {
        if (p.whole) {
            // The first failing parameter ends the check.
            if (Status checked = check_whole(p, this->*p.whole); !checked.ok()) return checked;
        } else if (p.poles) {
            // The message says 0 to 360 because `p.min` is 0 and `p.max` is `kFullCircle` tenths.
            for (const int t : this->*p.poles)
                if (t < p.min || t > p.max)
                    return Status::bad_argument(std::string(p.name) + ": " + degrees_text(t) +
                                                " is not between 0 and 360 degrees");
        }
    }
    return Status();
}

std::optional<std::string> Operation::warning() const {
    if (kind != OperatorKind::Bandpass || (centre >= kLocusFirst && centre <= kLocusLast)) return std::nullopt;
    // Computed in 64 bits so an extreme centre cannot overflow. Example: centre 700 with a last
    // locus value of 698 gives a gap of 2; with bandwidth 100 the half band is 50, so at order 2
    // only wavelengths above 650 nm keep their brightness.
    const int64_t gap = centre < kLocusFirst ? int64_t{kLocusFirst} - centre : int64_t{centre} - kLocusLast;
    const int64_t half = half_band();
    std::string consequence;
    if (gap >= half || order == 0)
        consequence = "every pixel will be dimmed";
    else if (centre < kLocusFirst)
        consequence = "only dominant wavelengths below " + std::to_string(centre + half) + " nm keep their brightness";
    else
        consequence = "only dominant wavelengths above " + std::to_string(centre - half) + " nm keep their brightness";
    return "centre " + std::to_string(centre) + " nm lies outside the spectral locus (" + std::to_string(kLocusFirst) +
           ".." + std::to_string(kLocusLast) + " nm): " + consequence;
}

double Operation::weight(int wavelength) const { return band_weight(wavelength, centre, bandwidth, order); }

// Widened before halving and `llabs`, so even the most negative bandwidth has a positive half;
// -101 gives 50.
int64_t Operation::half_band() const { return std::llabs(int64_t{bandwidth} / 2); }

bool Operation::operator==(const Operation &o) const {
    if (kind != o.kind) return false;
    // Only the parameters of this kind are compared, so unused fields never make two operations
    // differ.
    for (const ParameterInfo &p : info().parameters)
        if ((p.whole && this->*p.whole != o.*p.whole) || (p.flag && this->*p.flag != o.*p.flag) ||
            (p.poles && this->*p.poles != o.*p.poles))
            return false;
    return true;
}

Result<int> pole_tenths(double degrees) {
    if (!std::isfinite(degrees)) return Status::bad_argument("is not a number of degrees between 0 and 360");
    // Example: 210.5 gives 2105. For 30.25, 302.5 rounds to 303, and the leftover 0.5 rejects it;
    // the 1e-6 tolerance absorbs floating error such as 0.1 times 10.
    const double tenths = std::round(degrees * 10);
    if (std::fabs(degrees * 10 - tenths) > 1e-6)
        return Status::bad_argument("is not a number of degrees with at most one decimal");
    if (tenths < 0 || tenths > kFullCircle) return Status::bad_argument("is not between 0 and 360 degrees");
    return static_cast<int>(tenths);
}

Result<std::vector<int>> poles_from_text(const std::string &text, const std::string &name) {
    // Optional sign, one to nine digits and at most one decimal digit, with whitespace allowed
    // around them.
    static const std::regex kDegrees(R"(\s*([+-]?)(\d{1,9})(?:\.(\d))?\s*)");
    static const std::regex kSpaces(R"(\s+)");
    // Only spaces and tabs count as blank here.
    if (text.find_first_not_of(" \t") == std::string::npos)
        return Status::bad_argument(name + " needs at least one pole in degrees, e.g. 30,210.5");
    // Items between commas; without a comma, between spaces.
    std::vector<std::string> items;
    // With a comma, every comma splits, so an empty item ("30,,60" or a trailing comma) fails the
    // pattern below.
    if (text.find(',') != std::string::npos) {
        for (std::size_t start = 0;;) {
            const std::size_t comma = text.find(',', start);
            items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        // Trimmed first so the split on whitespace runs yields no empty edge items; -1 keeps the
        // text between matches.
        const std::string trimmed = std::regex_replace(text, std::regex(R"(^\s+|\s+$)"), "");
        std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), kSpaces, -1), end;
        items.assign(it, end);
    }
    std::vector<int> poles;
    for (const std::string &item : items) {
        std::string said = name;
        said.append(": '").append(item).append("' ");
        std::smatch m;
        if (!std::regex_match(item, m, kDegrees))
            return Status::bad_argument(said + "is not a number of degrees with at most one decimal");
        // At most nine digits, so times ten fits easily in 64 bits; "210.5" gives 2100 + 5 = 2105.
        const int64_t tenths = std::stoll(m[2].str()) * 10 + (m[3].matched ? m[3].str()[0] - '0' : 0);
        // A minus sign is allowed only on zero ("-0", "-0.0"); anything above 3600 tenths is
        // rejected.
        if (tenths > kFullCircle || (m[1].str() == "-" && tenths > 0))
            return Status::bad_argument(said + "is not between 0 and 360 degrees");
        poles.push_back(static_cast<int>(tenths));
    }
    return poles;
}

std::string degrees_text(int tenths) {
    const int64_t t = tenths;
    // Division truncates toward zero, so -25 gives whole -2 and tenth 5, written "-2.5". For -5
    // the whole is 0, so the sign is added by hand: "-0.5".
    const int64_t whole = t / 10, tenth = t % 10 < 0 ? -(t % 10) : t % 10;
    const std::string sign = t < 0 && whole == 0 ? "-" : "";
    return sign + std::to_string(whole) + (tenth ? "." + std::to_string(tenth) : "");
}

Result<int64_t> whole_from_text(const std::string &said, const std::string &text, int64_t lo, int64_t hi,
                                const char *needs) {
    const std::string range = " between " + std::to_string(lo) + " and " + std::to_string(hi);
    const char *first = text.data(), *last = text.data() + text.size();
    // `from_chars` rejects a leading '+', so it is skipped, but only before a digit; "+" or "+-5"
    // still fail.
    if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9') ++first;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // A value too big for 64 bits still counts as a number written well; it is reported with the
    // range below, not as "needs a whole number". Trailing junk ("12x") leaves `end` short of
    // `last`.
    if (text.empty() || end != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        // A decimal is told only what it is not, unless there is more to say.
        static const std::regex kDecimal(R"([+-]?(\d+\.\d*|\.\d+)([eE][+-]?\d+)?)");
        const bool decimal = std::regex_match(text, kDecimal);
        // `needs` wins when given. Otherwise a decimal such as "2.5" is only told it must be
        // whole, and any other text gets the range.
        const std::string wanted = needs ? " " + std::string(needs) : decimal ? "" : range;
        return Status::bad_argument(said + " needs a whole number" + wanted + ", not '" + text + "'");
    }
    if (ec == std::errc::result_out_of_range || value < lo || value > hi)
        return Status::bad_argument(said + " must be" + range + ", not " + text);
    return value;
}

Result<bool> flag_from_text(const std::string &said, const std::string &text) {
    std::string word;
    // Lower-cased byte by byte, so case does not matter.
    for (const char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
    return Status::bad_argument(said + " needs true or false, not '" + text + "'");
}

Status set_from_text(Operation &op, const ParameterInfo &p, const std::string &text, const std::string &said) {
    if (p.whole) {
        Result<int64_t> value = whole_from_text(said, text, p.min, p.max, p.needs);
        if (!value.ok()) return value.status();
        // The value is within the row's range, which lies within 32 bits, before it is narrowed to
        // int.
        op.*p.whole = static_cast<int>(value.value());
    } else if (p.flag) {
        Result<bool> value = flag_from_text(said, text);
        if (!value.ok()) return value.status();
        op.*p.flag = value.value();
    } else if (p.poles) {
        Result<std::vector<int>> value = poles_from_text(text, said);
        if (!value.ok()) return value.status();
        op.*p.poles = std::move(value).value();
    }
    return Status();
}

std::string text_of(const Operation &op, const ParameterInfo &p) {
    if (p.whole) return std::to_string(op.*p.whole);
    if (p.flag) return op.*p.flag ? "true" : "false";
    std::string text;
    if (p.poles)
        for (const int t : op.*p.poles) text += (text.empty() ? "" : ",") + degrees_text(t);
    return text;
}

std::string parameters_caption(const Operation &op) {
    std::string caption;
    for (const ParameterInfo &p : op.info().parameters) {
        std::string part;
        // An off flag shows its `off_caption`, or "no NAME"; a flag that is on adds nothing. Pole
        // units are left out, and so are empty units such as order's, so this gives "centre 550
        // nm, bandwidth 100 nm, order 2".
        if (p.flag && !(op.*p.flag))
            part = p.off_caption ? p.off_caption : std::string("no ") + p.name;
        else if (!p.flag)
            part = std::string(p.name) + " " + text_of(op, p) + (*p.unit && !p.poles ? " " + std::string(p.unit) : "");
        if (!part.empty()) caption += (caption.empty() ? "" : ", ") + part;
    }
    return caption;
}

std::string help_of(const ParameterInfo &p, bool range, bool usage) {
    std::vector<std::string> said;
    // Only whole numbers show a range, and only where the span is at most `kWidestRangeShown`, so
    // bandwidth shows one while centre and order, spanning 32 bits, do not.
    if (range && p.whole && p.max - p.min <= kWidestRangeShown)
        said.push_back(std::to_string(p.min) + ".." + std::to_string(p.max));
    if (usage && p.required)
        said.emplace_back("required");
    else if (usage && p.whole)
        said.push_back("default " + std::to_string(p.fallback));
    std::string help = p.description;
    // The first item opens " (" and the others follow after ", ".
    for (std::size_t i = 0; i < said.size(); ++i) help += (i ? ", " : " (") + said[i];
    return said.empty() ? help : help + ")";
}

}  // namespace qova
