#include "statistics.h"

#include "pipeline/run_image.h"
#include "pipeline/stages.h"
#include "qova_conversions.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qova::plot {

int density_cell(double x, double y) {
    const double cx = std::floor(x * kCellsPerUnit), cy = std::floor(y * kCellsPerUnit);
    if (!(cx >= 0 && cx < kCellsX && cy >= 0 && cy < kCellsY)) return -1;
    return static_cast<int>(cy) * kCellsX + static_cast<int>(cx);
}

void Statistics::add(const Statistics &other) {
    images += other.images;
    pixels += other.pixels;
    const auto sum = [](auto &to, const auto &from) {
        std::transform(to.begin(), to.end(), from.begin(), to.begin(), [](uint64_t a, uint64_t b) { return a + b; });
    };
    sum(density, other.density);
    black += other.black;
    off_map += other.off_map;
    sum(wavelengths, other.wavelengths);
    sum(hue_before, other.hue_before);
    sum(hue_after, other.hue_after);
    grey += other.grey;
    sum(saturation_before, other.saturation_before);
    sum(saturation_after, other.saturation_after);
    clamped += other.clamped;
}

namespace {

// A hue plane's value (tenths of a degree, 3600 the same as 0) as a whole degree.
std::size_t hue_bin(int32_t hue) {
    const int32_t tenths = std::clamp(hue, 0, 3600) % 3600;
    return static_cast<std::size_t>(tenths / 10);
}

std::size_t saturation_bin(int32_t level) { return static_cast<std::size_t>(std::clamp(level, 0, 999) / 10); }

// Counts each band's planes on their way to the operator and back, on the
// stages' threads, each thread into its own Statistics; nothing is written.
class Counting final : public pipeline::BandWork {
public:
    Counting(const PreparedOperation &operation, const codecs::RasterInfo &info)
        : operation_(operation), op_(operation.operation()), info_(info) {}

    void start(unsigned threads) override {
        counts_.clear();
        for (unsigned t = 0; t < threads; ++t) {
            counts_.push_back(std::make_unique<Statistics>());
            if (op_.kind == OperatorKind::Bandpass)
                searches_.push_back(std::make_unique<DominantWavelength>(operation_.table()->data()));
        }
    }

    Status operate(pipeline::OperateThread &thread, pipeline::Band &band) override {
        Statistics &stats = *counts_[thread.number];
        const Pixels pixels =
            Pixels::words(band.samples.data(), info_.width, band.rows, info_.channels, info_.bit_depth);
        const bool operate = op_.kind != OperatorKind::Bandpass;
        return thread.context.planes(operation_, pixels, operate,
                                     [&](int32_t, const PlaneRows &in, const PlaneRows *out) {
                                         if (operate)
                                             count_hues(in, *out, stats);
                                         else
                                             count_chromaticities(in, *searches_[thread.number], stats);
                                     });
    }

    Status write(pipeline::Band &) override { return Status(); }

    void add_to(Statistics *stats) const {
        for (const auto &count : counts_) stats->add(*count);
    }

private:
    // Where the band filter sees each pixel: its chromaticity and dominant
    // wavelength, as the filter finds them.
    static void count_chromaticities(const PlaneRows &planes, DominantWavelength &search, Statistics &stats) {
        stats.pixels += static_cast<uint64_t>(planes.rows) * static_cast<uint64_t>(planes.width);
        for (int r = 0; r < planes.rows; ++r) {
            const int32_t *p0 = planes.row(0, r), *p1 = planes.row(1, r), *p2 = planes.row(2, r);
            for (int32_t c = 0; c < planes.width; ++c) {
                const Chromaticity xy = xyz_to_xy(rgb_to_xyz(p0[c], p1[c], p2[c]));
                if (!std::isfinite(xy.x) || !std::isfinite(xy.y)) {
                    ++stats.black;
                    continue;
                }
                const int cell = density_cell(xy.x, xy.y);
                if (cell < 0)
                    ++stats.off_map;
                else
                    ++stats.density[static_cast<std::size_t>(cell)];
                ++stats.wavelengths[static_cast<std::size_t>(search(xy.x, xy.y) - kFirstDominantWavelength)];
            }
        }
    }

    // Hues and saturations before and after the operator.
    void count_hues(const PlaneRows &in, const PlaneRows &out, Statistics &stats) const {
        stats.pixels += static_cast<uint64_t>(in.rows) * static_cast<uint64_t>(in.width);
        // The level the saturation operator would reach unclamped is at least
        // 1000 exactly when s (100 + strength) / 100 is.
        const int64_t gain = 100 + int64_t{op_.strength};
        const bool hue = op_.kind == OperatorKind::Hue;  // the saturation operator's planes carry no hue
        for (int r = 0; r < in.rows; ++r) {
            const int32_t *hue0 = in.row(1, r), *sat0 = in.row(2, r), *hue1 = out.row(1, r), *sat1 = out.row(2, r);
            for (int32_t c = 0; c < in.width; ++c) {
                if (sat0[c] <= 0)
                    ++stats.grey;
                else if (hue)
                    ++stats.hue_before[hue_bin(hue0[c])];
                ++stats.saturation_before[saturation_bin(sat0[c])];
                if (sat0[c] > 0 && hue) ++stats.hue_after[hue_bin(hue1[c])];
                ++stats.saturation_after[saturation_bin(sat1[c])];
                if (!hue && sat0[c] * gain >= 100000) ++stats.clamped;
            }
        }
    }

    const PreparedOperation &operation_;
    const Operation &op_;
    const codecs::RasterInfo &info_;
    std::vector<std::unique_ptr<Statistics>> counts_;  // by operate thread
    std::vector<std::unique_ptr<DominantWavelength>> searches_;
};

}  // namespace

Status gather(codecs::RasterReader &reader, const Operation &operation, const std::shared_ptr<const ChromaTable> &table,
              bool assume_srgb, unsigned threads, Statistics *stats, std::vector<std::string> *warnings) {
    const codecs::RasterInfo info = reader.info();
    const bool band = operation.kind == OperatorKind::Bandpass;
    if (band && !table) return Status::bad_argument("the band filter's picture needs its chromaticity table");
    std::shared_ptr<const colour::Conversion> colours;
    if (band && !assume_srgb) {
        std::string note;
        colours = pipeline::colours_of(info, operation.linear, &note);
        if (!note.empty()) warnings->push_back(note);
    }
    const Result<std::shared_ptr<const PreparedOperation>> prepared =
        PreparedOperation::make(operation, table, colours);
    if (!prepared.ok()) return prepared.status();
    Counting counting(*prepared.value(), info);
    const int band_rows = pipeline::band_rows_for(info.width, 64);
    if (Status status = pipeline::run_stages(reader, counting,
                                             pipeline::StageSettings{band_rows, std::max(1u, threads), {}}, nullptr);
        !status.ok())
        return status;
    counting.add_to(stats);
    ++stats->images;
    warnings->insert(warnings->end(), reader.warnings().begin(), reader.warnings().end());
    return Status();
}

}  // namespace qova::plot
