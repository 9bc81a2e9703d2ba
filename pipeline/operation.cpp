#include "operation.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace qova {

namespace {

using Type = ParameterInfo::Type;

constexpr int64_t kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;
constexpr int kFullCircle = 3600;  // tenths of a degree

const std::vector<OperatorInfo> kOperators = {
    {OperatorKind::Saturation,
     "saturation",
     "Saturation",
     "Raise or lower saturation by a percentage of itself",
     {{"strength", Type::Whole, -100, 100, 0, true, "%", "percent change of saturation, -100..100"}}},
    {OperatorKind::Hue,
     "hue",
     "Hue polarisation",
     "Pull hues toward poles (or push them away)",
     {{"strength", Type::Whole, -100, 100, 0, true, "%",
       "percent of each hue's distance to its pole, -100..100; negative pushes away"},
      {"poles", Type::Poles, 0, kFullCircle, 0, false, "°",
       "poles in degrees with at most one decimal, e.g. 30,210.5: each hue moves toward the nearer pole round the "
       "circle, wrapping past 360. Default 0,120,240 with clamping: a hue pushed past 0 or 360 stops there instead "
       "of wrapping round"}}},
    {OperatorKind::Bandpass,
     "bandpass",
     "Wavelength band filter",
     "Dim colours by how far their dominant wavelength lies from a centre",
     {{"centre", Type::Whole, kInt32Min, kInt32Max, 550, true, "nm",
       "centre wavelength in nm; the locus spans 380..698"},
      {"bandwidth", Type::Whole, 2, 100000, 100, true, "nm",
       "full weight within half of this (nm), half weight up to it, 2..100000"},
      {"order", Type::Whole, kInt32Min, kInt32Max, 2, false, "",
       "Butterworth order: higher is steeper, 0 halves all, negative is a stop band (default 2)"},
      {"linear", Type::Flag, 0, 1, 1, false, "",
       "filter in linear light (else the stored sRGB values); a file in another colour space is filtered by its "
       "true colours"}}},
};

}  // namespace

const std::vector<OperatorInfo> &operators() { return kOperators; }

const OperatorInfo &info_of(OperatorKind kind) { return kOperators[static_cast<std::size_t>(kind)]; }

std::array<bool, 3> planes_passed_through(OperatorKind kind) {
    switch (kind) {
    case OperatorKind::Saturation: return {true, true, false};
    case OperatorKind::Hue: return {true, false, true};
    case OperatorKind::Bandpass: break;
    }
    return {false, false, false};
}

std::optional<OperatorKind> operator_named(const std::string &name) {
    for (const OperatorInfo &op : kOperators)
        if (name == op.name) return op.kind;
    return std::nullopt;
}

const ParameterInfo *parameter_of(OperatorKind kind, const std::string &name) {
    for (const ParameterInfo &p : info_of(kind).parameters)
        if (name == p.name) return &p;
    return nullptr;
}

Operation Operation::saturation(int strength) {
    Operation op;
    op.kind = OperatorKind::Saturation;
    op.strength = strength;
    return op;
}

Operation Operation::hue(int strength, std::vector<int> poles) {
    Operation op;
    op.kind = OperatorKind::Hue;
    op.strength = strength;
    op.poles = std::move(poles);
    return op;
}

Operation Operation::bandpass(int centre, int bandwidth, int order, bool linear) {
    Operation op;
    op.kind = OperatorKind::Bandpass;
    op.centre = centre;
    op.bandwidth = bandwidth;
    op.order = order;
    op.linear = linear;
    return op;
}

int *Operation::whole(const std::string &name) {
    const ParameterInfo *p = parameter_of(kind, name);
    if (!p || p->type != ParameterInfo::Type::Whole) return nullptr;
    if (name == "strength") return &strength;
    if (name == "centre") return &centre;
    if (name == "bandwidth") return &bandwidth;
    return &order;
}

bool *Operation::flag(const std::string &name) {
    const ParameterInfo *p = parameter_of(kind, name);
    return p && p->type == ParameterInfo::Type::Flag ? &linear : nullptr;
}

std::string out_of_range(const std::string &name, int64_t min, int64_t max, const std::string &shown) {
    return name + " must be between " + std::to_string(min) + " and " + std::to_string(max) + ", not " + shown;
}

Status check_whole(const ParameterInfo &parameter, int64_t value) {
    if (value >= parameter.min && value <= parameter.max) return Status();
    return Status::bad_argument(out_of_range(parameter.name, parameter.min, parameter.max, std::to_string(value)));
}

Status Operation::validate() const {
    const auto check = [this](const char *name, int64_t value) {
        return check_whole(*parameter_of(kind, name), value);
    };
    switch (kind) {
    case OperatorKind::Saturation: return check("strength", strength);
    case OperatorKind::Hue: {
        Status status = check("strength", strength);
        for (const int p : poles) {
            if (!status.ok()) break;
            if (p < 0 || p > kFullCircle)
                status = Status::bad_argument("poles: " + degrees_text(p) + " is not between 0 and 360 degrees");
        }
        return status;
    }
    case OperatorKind::Bandpass: return check("bandwidth", bandwidth);
    }
    return Status::bad_argument("unknown operation");
}

std::optional<std::string> Operation::warning() const {
    if (kind != OperatorKind::Bandpass || (centre >= kLocusFirst && centre <= kLocusLast)) return std::nullopt;
    const int64_t gap = centre < kLocusFirst ? int64_t{kLocusFirst} - centre : int64_t{centre} - kLocusLast;
    const int64_t half = bandwidth / 2;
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

bool Operation::operator==(const Operation &o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case OperatorKind::Saturation: return strength == o.strength;
    case OperatorKind::Hue: return strength == o.strength && poles == o.poles;
    case OperatorKind::Bandpass:
        return centre == o.centre && bandwidth == o.bandwidth && order == o.order && linear == o.linear;
    }
    return false;
}

Result<int> pole_tenths(double degrees) {
    if (!std::isfinite(degrees)) return Status::bad_argument("is not a number of degrees between 0 and 360");
    const double tenths = std::round(degrees * 10);
    if (std::fabs(degrees * 10 - tenths) > 1e-6)
        return Status::bad_argument("is not a number of degrees with at most one decimal");
    if (tenths < 0 || tenths > kFullCircle) return Status::bad_argument("is not between 0 and 360 degrees");
    return static_cast<int>(tenths);
}

Result<std::vector<int>> poles_from_text(const std::string &text, const std::string &name) {
    static const std::regex kDegrees(R"(\s*([+-]?)(\d{1,9})(?:\.(\d))?\s*)");
    static const std::regex kSpaces(R"(\s+)");
    if (text.find_first_not_of(" \t") == std::string::npos)
        return Status::bad_argument(name + " needs at least one pole in degrees, e.g. 30,210.5");
    // Items between commas; without a comma, between spaces.
    std::vector<std::string> items;
    if (text.find(',') != std::string::npos) {
        for (std::size_t start = 0;;) {
            const std::size_t comma = text.find(',', start);
            items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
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
        const int64_t tenths = std::stoll(m[2].str()) * 10 + (m[3].matched ? m[3].str()[0] - '0' : 0);
        if (tenths > kFullCircle || (m[1].str() == "-" && tenths > 0))
            return Status::bad_argument(said + "is not between 0 and 360 degrees");
        poles.push_back(static_cast<int>(tenths));
    }
    return poles;
}

std::string degrees_text(int tenths) {
    const int64_t t = tenths;
    const int64_t whole = t / 10, tenth = t % 10 < 0 ? -(t % 10) : t % 10;
    const std::string sign = t < 0 && whole == 0 ? "-" : "";
    return sign + std::to_string(whole) + (tenth ? "." + std::to_string(tenth) : "");
}

}  // namespace qova
