// One qova operation as a frei0r filter, the plug-in format of ffmpeg's
// frei0r filter, GStreamer's frei0r wrapper and MLT (so Kdenlive and
// Shotcut). frei0r finds one filter per module file, so this file is built
// once per operation (QOVA_FREI0R_KIND) into qova_saturation.so, qova_hue.so
// and qova_bandpass.so. The parameters are the operation's own, from
// qova::operators(), in the types frei0r has:
//   a whole number is a double in 0..1 laid linearly over the range a slider
//     offers (try_min..try_max): v = min + x (max - min), rounded to the
//     nearest whole number; so x = (v - min) / (max - min);
//   a flag is a bool; poles are a string, as the tool's --poles takes them.
// A value frei0r cannot mean (outside 0..1, not a number, bad poles) is
// refused with one line on standard error and the parameter keeps its value.
// Frames are RGBA8888, alpha kept; each frame is cut into bands of rows, one
// per thread, each thread with its own qova::Context.
extern "C" {
#include <frei0r.h>  // declares the entry points without C linkage of its own
}

#include "pipeline/apply.h"
#include "qova_version.h"
#include "shipped_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#define QOVA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qova::ParameterInfo;

const qova::OperatorInfo &described() { return qova::info_of(static_cast<qova::OperatorKind>(QOVA_FREI0R_KIND)); }

const std::vector<ParameterInfo> &parameters() { return described().parameters; }

int64_t span(const ParameterInfo &p) { return p.try_max - p.try_min; }

double unit_of(const ParameterInfo &p, int value) {
    return static_cast<double>(value - p.try_min) / static_cast<double>(span(p));
}

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", x);
    return text;
}

int whole_of(const ParameterInfo &p, double unit) {
    return static_cast<int>(p.try_min + std::llround(unit * static_cast<double>(span(p))));
}

// What each parameter says to a host: its help, and how 0..1 maps onto it.
const std::vector<std::string> &explanations() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (const ParameterInfo &p : parameters()) {
            std::string text = p.description;
            if (p.type == ParameterInfo::Type::Whole)
                text += " (0..1 is " + std::to_string(p.try_min) + ".." + std::to_string(p.try_max) +
                        (p.unit[0] ? std::string(" ") + p.unit : "") + ", default " +
                        number(unit_of(p, static_cast<int>(p.fallback))) + ")";
            if (p.type == ParameterInfo::Type::Poles) text += " (text: degrees separated by commas or spaces)";
            all.push_back(text);
        }
        return all;
    }();
    return texts;
}

void say(const std::string &line) { std::fprintf(stderr, "qova_%s: %s\n", described().name, line.c_str()); }

class Filter {
public:
    Filter(unsigned width, unsigned height)
        : width_(static_cast<int32_t>(width)),
          height_(static_cast<int32_t>(height)),
          operation_(qova::Operation::of(described().kind)),
          texts_(parameters().size()) {
        const char *threads = std::getenv("QOVA_FREI0R_THREADS");
        const long asked = threads ? std::strtol(threads, nullptr, 10) : 0;
        const unsigned n =
            asked > 0 ? static_cast<unsigned>(std::min(asked, 64L)) : std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) contexts_.push_back(std::make_unique<qova::Context>());
    }

    void set(const void *value, int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= parameters().size() || !value) return;
        const ParameterInfo &p = parameters()[static_cast<std::size_t>(index)];
        if (p.type == ParameterInfo::Type::Flag) {
            operation_.*p.flag = *static_cast<const double *>(value) >= 0.5;
        } else if (p.type == ParameterInfo::Type::Whole) {
            const double unit = *static_cast<const double *>(value);
            if (!(unit >= 0 && unit <= 1)) {
                say(std::string(p.name) + " takes 0..1 (" + std::to_string(p.try_min) + ".." +
                    std::to_string(p.try_max) + "), not " + number(unit) + "; left at " +
                    std::to_string(operation_.*p.whole));
                return;
            }
            operation_.*p.whole = whole_of(p, unit);
        } else {
            const char *text = *static_cast<char *const *>(value);
            const std::string typed = text ? text : "";
            if (!typed.empty()) {
                const qova::Status set = qova::set_from_text(operation_, p, typed, p.name);
                if (!set.ok()) {
                    say(set.message() + "; left at '" + texts_[static_cast<std::size_t>(index)] + "'");
                    return;
                }
            } else {
                operation_.*p.poles = {};
            }
            texts_[static_cast<std::size_t>(index)] = typed;
        }
        prepared_.reset();
    }

    void get(void *value, int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= parameters().size() || !value) return;
        const ParameterInfo &p = parameters()[static_cast<std::size_t>(index)];
        if (p.type == ParameterInfo::Type::Flag) {
            *static_cast<double *>(value) = operation_.*p.flag ? 1.0 : 0.0;
        } else if (p.type == ParameterInfo::Type::Whole) {
            *static_cast<double *>(value) = unit_of(p, operation_.*p.whole);
        } else {
            *static_cast<const char **>(value) = texts_[static_cast<std::size_t>(index)].c_str();
        }
    }

    void update(const uint32_t *in, uint32_t *out) {
        if (!in || !out) return;
        const qova::PreparedOperation *prepared = prepare();
        const std::size_t bytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
        if (!prepared) {  // the operation cannot run as set: the frame passes as it came
            if (out != in) std::memmove(out, in, bytes);
            return;
        }
        // Input and output of the same row may be the same memory, never
        // another row's: each band reads and writes its own rows.
        const qova::Pixels from = qova::Pixels::packed(const_cast<uint32_t *>(in), width_, height_, 4, 8, 1);
        const qova::Pixels to = qova::Pixels::packed(out, width_, height_, 4, 8, 1);
        const auto threads = static_cast<int32_t>(
            std::min<std::size_t>(contexts_.size(), static_cast<std::size_t>(std::max(height_, 1))));
        const int32_t rows = (height_ + threads - 1) / std::max(threads, 1);
        const auto band = [&](int32_t t) {
            const int32_t first = t * rows, count = std::min(rows, height_ - first);
            if (count <= 0) return;
            const qova::Status done = contexts_[static_cast<std::size_t>(t)]->apply(*prepared, from.band(first, count),
                                                                                    to.band(first, count));
            if (!done.ok()) say(done.message());
        };
        std::vector<std::thread> helpers;
        for (int32_t t = 1; t < threads; ++t) helpers.emplace_back(band, t);
        band(0);
        for (std::thread &helper : helpers) helper.join();
    }

private:
    const qova::PreparedOperation *prepare() {
        if (prepared_) return prepared_->get();
        const auto made = qova::PreparedOperation::make(
            operation_, described().needs_table ? qova::plugins::shipped_table() : nullptr);
        if (!made.ok()) say(made.status().message() + "; frames pass unchanged");
        prepared_ = made.ok() ? made.value() : nullptr;
        return prepared_->get();
    }

    int32_t width_, height_;
    qova::Operation operation_;
    std::vector<std::string> texts_;  // the poles as set, by the parameter's place
    // The operation made ready when the first frame after a change comes
    // (holding null if it cannot run); empty until then.
    std::optional<std::shared_ptr<const qova::PreparedOperation>> prepared_;
    std::vector<std::unique_ptr<qova::Context>> contexts_;
};

}  // namespace

QOVA_EXPORT int f0r_init() { return 1; }

QOVA_EXPORT void f0r_deinit() {}

QOVA_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    static const std::string name = std::string("qova_") + described().name;
    static const std::string explanation = std::string(described().summary) + " (qova)";
    info->name = name.c_str();
    info->author = "qova";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = QOVA_VERSION_MAJOR;
    info->minor_version = QOVA_VERSION_MINOR;
    info->num_params = static_cast<int>(parameters().size());
    info->explanation = explanation.c_str();
}

QOVA_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= parameters().size()) return;
    const ParameterInfo &p = parameters()[static_cast<std::size_t>(index)];
    info->name = p.name;
    info->type = p.type == ParameterInfo::Type::Whole  ? F0R_PARAM_DOUBLE
                 : p.type == ParameterInfo::Type::Flag ? F0R_PARAM_BOOL
                                                       : F0R_PARAM_STRING;
    info->explanation = explanations()[static_cast<std::size_t>(index)].c_str();
}

QOVA_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16)) return nullptr;
    try {
        return new Filter(width, height);
    } catch (const std::exception &e) {
        say(e.what());
        return nullptr;
    }
}

QOVA_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Filter *>(instance); }

QOVA_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance) static_cast<Filter *>(instance)->set(param, index);
}

QOVA_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (instance) static_cast<const Filter *>(instance)->get(param, index);
}

QOVA_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t *inframe, uint32_t *outframe) {
    if (instance) static_cast<Filter *>(instance)->update(inframe, outframe);
}
