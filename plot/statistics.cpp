/*
 * Counts, for each step of a chain, where an image's pixels fall on the way to that step's
 * operator and back, without writing any output. gather prepares every step and runs the
 * pipeline's stages with a Counting band worker. Each operate thread fills its own Statistics per
 * step, and afterwards they are summed into one Statistics per step. For a band filter step it
 * counts the chromaticity grid and dominant wavelengths; for other steps it counts hue and
 * saturation histograms before and after.
 */
#include "statistics.h"

#include "pipeline/run_image.h"
#include "pipeline/stages.h"
#include "qova_conversions.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qova::plot {

int density_cell(double x, double y) {
    // The negated range test also rejects NaN. Cells are numbered row by row: cell (cx, cy) is cy
    // * kCellsX + cx, and anything outside the grid, such as a negative x, gives -1.
    const double cx = std::floor(x * kCellsPerUnit), cy = std::floor(y * kCellsPerUnit);
    if (!(cx >= 0 && cx < kCellsX && cy >= 0 && cy < kCellsY)) return -1;
    return static_cast<int>(cy) * kCellsX + static_cast<int>(cx);
}

void Statistics::add(const Statistics &other) {
    images += other.images;
    pixels += other.pixels;
    // Adds element by element, so each histogram must have the same length in both Statistics.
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
    // For example, 3600 and 0 both land in bin 0, 3599 lands in bin 359, and a negative value goes
    // to 0.
    const int32_t tenths = std::clamp(hue, 0, 3600) % 3600;
    return static_cast<std::size_t>(tenths / 10);
}

// For example, level 999 lands in bin 99, and anything above 999 is clamped into it too.
std::size_t saturation_bin(int32_t level) { return static_cast<std::size_t>(std::clamp(level, 0, 999) / 10); }

// Counts each band's planes on their way to each step's operator and back,
// on the stages' threads, each thread into its own Statistics for each
// step; nothing is written. A step before the last changes the band for the
// next.
class Counting final : public pipeline::BandWork {
public:
    Counting(const PreparedSteps &steps, const codecs::RasterInfo &info) : steps_(steps), info_(info) {}

    // Makes one Statistics and one Context per step for each thread, plus a wavelength search for
    // band filter steps. This must run before operate indexes threads_ by thread number.
    void start(unsigned threads) override {
        threads_.clear();
        for (unsigned t = 0; t < threads; ++t) {
            threads_.emplace_back();
            for (const auto &step : steps_) {
                PerStep s;
                s.stats = std::make_unique<Statistics>();
                if (step->operation().kind == OperatorKind::Bandpass)
                    s.search = std::make_unique<DominantWavelength>(step->table()->data());
                s.context = std::make_unique<Context>();
                threads_.back().push_back(std::move(s));
            }
        }
    }

    Status operate(pipeline::OperateThread &thread, pipeline::Band &band) override {
        const Pixels pixels =
            Pixels::words(band.samples.data(), info_.width, band.rows, info_.channels, info_.bit_depth);
        // Steps before the last apply their operator with the same pixels as input and output, so
        // the next step counts the colours this one left. The last step only makes its planes, as
        // the band is never written.
        for (std::size_t k = 0; k < steps_.size(); ++k) {
            PerStep &s = threads_[thread.number][k];
            const PreparedOperation &step = *steps_[k];
            const Operation &op = step.operation();
            const bool band_filter = op.kind == OperatorKind::Bandpass;
            // out is dereferenced only for steps that are not band filters, matching the
            // !band_filter flag passed to planes below.
            const auto count = [&](int32_t, const PlaneRows &in, const PlaneRows *out) {
                if (band_filter)
                    count_chromaticities(in, *s.search, *s.stats);
                else
                    count_hues(op, in, *out, *s.stats);
            };
            Status done = k + 1 < steps_.size() ? s.context->apply(step, pixels, pixels, count)
                                                : s.context->planes(step, pixels, !band_filter, count);
            if (!done.ok()) return done;
        }
        return Status();
    }

    // Nothing is written: counting is the whole of this worker's output.
    Status write(pipeline::Band &) override { return Status(); }

    // stats must already hold one entry per step; gather resizes it before calling this.
    void add_to(std::vector<Statistics> *stats) const {
        for (const auto &by_step : threads_)
            for (std::size_t k = 0; k < by_step.size(); ++k) (*stats)[k].add(*by_step[k].stats);
    }

private:
    struct PerStep {
        std::unique_ptr<Statistics> stats;
        std::unique_ptr<DominantWavelength> search;  // the band filter's
        std::unique_ptr<Context> context;
    };

    // Where the band filter sees each pixel: its chromaticity and dominant
    // wavelength, as the filter finds them.
    static void count_chromaticities(const PlaneRows &planes, DominantWavelength &search, Statistics &stats) {
        stats.pixels += static_cast<uint64_t>(planes.rows) * static_cast<uint64_t>(planes.width);
        for (int r = 0; r < planes.rows; ++r) {
            const int32_t *p0 = planes.row(0, r), *p1 = planes.row(1, r), *p2 = planes.row(2, r);
            for (int32_t c = 0; c < planes.width; ++c) {
                const Chromaticity xy = xyz_to_xy(rgb_to_xyz(p0[c], p1[c], p2[c]));
                // A chromaticity that is not finite is counted as black and kept out of the grid
                // and the wavelengths. An off-map pixel still gets a wavelength.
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
    static void count_hues(const Operation &op, const PlaneRows &in, const PlaneRows &out, Statistics &stats) {
        stats.pixels += static_cast<uint64_t>(in.rows) * static_cast<uint64_t>(in.width);
        // The level the saturation operator would reach unclamped is at least
        // 1000 exactly when s (100 + strength) / 100 is.
        const int64_t gain = 100 + int64_t{op.strength};
        const bool hue = op.kind == OperatorKind::Hue;  // the saturation operator's planes carry no hue
        for (int r = 0; r < in.rows; ++r) {
            const int32_t *hue0 = in.row(1, r), *sat0 = in.row(2, r), *hue1 = out.row(1, r), *sat1 = out.row(2, r);
            for (int32_t c = 0; c < in.width; ++c) {
                // Pixels with zero saturation count as grey and go into no hue bin, but they still
                // enter both saturation histograms.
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

    const PreparedSteps &steps_;
    const codecs::RasterInfo &info_;
    std::vector<std::vector<PerStep>> threads_;  // by operate thread, then by step
};

}  // namespace

Status gather(codecs::RasterReader &reader, const Operation &operation, const std::shared_ptr<const ChromaTable> &table,
              bool assume_srgb, unsigned threads, Statistics *stats, std::vector<std::string> *warnings) {
    // Adds to *stats rather than replacing it, so calling this once per image sums their counts.
    std::vector<Statistics> by_step(1);
    if (Status status = gather(reader, Chain{operation}, table, assume_srgb, threads, &by_step, warnings); !status.ok())
        return status;
    stats->add(by_step[0]);
    return Status();
}

Status gather(codecs::RasterReader &reader, const Chain &chain, const std::shared_ptr<const ChromaTable> &table,
              bool assume_srgb, unsigned threads, std::vector<Statistics> *stats, std::vector<std::string> *warnings) {
    const codecs::RasterInfo info = reader.info();
    PreparedSteps steps;
    for (const Operation &operation : chain) {
        // This check comes before anything is prepared or read.
        if (operation.info().needs_table && !table)
            return Status::bad_argument("the band filter's picture needs its chromaticity table");
        Result<std::shared_ptr<const PreparedOperation>> prepared =
            PreparedOperation::make(operation, table, pipeline::colours_of(info, assume_srgb));
        if (!prepared.ok()) return prepared.status();
        const std::string &note = prepared.value()->note();
        // Each distinct note is added once, however many steps raise it.
        if (!note.empty() && std::find(warnings->begin(), warnings->end(), note) == warnings->end())
            warnings->push_back(note);
        steps.push_back(std::move(prepared).value());
    }
    Counting counting(steps, info);
    const int band_rows = pipeline::band_rows_for(info.width, 64);
    if (Status status = pipeline::run_stages(reader, counting,
                                             pipeline::StageSettings{band_rows, std::max(1u, threads), {}}, nullptr);
        !status.ok())
        return status;
    // resize keeps any entries already there, and add_to adds to them, so repeated calls
    // accumulate.
    stats->resize(chain.size());
    counting.add_to(stats);
    // Each call counts as one image for every step.
    for (Statistics &s : *stats) ++s.images;
    // The reader's warnings are appended without removing duplicates, after the notes.
    warnings->insert(warnings->end(), reader.warnings().begin(), reader.warnings().end());
    return Status();
}

}  // namespace qova::plot
