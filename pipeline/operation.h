// What an operator does, as a value: the kind, its parameters, and what each
// parameter is called, takes and means, written once for every front end
// (the tool's options, the Python package, the host plug-ins).
#ifndef QOVA_PIPELINE_OPERATION_H
#define QOVA_PIPELINE_OPERATION_H

#include "status/status.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qova {

enum class OperatorKind { Saturation, Hue, Bandpass };

struct ParameterInfo {
    enum class Type {
        Whole,  // a whole number in [min, max]
        Flag,   // true or false
        Poles,  // degrees with at most one decimal, 0..360
    };
    const char *name;  // the tool's option without "--", Python's argument, the plug-ins' property
    Type type;
    int64_t min, max;  // a whole number's range
    int64_t fallback;  // the default; for a required one, what a form starts at
    bool required;
    const char *unit;  // "%", "nm", or "" for a plain number
    const char *description;
};

struct OperatorInfo {
    OperatorKind kind;
    const char *name;     // "saturation": the tool's command, Python's function
    const char *title;    // "Saturation": a dialog's title
    const char *summary;  // one line
    std::vector<ParameterInfo> parameters;
};

// The three operations, in the order of OperatorKind.
const std::vector<OperatorInfo> &operators();
const OperatorInfo &info_of(OperatorKind kind);
// The planes (0: R + G + B, 1: hue, 2: saturation) the kind's operator
// copies from its input as they are.
std::array<bool, 3> planes_passed_through(OperatorKind kind);
std::optional<OperatorKind> operator_named(const std::string &name);
// A parameter of an operation by name; null if it has none of that name.
const ParameterInfo *parameter_of(OperatorKind kind, const std::string &name);

// The dominant wavelengths the band filter finds, nm.
inline constexpr int kLocusFirst = 380, kLocusLast = 698;

struct Operation {
    OperatorKind kind = OperatorKind::Saturation;
    int strength = 0;        // saturation, hue: percent
    std::vector<int> poles;  // hue: tenths of a degree; empty for the fixed poles 0, 120 and 240 degrees
    int centre = 550;        // bandpass: nm
    int bandwidth = 100;     // bandpass: nm
    int order = 2;           // bandpass
    bool linear = true;      // bandpass: filter in linear light

    static Operation saturation(int strength);
    static Operation hue(int strength, std::vector<int> poles = {});
    static Operation bandpass(int centre, int bandwidth, int order = 2, bool linear = true);

    const OperatorInfo &info() const { return info_of(kind); }
    // The field a whole-number or flag parameter is kept in, by the
    // parameter's name; null if this kind has no such parameter.
    int *whole(const std::string &name);
    bool *flag(const std::string &name);
    // The first value out of its range, said as "strength must be between
    // -100 and 100, not 101"; success if every value is in range.
    Status validate() const;
    // The band filter's warning when its centre lies off the spectral locus,
    // "centre 700 nm lies outside the spectral locus (380..698 nm): every
    // pixel will be dimmed"; nothing otherwise.
    std::optional<std::string> warning() const;

    bool operator==(const Operation &other) const;
    bool operator!=(const Operation &other) const { return !(*this == other); }
};

// Operations run one after another over each band, each through its own
// mapping: a picture decoded once and encoded once for all of them.
using Chain = std::vector<Operation>;

// "NAME must be between MIN and MAX, not SHOWN": a whole number out of range.
std::string out_of_range(const std::string &name, int64_t min, int64_t max, const std::string &shown);
Status check_whole(const ParameterInfo &parameter, int64_t value);

// Degrees as tenths of a degree: why a number is no pole, said after the
// number ("is not between 0 and 360 degrees"), or its tenths.
Result<int> pole_tenths(double degrees);
// Poles written as degrees with at most one decimal, separated by commas or
// by spaces ("30,210.5", "30 210.5"), in the order given. Problems are said
// of `name`: "--poles: '400' is not between 0 and 360 degrees".
Result<std::vector<int>> poles_from_text(const std::string &text, const std::string &name);
// Tenths of a degree as the degrees they are written as: "30", "210.5".
std::string degrees_text(int tenths);

}  // namespace qova

#endif
