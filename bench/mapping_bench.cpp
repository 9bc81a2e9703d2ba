// The tool's HSI mapping, there and back, against the exact double-precision
// mapping it must match, both run in this process on the same 12-megapixel
// inputs in parts of 64 rows: the sample photo scaled up, and random colours.
// The way back is timed for a saturation change (no hue changes, so the tool's
// mapping leaves the hue out) and for a hue change. After the usual table,
// prints each ratio.
#include "pipeline/hsi_mapping.h"
#include "rate_reporter.h"
#include "upscale.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <map>
#include <random>
#include <stdexcept>

namespace codecs = qova::codecs;
namespace pipeline = qova::pipeline;

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;
constexpr int kPartRows = 64;

// Interleaved 8-bit RGB samples.
const std::vector<uint16_t> &samples(const std::string &input) {
    static std::map<std::string, std::vector<uint16_t>> made;
    auto it = made.find(input);
    if (it != made.end()) return it->second;
    std::vector<uint16_t> v(static_cast<std::size_t>(kWidth) * kHeight * 3);
    if (input == "photo") {
        SourcePhoto photo;
        std::string error;
        if (!photo.load(QOVA_SAMPLE_PHOTO, &error)) throw std::runtime_error(error);
        for (int32_t y = 0; y < kHeight; ++y)
            photo.scaled_row(y, kWidth, kHeight, 1.0, v.data() + static_cast<std::size_t>(y) * kWidth * 3);
    } else {
        std::mt19937 rng(1);
        for (uint16_t &s : v) s = static_cast<uint16_t>(rng() & 0xFF);
    }
    return made.emplace(input, std::move(v)).first->second;
}

// What an operator does to a part: raise saturation by a fifth, or turn hues by 30 degrees.
void operate(const qova::PlaneRows &in, const qova::PlaneRows &out, bool hue) {
    const std::size_t n = static_cast<std::size_t>(in.rows) * static_cast<std::size_t>(in.width);
    for (std::size_t i = 0; i < n; ++i) {
        out.plane[0][i] = in.plane[0][i];
        out.plane[1][i] = hue ? (in.plane[1][i] + 300) % 3600 : in.plane[1][i];
        out.plane[2][i] = hue ? in.plane[2][i] : std::min(999, in.plane[2][i] * 6 / 5);
    }
}

// The exact mapping, a pixel at a time, as the tool once did it.
struct ExactMapping {
    explicit ExactMapping(bool) {}
    std::vector<pipeline::HsiPixel> pixels;
    void there(const qova::Pixels &file, const qova::PlaneRows &planes) {
        const std::size_t n = static_cast<std::size_t>(file.rows) * static_cast<std::size_t>(file.width);
        pixels.resize(n);
        const auto *samples = reinterpret_cast<const uint16_t *>(file.data);
        for (std::size_t i = 0; i < n; ++i) {
            const uint16_t *px = samples + i * 3;
            pixels[i] = pipeline::exact_hsi(px[0], px[1], px[2]);
            planes.plane[0][i] = pixels[i].sum;
            planes.plane[1][i] = pixels[i].hue;
            planes.plane[2][i] = pixels[i].sat;
        }
    }
    void back(const qova::PlaneRows &result, const qova::PlaneRows &input, const qova::Pixels &file,
              const qova::Pixels &out) {
        const std::size_t n = static_cast<std::size_t>(file.rows) * static_cast<std::size_t>(file.width);
        const auto *samples = reinterpret_cast<const uint16_t *>(file.data);
        for (std::size_t i = 0; i < n; ++i) {
            uint16_t *dst = reinterpret_cast<uint16_t *>(out.data) + i * 3;
            if (result.plane[1][i] == input.plane[1][i] && result.plane[2][i] == input.plane[2][i]) {
                std::copy_n(samples + i * 3, 3, dst);
                continue;
            }
            const auto rgb =
                pipeline::exact_rgb(result.plane[1][i], result.plane[2][i], result.plane[0][i], pixels[i], 255);
            std::copy(rgb.begin(), rgb.end(), dst);
        }
    }
};

// The tool's mapping; without the hue where the operator needs none, as for
// a saturation change.
struct FastMapping {
    pipeline::HsiMapping mapping;
    explicit FastMapping(bool hue)
        : mapping(hue ? pipeline::HsiMapping::Hue::Computed : pipeline::HsiMapping::Hue::LeftOut) {}
    void there(const qova::Pixels &file, const qova::PlaneRows &planes) { mapping.to_planes(file, planes); }
    void back(const qova::PlaneRows &result, const qova::PlaneRows &input, const qova::Pixels &file,
              const qova::Pixels &out) {
        mapping.from_planes(result, input, file, out);
    }
};

// Times the way there (`back` false) or there and back with the change.
template <class Mapping>
void run(benchmark::State &state, const std::string &input, bool back, bool hue) {
    const std::vector<uint16_t> &image = samples(input);
    Mapping mapping(!back || hue);
    qova::PlaneBuffer in_planes, out_planes{qova::PlaneBuffer::kOutputPageOffset};
    std::vector<uint16_t> out(static_cast<std::size_t>(kWidth) * kPartRows * 3);
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; y += kPartRows) {
            const int rows = std::min(kPartRows, kHeight - y);
            const qova::Pixels file = qova::Pixels::words(
                const_cast<uint16_t *>(image.data()) + static_cast<std::size_t>(y) * kWidth * 3, kWidth, rows, 3, 8);
            const qova::PlaneRows in = in_planes.resize(rows, kWidth);
            mapping.there(file, in);
            if (!back) continue;
            const qova::PlaneRows result = out_planes.resize(rows, kWidth);
            operate(in, result, hue);
            mapping.back(result, in, file, qova::Pixels::words(out.data(), kWidth, rows, 3, 8));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

const char *const kWays[] = {"there", "there_and_back_saturation", "there_and_back_hue"};

}  // namespace

int main(int argc, char **argv) {
    for (const char *input : {"photo", "random"})
        for (int way = 0; way < 3; ++way)
            for (const bool fast : {false, true}) {
                const std::string name = std::string(fast ? "fast/" : "exact/") + kWays[way] + "/" + input;
                const bool back = way > 0, hue = way == 2;
                auto *b = fast ? benchmark::RegisterBenchmark(
                                     name.c_str(), [=](benchmark::State &s) { run<FastMapping>(s, input, back, hue); })
                               : benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) {
                                     run<ExactMapping>(s, input, back, hue);
                                 });
                b->Unit(benchmark::kMillisecond)->UseRealTime();
            }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-28s %-7s %10s %10s   %s\n", "mapping", "input", "exact Mpx/s", "fast Mpx/s", "speed-up");
    for (const char *input : {"photo", "random"})
        for (const char *way : kWays) {
            const auto find = [&](const char *kind) {
                const std::string prefix = std::string(kind) + "/" + way + "/" + input;
                for (const auto &[run, rate] : reporter.rate)
                    if (run.compare(0, prefix.size(), prefix) == 0) return rate;
                return 0.0;
            };
            const double exact = find("exact"), fast = find("fast");
            if (exact > 0 && fast > 0)
                std::printf("%-28s %-7s %10.1f %10.1f   %.1f\n", way, input, exact / 1e6, fast / 1e6, fast / exact);
        }
    benchmark::Shutdown();
    return 0;
}
