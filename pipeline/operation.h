// What an operator does, as a value, and the one description of each
// operation that every front end loops over: its parameters (name, kind,
// range, default, unit, help, and where an Operation keeps the value), the
// colour space it works in and its C entry. Adding a parameter is one row of
// the table in operation.cpp, plus the operator's own code.
#ifndef QOVA_PIPELINE_OPERATION_H
#define QOVA_PIPELINE_OPERATION_H

#include "qova.h"
#include "status/status.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qova {

enum class OperatorKind { Saturation, Hue, Bandpass };

struct OperatorInfo;

// One operation with its parameters. A parameter the kind does not take is
// left as it is and plays no part (in ==, in validate).
struct Operation {
    OperatorKind kind = OperatorKind::Saturation;
    int strength = 0;        // saturation, hue: percent
    std::vector<int> poles;  // hue: tenths of a degree; empty for the fixed poles 0, 120 and 240 degrees
    int centre = 0;          // bandpass: nm
    int bandwidth = 0;       // bandpass: nm
    int order = 0;           // bandpass
    bool linear = false;     // bandpass: filter in linear light

    // Every parameter of `kind` at its default.
    static Operation of(OperatorKind kind);
    static Operation saturation(int strength);
    static Operation hue(int strength, std::vector<int> poles = {});
    // The order and the light left out take their defaults.
    static Operation bandpass(int centre, int width, std::optional<int> order = {},
                              std::optional<bool> linear_light = {});

    const OperatorInfo &info() const;
    // The first value out of its range, said as "strength must be between
    // -100 and 100, not 101"; success if every value is in range.
    Status validate() const;
    // The band filter's warning when its centre lies off the spectral locus,
    // "centre 700 nm lies outside the spectral locus (380..698 nm): every
    // pixel will be dimmed"; nothing otherwise.
    std::optional<std::string> warning() const;
    // The band filter's weight for a dominant wavelength, and half its band
    // (nm, never negative): what a picture of the filter draws.
    double weight(int wavelength) const;
    int64_t half_band() const;

    bool operator==(const Operation &other) const;
    bool operator!=(const Operation &other) const { return !(*this == other); }
};

struct ParameterInfo {
    enum class Type {
        Whole,  // a whole number in [min, max]
        Flag,   // true or false
        Poles,  // degrees with at most one decimal, 0..360
    };
    const char *name = "";  // the tool's option without "--", Python's argument, the plug-ins' property
    Type type = Type::Whole;
    int64_t min = 0, max = 0;  // a whole number's range
    int64_t fallback = 0;      // the default; for a required one, what a form starts at
    bool required = false;
    const char *unit = "";  // "%", "nm", or "" for a plain number
    const char *description = "";
    // Where an Operation keeps the value: the member of the parameter's type.
    int Operation::*whole = nullptr;
    bool Operation::*flag = nullptr;
    std::vector<int> Operation::*poles = nullptr;
    const char *alias = nullptr;  // another spelling the tool takes ("center")
    // What a value that is no whole number is told it needs, after "needs a
    // whole number" ("of nanometres (...)"); null: the range.
    const char *needs = nullptr;
    // What a slider offers: the range, or what is worth trying where the
    // range is vast.
    int64_t try_min = 0, try_max = 0;
    // A flag on by default: what turning it off does (the tool's --no-NAME,
    // libvips' no_NAME), and the words a caption gives it when off.
    const char *when_off = nullptr;
    const char *off_caption = nullptr;
};

// How an operator reads the pixels it is given.
enum class WorkingSpace {
    OwnEncoding,  // the samples as they are stored
    LinearSrgb,   // linear light with sRGB's primaries (the flag `linear` off: the stored sRGB values)
};

struct OperatorInfo {
    OperatorKind kind;
    const char *name;     // "saturation": the tool's command, Python's function
    const char *title;    // "Saturation": a dialog's title
    const char *summary;  // one line
    WorkingSpace space;
    // The planes (0: R + G + B, 1: hue, 2: saturation) the operator copies
    // from its input as they are.
    std::array<bool, 3> passes;
    bool needs_table;  // the band filter's chromaticities
    // The C entry, prepared for `op` (checked by validate); null when
    // memory runs out.
    QOVA_Operator *(*prepare)(const Operation &op, const ChromaEntry *table);
    std::vector<ParameterInfo> parameters;
};

// The three operations, in the order of OperatorKind.
const std::vector<OperatorInfo> &operators();
const OperatorInfo &info_of(OperatorKind kind);
std::optional<OperatorKind> operator_named(const std::string &name);
// A parameter of an operation by name; null if it has none of that name.
const ParameterInfo *parameter_of(OperatorKind kind, const std::string &name);

// The dominant wavelengths the band filter finds, nm.
inline constexpr int kLocusFirst = QOVA_LOCUS_FIRST, kLocusLast = QOVA_LOCUS_LAST;

// Operations run one after another over each band, each through its own
// mapping: a picture decoded once and encoded once for all of them.
using Chain = std::vector<Operation>;

// ---- The one text form of values, for the tool, the modules and Python ----

// "NAME must be between MIN and MAX, not SHOWN": a whole number out of range.
std::string out_of_range(const std::string &name, int64_t min, int64_t max, const std::string &shown);
Status check_whole(const ParameterInfo &parameter, int64_t value);

// A whole number in [lo, hi], written in decimal with an optional sign.
// Text that is no number is told what `said` needs: `needs` if given, else
// the range ("--strength needs a whole number between -100 and 100, not
// 'x'"); a number out of range "--strength must be between -100 and 100,
// not 101".
Result<int64_t> whole_from_text(const std::string &said, const std::string &text, int64_t lo, int64_t hi,
                                const char *needs = nullptr);
// true, yes, on, 1 or false, no, off, 0, in any case.
Result<bool> flag_from_text(const std::string &said, const std::string &text);

// Degrees as tenths of a degree: why a number is no pole, said after the
// number ("is not between 0 and 360 degrees"), or its tenths.
Result<int> pole_tenths(double degrees);
// Poles written as degrees with at most one decimal, separated by commas or
// by spaces ("30,210.5", "30 210.5"), in the order given. Problems are said
// of `name`: "--poles: '400' is not between 0 and 360 degrees".
Result<std::vector<int>> poles_from_text(const std::string &text, const std::string &name);
// Tenths of a degree as the degrees they are written as: "30", "210.5".
std::string degrees_text(int tenths);

// A parameter's help: its description, then what the table says of it in
// parentheses: its range (`range`, where it is not vast) and (`usage`)
// "required" or its default: "percent change of saturation (-100..100,
// required)". A host that shows defaults itself asks for the range alone.
inline constexpr int64_t kWidestRangeShown = 200000;
std::string help_of(const ParameterInfo &p, bool range, bool usage);

// A parameter of `op` set from its text, problems said of `said`.
Status set_from_text(Operation &op, const ParameterInfo &p, const std::string &text, const std::string &said);
// A parameter's value as text that set_from_text reads back: "25", "true",
// "30,210.5" (empty for the fixed poles).
std::string text_of(const Operation &op, const ParameterInfo &p);
// The parameters with their units, for a caption: "centre 550 nm, bandwidth
// 100 nm, order 2" (a flag only when off, by its off_caption).
std::string parameters_caption(const Operation &op);

}  // namespace qova

#endif
