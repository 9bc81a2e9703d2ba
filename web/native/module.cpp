// The WebAssembly module under the npm package: the operations' description
// as JSON, a chain of operations set from the one text form of values, and
// the in-memory call over pixels the JavaScript side copies into a buffer
// of the module's memory. One Context, kept between calls: JavaScript runs
// a module instance on one thread (a page's worker, Node's main thread).
//
// Every entry returns 0 on success or a Status::Code; qova_message() then
// holds the core's one line.
#include "pipeline/apply.h"
#include "pipeline/operation.h"
#include "pipeline/prepared_operation.h"

#include <emscripten/emscripten.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The table the band filter reads, built into the module (see CMakeLists.txt).
constexpr const char *kTablePath = "/qova/cie_table.txt";

struct State {
    qova::Chain chain;         // as the caller is setting it
    qova::Chain prepared_for;  // what `steps` were prepared for
    qova::PreparedSteps steps;
    std::shared_ptr<const qova::ChromaTable> table;
    qova::Context context;
    std::string message, warning, description;
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer{nullptr, &std::free};
    std::size_t buffer_size = 0;
    std::vector<double> curve;
};

State &state() {
    static State s;
    return s;
}

int failed(const qova::Status &status) {
    state().message = status.message();
    return static_cast<int>(status.code());
}

// JSON's string: quotes, backslashes and control characters escaped.
std::string quoted(const char *text) {
    std::string out = "\"";
    for (const char *c = text ? text : ""; *c; ++c) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += *c;
        } else if (static_cast<unsigned char>(*c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *c);
            out += escaped;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

const char *type_name(qova::ParameterInfo::Type type) {
    switch (type) {
    case qova::ParameterInfo::Type::Whole: return "whole";
    case qova::ParameterInfo::Type::Flag: return "flag";
    case qova::ParameterInfo::Type::Poles: return "poles";
    }
    return "";
}

std::string parameter_json(const qova::ParameterInfo &p) {
    return "{\"name\":" + quoted(p.name) + ",\"type\":\"" + type_name(p.type) + "\",\"min\":" + std::to_string(p.min) +
           ",\"max\":" + std::to_string(p.max) + ",\"default\":" + std::to_string(p.fallback) +
           ",\"required\":" + (p.required ? "true" : "false") + ",\"unit\":" + quoted(p.unit) +
           ",\"description\":" + quoted(p.description) + ",\"help\":" + quoted(qova::help_of(p, true, true).c_str()) +
           ",\"tryMin\":" + std::to_string(p.try_min) + ",\"tryMax\":" + std::to_string(p.try_max) +
           ",\"whenOff\":" + quoted(p.when_off) + "}";
}

std::string description_json() {
    std::string out = "{\"locus\":[" + std::to_string(qova::kLocusFirst) + "," + std::to_string(qova::kLocusLast) +
                      "],\"operators\":[";
    for (const qova::OperatorInfo &info : qova::operators()) {
        if (out.back() == '}') out += ",";
        out += "{\"name\":" + quoted(info.name) + ",\"title\":" + quoted(info.title) +
               ",\"summary\":" + quoted(info.summary) + ",\"space\":\"" +
               (info.space == qova::WorkingSpace::LinearSrgb ? "linear-srgb" : "own") + "\",\"parameters\":[";
        for (const qova::ParameterInfo &p : info.parameters) out += (out.back() == '[' ? "" : ",") + parameter_json(p);
        out += "]}";
    }
    return out + "]}";
}

}  // namespace

extern "C" {

// The operations, their parameters and the band filter's locus, as JSON.
EMSCRIPTEN_KEEPALIVE const char *qova_description() {
    std::string &d = state().description;
    if (d.empty()) d = description_json();
    return d.c_str();
}

EMSCRIPTEN_KEEPALIVE const char *qova_message() { return state().message.c_str(); }
// The last chain's warnings (a band filter's centre off the locus), one a line.
EMSCRIPTEN_KEEPALIVE const char *qova_warning() { return state().warning.c_str(); }

// A new chain, empty.
EMSCRIPTEN_KEEPALIVE void qova_begin() { state().chain.clear(); }

// A step of operator `kind` (its place in the description) at its defaults.
EMSCRIPTEN_KEEPALIVE int qova_add(int kind) {
    if (kind < 0 || kind >= static_cast<int>(qova::operators().size()))
        return failed(qova::Status::bad_argument("no operation " + std::to_string(kind)));
    state().chain.push_back(qova::Operation::of(static_cast<qova::OperatorKind>(kind)));
    return 0;
}

// Parameter `index` of the last step, from its text ("25", "true", "30,210.5").
EMSCRIPTEN_KEEPALIVE int qova_set(int index, const char *text) {
    qova::Chain &chain = state().chain;
    if (chain.empty()) return failed(qova::Status::bad_argument("no operation to set"));
    const auto &parameters = chain.back().info().parameters;
    if (index < 0 || index >= static_cast<int>(parameters.size()))
        return failed(qova::Status::bad_argument("no parameter " + std::to_string(index)));
    const qova::ParameterInfo &p = parameters[static_cast<std::size_t>(index)];
    return failed(qova::set_from_text(chain.back(), p, text, p.name));
}

// Degrees as the tenths a pole is kept in, or -1 with why not in the message
// ("is not between 0 and 360 degrees").
EMSCRIPTEN_KEEPALIVE int qova_pole_tenths(double degrees) {
    const qova::Result<int> tenths = qova::pole_tenths(degrees);
    if (tenths.ok()) return tenths.value();
    failed(tenths.status());
    return -1;
}

// Checks the chain and prepares it, unless it is the one prepared last.
EMSCRIPTEN_KEEPALIVE int qova_prepare() {
    State &s = state();
    if (s.chain.empty()) return failed(qova::Status::bad_argument("a chain needs at least one operation"));
    if (s.chain == s.prepared_for && !s.steps.empty()) return 0;
    qova::PreparedSteps steps;
    std::string warning;
    for (const qova::Operation &op : s.chain) {
        if (op.info().needs_table && !s.table) {
            auto table = qova::load_table(kTablePath);
            if (!table.ok()) return failed(table.status());
            s.table = table.value();
        }
        auto prepared = qova::PreparedOperation::make(op, s.table);
        if (!prepared.ok()) return failed(prepared.status());
        steps.push_back(prepared.value());
        if (auto w = op.warning()) warning += *w + "\n";
    }
    s.steps = std::move(steps);
    s.prepared_for = s.chain;
    s.warning = warning;
    return 0;
}

// A buffer of `bytes` that the pixels are copied into, kept and reused
// between calls; null if memory runs out (malloc's null: the module is
// built without exceptions).
EMSCRIPTEN_KEEPALIVE unsigned char *qova_buffer(double bytes) {
    State &s = state();
    if (!(bytes >= 0) || bytes > 0x7fff0000) return nullptr;
    const auto size = static_cast<std::size_t>(bytes);
    if (s.buffer_size < size) {
        s.buffer.reset();  // the old one freed first
        s.buffer_size = 0;
        s.buffer.reset(static_cast<unsigned char *>(std::malloc(size)));
        if (!s.buffer) return nullptr;
        s.buffer_size = size;
    }
    return s.buffer.get();
}

// The buffer's packed rows through the prepared chain, in place: `bits` 8
// (a byte a sample) or 16 (a 16-bit word a sample).
EMSCRIPTEN_KEEPALIVE int qova_apply(int width, int height, int channels, int bits) {
    State &s = state();
    if (s.steps.empty()) return failed(qova::Status::bad_argument("no operation prepared"));
    const int sample_bytes = bits == 16 ? 2 : 1;
    const double bytes = double(width) * height * channels * sample_bytes;
    if (width < 1 || height < 1 || channels < 1 || channels > 4 || (bits != 8 && bits != 16) ||
        bytes > double(s.buffer_size))
        return failed(qova::Status::bad_argument("the pixels do not fit the buffer"));
    const qova::Pixels pixels = qova::Pixels::packed(s.buffer.get(), width, height, channels, bits, sample_bytes);
    return failed(s.context.apply(s.steps, pixels, pixels));
}

// What step `step` of the prepared chain does, as a picture draws it: for
// hue and saturation the output level of each input level of their plane
// (3600 tenths of a degree, 1000 levels), for the band filter its weight at
// each wavelength of the locus. Null if there is no such step.
EMSCRIPTEN_KEEPALIVE const double *qova_curve(int step, int *count) {
    State &s = state();
    *count = 0;
    if (step < 0 || step >= static_cast<int>(s.steps.size())) return nullptr;
    const qova::PreparedOperation &prepared = *s.steps[static_cast<std::size_t>(step)];
    const qova::Operation &op = prepared.operation();
    s.curve.clear();
    if (op.kind == qova::OperatorKind::Bandpass) {
        for (int nm = qova::kLocusFirst; nm <= qova::kLocusLast; ++nm) s.curve.push_back(op.weight(nm));
    } else {
        const bool hue = op.kind == qova::OperatorKind::Hue;
        for (const int32_t level : prepared.transfer(hue ? 1 : 2, hue ? 3600 : 1000, hue ? 500 : 0))
            s.curve.push_back(level);
    }
    *count = static_cast<int>(s.curve.size());
    return s.curve.data();
}

// The bytes malloc has handed out and not had back: what a leak would grow.
EMSCRIPTEN_KEEPALIVE double qova_heap_in_use() { return static_cast<double>(mallinfo().uordblks); }

}  // extern "C"
