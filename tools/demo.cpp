/*
 * Builds the demo. Each example operation runs through the ordinary file job on the bundled
 * sample, and each result is read back and shrunk to a thumbnail. Three operator plots are drawn
 * through the plot command. The thumbnails, the original first, sit in a row under their labels
 * with the plots beneath them on a cairo surface. That surface is unpacked into 8-bit RGB samples
 * and written as a PNG through the same codec writer and output file as any result. run_demo fixes
 * the order: folder, original thumbnail, examples, plots, sheet; the first failure says one line
 * and ends the run with 1.
 */
#include "demo.h"

#include "codecs/raster.h"
#include "files/output_file.h"
#include "plot/figure.h"
#include "plot_command.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

namespace qova::tool {

using files::JobOptions;
using files::JobRequest;
using files::JobResult;
using files::OutputFile;
using files::run_job;

namespace {

// One demo result: its file name under the demo folder, the label drawn above its thumbnail, and
// the operation that makes it.
struct Example {
    const char *file;
    const char *label;
    Operation operation;
};

// An 8-bit RGB picture held whole: small thumbnails only.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Samples are packed three to a pixel, row after row, with no padding: pixel (2, 1) of a
    // 360-wide picture starts at (1 * 360 + 2) * 3 = 1086.
    std::size_t offset(int32_t x, int32_t y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    }
    uint8_t *at(int32_t x, int32_t y) { return rgb.data() + offset(x, y); }
    const uint8_t *at(int32_t x, int32_t y) const { return rgb.data() + offset(x, y); }
};

// Every thumbnail is at most this wide, and each tile of the sheet takes this width plus kGap,
// whatever its picture's own width.
constexpr int32_t kThumbWidth = 360;
// Room above the thumbnails for the labels, whose baseline sits 10 pixels higher, at y = 20.
constexpr int32_t kLabelHeight = 30;
// The plot files are taken to be drawn at the figure's size; write_sheet divides by these to scale
// each plot into its share of the sheet.
constexpr double kPlotWidth = plot::kFigureWidth, kPlotHeight = plot::kFigureHeight;
constexpr int32_t kGap = 8;

// Reads an image and shrinks it to kThumbWidth by averaging boxes of pixels.
Result<Picture> thumbnail(const std::filesystem::path &path) {
    // fclose runs when the pointer leaves scope, on every return path including the early error
    // ones.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return Status::input("cannot open " + path.string());
    // Default ReadLimits are used here, not the command line's limits.
    const Result<std::unique_ptr<codecs::RasterReader>> opened = codecs::open_reader(file.get(), codecs::ReadLimits{});
    if (!opened.ok()) return opened.status();
    codecs::RasterReader *reader = opened.value().get();
    const codecs::RasterInfo &info = reader->info();
    Picture thumb;
    // Pictures narrower than kThumbWidth keep their width. The height keeps the aspect, computed
    // in 64 bits and at least 1: a 1440 x 960 image gives 360 x 240.
    thumb.width = std::min(kThumbWidth, info.width);
    thumb.height =
        std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(info.height) * thumb.width / info.width));
    std::vector<uint64_t> sums(static_cast<std::size_t>(thumb.width) * 3);
    std::vector<uint32_t> counts(static_cast<std::size_t>(thumb.width));
    std::vector<uint16_t> row(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels));
    thumb.rgb.resize(static_cast<std::size_t>(thumb.width) * static_cast<std::size_t>(thumb.height) * 3);
    int32_t out_row = 0;
    for (int32_t y = 0; y < info.height; ++y) {
        if (Status read = reader->read_rows(1, row.data()); !read.ok()) return read;
        for (int32_t x = 0; x < info.width; ++x) {
            const uint16_t *px = row.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(info.channels);
            // Each source column falls into one thumbnail column: at 1440 wide, columns 0..3 go to
            // 0 and 4..7 to 1. A grey image repeats its first channel as red, green and blue;
            // other channels, such as alpha, are not read.
            const auto tx = static_cast<std::size_t>(static_cast<int64_t>(x) * thumb.width / info.width);
            for (int k = 0; k < 3; ++k) sums[tx * 3 + static_cast<std::size_t>(k)] += px[info.is_grey() ? 0 : k];
            ++counts[tx];
        }
        // Source rows accumulate until the output row they map to changes. With 960 rows into 240,
        // rows 0..3 give next_out 0, 0, 0, 1, so the sums flush into row 0 after row 3. The last
        // source row always flushes.
        const auto next_out = static_cast<int32_t>(static_cast<int64_t>(y + 1) * thumb.height / info.height);
        if (next_out == out_row && y + 1 < info.height) continue;
        for (int32_t tx = 0; tx < thumb.width && out_row < thumb.height; ++tx) {
            const std::size_t i = static_cast<std::size_t>(tx);
            for (int k = 0; k < 3; ++k) {
                // A column that got no source pixels averages to 0. 16-bit samples are brought to
                // 8 bits by dividing by 257, so 65535 becomes 255.
                const uint64_t mean = counts[i] ? sums[i * 3 + static_cast<std::size_t>(k)] / counts[i] : 0;
                thumb.at(tx, out_row)[k] = static_cast<uint8_t>(info.bit_depth == 16 ? mean / 257 : mean);
            }
        }
        // Cleared so the next output row averages only its own band of source rows.
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        out_row = next_out;
    }
    return thumb;
}

// A picture as a cairo surface.
cairo_surface_t *surface_of(const Picture &p) {
    // CAIRO_FORMAT_RGB24 keeps each pixel in a native-endian 32-bit word: red in bits 16..23,
    // green 8..15, blue 0..7, top byte unused. Rows are stride bytes apart, which may exceed width
    // * 4.
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    for (int32_t y = 0; y < p.height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t *px = p.at(x, y);
            row[x] = uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[2];
        }
    }
    // Tells cairo its pixel memory was written directly, so painting from this surface later uses
    // the new pixels.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// A cairo RGB24 surface written as an 8-bit sRGB PNG.
Status write_surface(const std::filesystem::path &path, cairo_surface_t *sheet) {
    // Pending drawing is flushed into the pixel memory before that memory is read below.
    cairo_surface_flush(sheet);
    const int32_t width = cairo_image_surface_get_width(sheet);
    const int32_t height = cairo_image_surface_get_height(sheet);
    codecs::RasterInfo info;
    info.width = width;
    info.height = height;
    info.channels = 3;
    info.bit_depth = 8;
    info.metadata.srgb_intent = 0;
    // The writer is handed uint16_t samples even at bit depth 8, each word holding 0..255,
    // unpacked as red, green, then blue.
    std::vector<uint16_t> samples;
    samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const int stride = cairo_image_surface_get_stride(sheet);
    const unsigned char *data = cairo_image_surface_get_data(sheet);
    for (int32_t y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int32_t x = 0; x < width; ++x)
            for (const int shift : {16, 8, 0}) samples.push_back(static_cast<uint16_t>(row[x] >> shift & 0xFF));
    }
    // The output is created only once the samples are ready, and committed only after the writer
    // has finished; an earlier return leaves it uncommitted.
    const Result<std::unique_ptr<OutputFile>> out = OutputFile::create(path);
    if (!out.ok()) return out.status();
    const Result<std::unique_ptr<codecs::RasterWriter>> writer = codecs::open_png_writer(out.value()->stream(), info);
    if (!writer.ok()) return writer.status();
    if (Status written = writer.value()->write_rows(height, samples.data()); !written.ok()) return written;
    if (Status finished = writer.value()->finish(); !finished.ok()) return finished;
    return out.value()->commit();
}

// The thumbnails in a row, each under its label, and the plots in a row
// beneath them, scaled to share the sheet's width.
Status write_sheet(const std::filesystem::path &path, const std::vector<std::pair<Picture, std::string>> &tiles,
                   const std::vector<std::filesystem::path> &plots) {
    // The width fits every tile at kThumbWidth plus gaps: the original and six examples give 7 *
    // 368 + 8 = 2584 pixels. Three plots then get (2584 - 8) / 3 - 8, about 850.7 pixels each, at
    // the figure's proportions.
    int32_t height = 0;
    for (const auto &t : tiles) height = std::max(height, t.first.height);
    const int32_t width = static_cast<int32_t>(tiles.size()) * (kThumbWidth + kGap) + kGap;
    const double plot_width = static_cast<double>(width - kGap) / static_cast<double>(plots.size()) - kGap;
    const double plot_height = plot_width * kPlotHeight / kPlotWidth;
    const int32_t plots_top = kLabelHeight + height + kGap;
    // Without plots the sheet ends at plots_top, a gap below the tallest thumbnail.
    const auto sheet_height = static_cast<int32_t>(plots_top + (plots.empty() ? 0 : plot_height + kGap));

    cairo_surface_t *sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, sheet_height);
    cairo_t *cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.125, 0.125, 0.125);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 17);
    double x0 = kGap;
    for (const auto &[thumb, label] : tiles) {
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        // Each label is drawn in light grey on the dark background painted above, its baseline 10
        // pixels above the thumbnail.
        cairo_move_to(cr, x0, kLabelHeight - 10);
        cairo_show_text(cr, label.c_str());
        // Each thumbnail's temporary surface is destroyed as soon as it has been painted.
        cairo_surface_t *image = surface_of(thumb);
        cairo_set_source_surface(cr, image, x0, kLabelHeight);
        cairo_paint(cr);
        cairo_surface_destroy(image);
        x0 += kThumbWidth + kGap;
    }
    x0 = kGap;
    for (const std::filesystem::path &plot : plots) {
        cairo_surface_t *image = cairo_image_surface_create_from_png(plot.c_str());
        // save and restore undo the translate and scale after each plot, so the next one starts
        // from the sheet's own coordinates. The scale maps the figure's size onto this plot's
        // share.
        cairo_save(cr);
        cairo_translate(cr, x0, plots_top);
        cairo_scale(cr, plot_width / kPlotWidth, plot_height / kPlotHeight);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
        x0 += plot_width + kGap;
    }
    cairo_destroy(cr);
    // The sheet is destroyed whether or not writing it succeeded.
    Status written = write_surface(path, sheet);
    cairo_surface_destroy(sheet);
    return written;
}

// Each example run on the sample into `dir`, its thumbnail added to *tiles.
bool run_examples(const std::filesystem::path &dir, const std::filesystem::path &sample,
                  const std::shared_ptr<const ChromaTable> &table, const JobOptions &options,
                  std::vector<std::pair<Picture, std::string>> *tiles) {
    // Each example runs through the same job as the command line's files and is then read back for
    // its thumbnail, so the sheet shows what was written. The first failure, of a run or of a
    // read-back, is reported and stops the examples.
    const Example examples[] = {
        {"saturation+80.png", "Saturation +80%", Operation::saturation(80)},
        {"saturation-80.png", "Saturation -80%", Operation::saturation(-80)},
        {"hue-poles-0-120-240.png", "Hue to 0,120,240 70%", Operation::hue(70)},
        {"hue-poles-60-300.png", "Hue to 60,300 90%", Operation::hue(90, {600, 3000})},
        {"bandpass-470nm.png", "Bandpass 470nm", Operation::bandpass(470, 40, 2)},
        {"bandpass-580nm.png", "Bandpass 580nm", Operation::bandpass(580, 30, 2)},
    };
    for (const Example &e : examples) {
        const std::filesystem::path out = dir / e.file;
        JobRequest request;
        request.input = sample;
        request.output = out;
        request.shown_output = out.string();
        // Each job gets a one-step chain and the shared chromaticity table.
        const JobResult result = run_job(request, files::JobOperation{{e.operation}, table}, options);
        if (!result.status.ok()) {
            std::cerr << "qova: " << sample.string() << ": " << result.status.message() << "\n";
            return false;
        }
        Result<Picture> thumb = thumbnail(out);
        if (!thumb.ok()) {
            std::cerr << "qova: " << out.string() << ": " << thumb.status().message() << "\n";
            return false;
        }
        tiles->emplace_back(std::move(thumb).value(), e.label);
        std::cout << "wrote " << out.string() << "\n";
    }
    return true;
}

// What each operator does, pictured over the sample's colours, into `dir`;
// the files added to *plots.
bool draw_plots(const std::filesystem::path &dir, const std::filesystem::path &sample,
                const std::shared_ptr<const ChromaTable> &table, const JobOptions &options,
                std::vector<std::filesystem::path> *plots) {
    // One drawing per operator kind, with settings matching three of the examples.
    const std::pair<const char *, Operation> pictured[] = {
        {"plot-saturation.png", Operation::saturation(80)},
        {"plot-hue.png", Operation::hue(90, {600, 3000})},
        {"plot-bandpass.png", Operation::bandpass(470, 40, 2)},
    };
    for (const auto &[file, operation] : pictured) {
        // The path is pushed first so the request can name plots->back(). A failed plot leaves its
        // path in *plots, but run_demo then stops before the sheet.
        plots->push_back(dir / file);
        PlotRequest request;
        request.inputs = {sample.string()};
        request.output = plots->back().string();
        request.format = plot::PlotFormat::Png;
        // The plot reads the sample with the job options' thread count and limits.
        request.threads = options.run.stages.threads;
        request.limits = options.limits;
        if (run_plot(Chain{operation}, table, request) != 0) return false;
        std::cout << "wrote " << plots->back().string() << "\n";
    }
    return true;
}

}  // namespace

int run_demo(const std::filesystem::path &dir, const std::filesystem::path &sample,
             const std::shared_ptr<const ChromaTable> &table, const JobOptions &options) {
    // create_directories with an error_code reports failure through ec instead of throwing; a
    // folder that already exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::cerr << "qova: " << dir.string() << ": cannot create folder: " << ec.message() << "\n";
        return 1;
    }
    std::vector<std::pair<Picture, std::string>> tiles;
    // The original's thumbnail goes in first, so it is the leftmost tile.
    Result<Picture> original = thumbnail(sample);
    if (!original.ok()) {
        std::cerr << "qova: " << sample.string() << ": " << original.status().message() << "\n";
        return 1;
    }
    tiles.emplace_back(std::move(original).value(), "Original");
    std::vector<std::filesystem::path> plots;
    // The sheet is made only when every example and plot succeeded; results written before a
    // failure stay in the folder.
    if (!run_examples(dir, sample, table, options, &tiles) || !draw_plots(dir, sample, table, options, &plots))
        return 1;
    const std::filesystem::path sheet = dir / "contact-sheet.png";
    if (const Status written = write_sheet(sheet, tiles, plots); !written.ok()) {
        std::cerr << "qova: " << sheet.string() << ": " << written.message() << "\n";
        return 1;
    }
    std::cout << "wrote " << sheet.string() << " (original first)\n";
    return 0;
}

}  // namespace qova::tool
