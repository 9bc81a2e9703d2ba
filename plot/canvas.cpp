/*
 * Wraps a cairo surface and context so figures can be drawn as SVG, PDF or PNG, with the bytes
 * going to a stdio stream through the static write callback, which gets `this` as its closure.
 * Panels draw through the colour, rectangle, text and line helpers or through the raw context, and
 * finish then completes the file. The axis helpers and percent are built on the same calls.
 */
#include "canvas.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <cmath>
#include <cstdint>

namespace qova::plot {

namespace {
constexpr const char *kFont = "DejaVu Sans";
}

// The negated test sends zero, negatives and NaN to 0, and values of 1 or more go to 1. In
// between, 0.002 takes the linear part and gives 0.02584, while 0.5 takes the power curve and
// gives about 0.7354.
double srgb_encode(double linear) {
    if (!(linear > 0)) return 0;
    if (linear >= 1) return 1;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// SVG and PDF surfaces call write with `this` as drawing goes on, so the Canvas must stay at one
// address. PNG draws into an in-memory RGB24 image that finish encodes.
Canvas::Canvas(PlotFormat format, std::FILE *out, int width, int height) : format_(format), out_(out) {
    switch (format) {
    case PlotFormat::Svg: surface_ = cairo_svg_surface_create_for_stream(write, this, width, height); break;
    case PlotFormat::Pdf: surface_ = cairo_pdf_surface_create_for_stream(write, this, width, height); break;
    case PlotFormat::Png: surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height); break;
    }
    cr_ = cairo_create(surface_);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// A short fwrite sets stream_failed_, so finish can blame the stream rather than cairo.
cairo_status_t Canvas::write(void *closure, const unsigned char *data, unsigned int length) {
    auto *self = static_cast<Canvas *>(closure);
    if (std::fwrite(data, 1, length, self->out_) != length) {
        self->stream_failed_ = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// Drawing errors stick to the context, so the file is completed only if there are none. PNG is
// flushed and encoded to the stream here, while SVG and PDF are finished. A stream failure is
// reported ahead of any cairo status.
Status Canvas::finish() {
    cairo_status_t status = cairo_status(cr_);
    if (status == CAIRO_STATUS_SUCCESS) {
        if (format_ == PlotFormat::Png) {
            cairo_surface_flush(surface_);
            status = cairo_surface_write_to_png_stream(surface_, write, this);
        } else {
            cairo_surface_finish(surface_);
            status = cairo_surface_status(surface_);
        }
    }
    if (stream_failed_) return Status::output("cannot write the plot");
    if (status != CAIRO_STATUS_SUCCESS)
        return Status::output(std::string("cannot draw the plot: ") + cairo_status_to_string(status));
    return Status();
}

void Canvas::colour(const Rgb &c, double alpha) const { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

void Canvas::rectangle(const Box &box, const Rgb &fill) const {
    colour(fill);
    cairo_rectangle(cr_, box.left, box.top, box.width, box.height);
    cairo_fill(cr_);
}

// The advance width sets where the text starts: for a string 120 wide, align 0.5 starts it at x -
// 60 and align 1 at x - 120.
void Canvas::text(double x, double y, const std::string &s, double size, const Rgb &c, double align, bool bold) const {
    cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, s.c_str(), &extents);
    colour(c);
    cairo_move_to(cr_, x - align * extents.x_advance, y);
    cairo_show_text(cr_, s.c_str());
    // show_text leaves a current point behind. Clearing it stops a later line_to with no move_to,
    // such as the first point of a transfer curve, from starting at the text's end.
    cairo_new_path(cr_);
}

void Canvas::vertical_text(double x, double y, const std::string &s, double size, const Rgb &c) const {
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_rotate(cr_, -M_PI / 2);
    text(0, 0, s, size, c, 0.5);
    cairo_restore(cr_);
}

void Canvas::line(double x0, double y0, double x1, double y1, const Rgb &c, double width, bool dashed) const {
    colour(c);
    cairo_set_line_width(cr_, width);
    const double dash[] = {6, 4};
    // The two entries give 6 on and 4 off, and zero entries draw solid. The dash is reset after
    // the stroke so that later strokes are solid.
    cairo_set_dash(cr_, dash, dashed ? 2 : 0, 0);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
    cairo_set_dash(cr_, nullptr, 0, 0);
}

void x_axis(const Canvas &c, const Box &box, double from, double to, int count, const char *format,
            const std::string &label) {
    for (int i = 0; i <= count; ++i) {
        // Tick i sits at fraction i/count of both the range and the width. For example, 0 to 360
        // in 6 steps over 600 points puts 120 at 200 points in from the left.
        const double value = from + (to - from) * i / count;
        const double x = box.left + box.width * i / count;
        c.line(x, box.top, x, box.bottom(), palette::kGrid, 1);
        char number[32];
        std::snprintf(number, sizeof number, format, value);
        c.text(x, box.bottom() + 18, number, 13, palette::kMuted, 0.5);
    }
    if (!label.empty()) c.text(box.left + box.width / 2, box.bottom() + 40, label, 15, palette::kText, 0.5);
}

void y_axis(const Canvas &c, const Box &box, double from, double to, int count, const char *format,
            const std::string &label) {
    for (int i = 0; count > 0 && i <= count; ++i) {
        const double value = from + (to - from) * i / count;
        const double y = box.bottom() - box.height * i / count;
        c.line(box.left, y, box.right(), y, palette::kGrid, 1);
        char number[32];
        std::snprintf(number, sizeof number, format, value);
        c.text(box.left - 8, y + 5, number, 13, palette::kMuted, 1);
    }
    if (!label.empty()) c.vertical_text(box.left - 52, box.top + box.height / 2, label, 15, palette::kText);
}

// A whole of 0 gives "0%". A nonzero part under 0.1%, such as 1 of 5000, gives "<0.1%" instead of
// "0.0%".
std::string percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "0%";
    const double share = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (part > 0 && share < 0.1) return "<0.1%";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", share);
    return text;
}

}  // namespace qova::plot
