// The in-memory call in the shapes host libraries hand out, against one
// call over the whole image, in the same run: a 1-megapixel photo (the
// sample scaled) through each operation at 8 and 16 bits, one thread, one
// context kept for the whole pass, as a host keeps one per thread:
//   whole      the image in one call;
//   strip-64, strip-16, strip-1   full-width strips of 64, 16 and 1 rows;
//   chunk-128x1, chunk-64x1       runs of 128 and 64 pixels of a row (GEGL's);
//   tile-128                      128 x 128 tiles (what libvips asks for
//                                 behind a rotation).
// After the usual table, prints ns per pixel for each shape and its ratio
// to the whole-image call.
#include "pipeline/apply.h"
#include "rate_reporter.h"
#include "upscale.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

constexpr int32_t kSide = 1000;  // 1 megapixel

struct Shape {
    const char *name;
    int32_t width, rows;  // 0: the image's
};
const Shape kShapes[] = {{"whole", 0, 0},         {"strip-64", 0, 64},   {"strip-16", 0, 16},   {"strip-1", 0, 1},
                         {"chunk-128x1", 128, 1}, {"chunk-64x1", 64, 1}, {"tile-128", 128, 128}};

struct Case {
    const char *name;
    qova::Operation operation;
};

std::shared_ptr<const qova::ChromaTable> table() {
    static const auto loaded = qova::load_table(QOVA_TABLE).value();
    return loaded;
}

// The photo at 8 bits (bytes) or 16 (words), RGB.
const std::vector<uint8_t> &photo(int depth) {
    static std::map<int, std::vector<uint8_t>> made;
    auto it = made.find(depth);
    if (it != made.end()) return it->second;
    SourcePhoto source;
    std::string error;
    if (!source.load(QOVA_SAMPLE_PHOTO, &error)) throw std::runtime_error(error);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(kSide) * kSide * 3 * static_cast<std::size_t>(depth / 8));
    std::vector<uint16_t> row(static_cast<std::size_t>(kSide) * 3);
    for (int32_t y = 0; y < kSide; ++y) {
        source.scaled_row(y, kSide, kSide, depth == 16 ? 257.0 : 1.0, row.data());
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::size_t at = static_cast<std::size_t>(y) * row.size() + i;
            if (depth == 8)
                bytes[at] = static_cast<uint8_t>(row[i]);
            else
                std::memcpy(&bytes[at * 2], &row[i], 2);
        }
    }
    return made.emplace(depth, std::move(bytes)).first->second;
}

void run(benchmark::State &state, const qova::Operation &op, int depth, const Shape &shape) {
    const std::vector<uint8_t> &in = photo(depth);
    std::vector<uint8_t> out(in.size());
    const auto prepared = qova::PreparedOperation::make(op, table()).value();
    const int bytes = depth / 8;
    const int32_t w = shape.width ? shape.width : kSide, h = shape.rows ? shape.rows : kSide;
    const std::ptrdiff_t row_stride = static_cast<std::ptrdiff_t>(kSide) * 3 * bytes;
    qova::Context context;
    for (auto _ : state) {
        for (int32_t y = 0; y < kSide; y += h)
            for (int32_t x = 0; x < kSide; x += w) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(row_stride) +
                                       static_cast<std::size_t>(x) * 3 * static_cast<std::size_t>(bytes);
                const int32_t cw = std::min(w, kSide - x), ch = std::min(h, kSide - y);
                const qova::Pixels from =
                    qova::Pixels::packed(const_cast<uint8_t *>(&in[at]), cw, ch, 3, depth, bytes, row_stride);
                const qova::Pixels to = qova::Pixels::packed(&out[at], cw, ch, 3, depth, bytes, row_stride);
                if (!context.apply(*prepared, from, to).ok()) state.SkipWithError("the call failed");
            }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
}

}  // namespace

int main(int argc, char **argv) {
    const Case cases[] = {{"saturation", qova::Operation::saturation(30)},
                          {"hue", qova::Operation::hue(30)},
                          {"hue-poles", qova::Operation::hue(30, {300, 2105})},
                          {"bandpass", qova::Operation::bandpass(520, 60)}};
    for (const Case &c : cases)
        for (const int depth : {8, 16})
            for (const Shape &shape : kShapes) {
                const std::string name = std::string(c.name) + "/" + std::to_string(depth) + "/" + shape.name;
                benchmark::RegisterBenchmark(
                    name.c_str(), [op = c.operation, depth, shape](benchmark::State &s) { run(s, op, depth, shape); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-12s %5s", "operation", "bits");
    for (const Shape &shape : kShapes) std::printf(" %13s", shape.name);
    std::printf("\n%18s", "");
    for (std::size_t i = 0; i < std::size(kShapes); ++i) std::printf(" %13s", i == 0 ? "ns/px" : "x whole");
    std::printf("\n");
    for (const Case &c : cases)
        for (const int depth : {8, 16}) {
            const auto rate = [&](const Shape &shape) {
                const auto it = reporter.rate.find(std::string(c.name) + "/" + std::to_string(depth) + "/" +
                                                   shape.name + "/real_time");
                return it == reporter.rate.end() ? 0.0 : it->second;
            };
            const double whole = rate(kShapes[0]);
            if (whole <= 0) continue;
            std::printf("%-12s %5d %13.2f", c.name, depth, 1e9 / whole);
            for (std::size_t i = 1; i < std::size(kShapes); ++i) {
                const double r = rate(kShapes[i]);
                std::printf(" %13.2f", r > 0 ? whole / r : 0.0);
            }
            std::printf("\n");
        }
    benchmark::Shutdown();
    return 0;
}
