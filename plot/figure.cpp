/*
 * Maps an output file name's extension to a plot format, builds each operation's title, and
 * composes the subject line naming what was counted. draw_figure checks the whole chain first,
 * then stacks one page-high strip per step on a single canvas: each strip gets a page background
 * and a title, and then its kind's panels. share_scale and share_axis give the panels a rounded
 * share scale and its percent axis.
 */
#include "figure.h"

#include "detail/panels.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace qova::plot {

namespace detail {

// Rounds the largest share up to 1, 2, 5 or 10 times its power of ten. For example, 37 of 1000 is
// 0.037, its decade is 0.01, and 0.05 is the first step at or above it. If every count is zero the
// scale is 0.01, and counts must hold at least one entry.
double share_scale(const uint64_t *counts, std::size_t n, uint64_t whole) {
    if (whole == 0) return 0;
    const uint64_t most = *std::max_element(counts, counts + n);
    const double share = static_cast<double>(most) / static_cast<double>(whole);
    if (share <= 0) return 0.01;
    // 1, 2 or 5 times a power of ten, at least the share.
    const double decade = std::pow(10.0, std::floor(std::log10(share)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * decade >= share) return step * decade;
    return 10 * decade;
}

void share_axis(const Canvas &c, const Box &box, double top, const std::string &label) {
    // Scales are 1, 2 or 5 times a power of ten: steps of a quarter, a quarter and a fifth.
    const double lead = top / std::pow(10.0, std::floor(std::log10(top) + 1e-9));
    y_axis(c, box, 0, 100 * top, lead > 4.5 ? 5 : 4, "%.3g%%", label);
}

void empty_panel(const Canvas &c, const Box &box, const std::string &line1, const std::string &line2) {
    c.text(box.left + box.width / 2, box.top + box.height / 2 - 4, line1, 15, palette::kMuted, 0.5);
    c.text(box.left + box.width / 2, box.top + box.height / 2 + 18, line2, 14, palette::kMuted, 0.5);
}

}  // namespace detail

std::optional<PlotFormat> plot_format_for(const std::string &file_name) {
    const std::size_t dot = file_name.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, as in "out.d/plot", so
    // there is no extension.
    if (dot == std::string::npos || file_name.find('/', dot) != std::string::npos) return std::nullopt;
    std::string extension = file_name.substr(dot + 1);
    // The unsigned char cast keeps tolower defined for bytes above 127.
    for (char &ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension == "svg") return PlotFormat::Svg;
    if (extension == "pdf") return PlotFormat::Pdf;
    if (extension == "png") return PlotFormat::Png;
    return std::nullopt;
}

namespace {

std::string title_of(const Operation &op) {
    // For example, 25 gives "+25%", -10 gives "-10%" and 0 gives "0%".
    const auto signed_percent = [](int v) { return (v > 0 ? "+" : "") + std::to_string(v) + "%"; };
    switch (op.kind) {
    case OperatorKind::Saturation: return "saturation " + signed_percent(op.strength);
    case OperatorKind::Hue: {
        // Poles are in tenths of a degree, with 0°, 120° and 240° standing in for an empty list,
        // the same as draw_hue. For example, 1205 reads "120.5°".
        std::vector<int> sorted = op.poles.empty() ? std::vector<int>{0, 1200, 2400} : op.poles;
        std::sort(sorted.begin(), sorted.end());
        const auto degrees = [](int p) {
            return std::to_string(p / 10) + (p % 10 ? "." + std::to_string(p % 10) : "") + "°";
        };
        std::string poles;
        if (sorted.size() > 6) {  // the title must fit on its line
            poles =
                std::to_string(sorted.size()) + " poles, " + degrees(sorted.front()) + " to " + degrees(sorted.back());
        } else {
            for (const int p : sorted) poles += (poles.empty() ? "" : ", ") + degrees(p);
        }
        return "hue " + signed_percent(op.strength) + (op.strength < 0 ? " away from " : " toward ") + poles;
    }
    case OperatorKind::Bandpass: return std::string(op.info().name) + ": " + parameters_caption(op);
    }
    return "";
}

}  // namespace

Status draw_figure(const Operation &operation, const std::shared_ptr<const ChromaTable> &table, const Statistics *stats,
                   const std::string &subject, PlotFormat format, std::FILE *out) {
    std::vector<Statistics> by_step;
    // The counts are copied into a one-entry vector so that they line up with the one-step chain.
    if (stats) by_step.push_back(*stats);
    return draw_figure(Chain{operation}, table, stats ? &by_step : nullptr, subject, format, out);
}

Status draw_figure(const Chain &chain, const std::shared_ptr<const ChromaTable> &table,
                   const std::vector<Statistics> *stats, const std::string &subject, PlotFormat format,
                   std::FILE *out) {
    // Every check runs before the Canvas exists, so a bad argument leaves the stream untouched. It
    // also ensures table is non-null wherever draw_band dereferences it.
    if (chain.empty()) return Status::bad_argument("no operation to draw");
    if (stats && stats->size() != chain.size()) return Status::bad_argument("the counts do not match the steps");
    for (const Operation &operation : chain)
        if (operation.kind == OperatorKind::Bandpass && !table)
            return Status::bad_argument("the band filter's picture needs its chromaticity table");
    const int steps = static_cast<int>(chain.size());
    // Each step gets a kFigureHeight strip, translated down within save and restore so that panels
    // keep their own coordinates. For example, three steps make a 1280 x 2280 figure, with step 2
    // starting at y 760 and titled "step 2 of 3:".
    Canvas c(format, out, kFigureWidth, kFigureHeight * steps);
    for (int k = 0; k < steps; ++k) {
        const Operation &operation = chain[static_cast<std::size_t>(k)];
        const Statistics *counted = stats ? &(*stats)[static_cast<std::size_t>(k)] : nullptr;
        cairo_save(c.cr());
        cairo_translate(c.cr(), 0, static_cast<double>(kFigureHeight) * k);
        c.rectangle(Box{0, 0, kFigureWidth, kFigureHeight}, palette::kPage);
        const std::string place =
            steps > 1 ? "step " + std::to_string(k + 1) + " of " + std::to_string(steps) + ": " : "";
        c.text(24, 34, "qova " + place + title_of(operation), 20, palette::kText, 0, true);
        if (!subject.empty()) c.text(kFigureWidth - 40, 34, subject, 15, palette::kMuted, 1);
        switch (operation.kind) {
        case OperatorKind::Bandpass: detail::draw_band(c, operation, table->data(), counted); break;
        case OperatorKind::Hue: detail::draw_hue(c, operation, counted); break;
        case OperatorKind::Saturation: detail::draw_saturation(c, operation, counted); break;
        }
        cairo_restore(c.cr());
    }
    return c.finish();
}

std::string subject(std::size_t images, const std::string &only_one, const Statistics &stats) {
    if (images == 0) return "";
    char pixels[64];
    if (stats.pixels < 100000)  // "0.0 megapixels" says nothing
        std::snprintf(pixels, sizeof pixels, "%llu pixels", static_cast<unsigned long long>(stats.pixels));
    else
        std::snprintf(pixels, sizeof pixels, "%.1f megapixels", static_cast<double>(stats.pixels) / 1e6);
    // Only the file name is kept, so "dir/photo.jpg" shows as "photo.jpg". At 12,000,000 pixels
    // the subject reads "photo.jpg, 12.0 megapixels".
    const std::string what =
        images == 1 ? std::filesystem::path(only_one).filename().string() : std::to_string(images) + " images";
    return what + ", " + pixels;
}

}  // namespace qova::plot
