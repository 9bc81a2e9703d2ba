#include "linear_light.h"

#include "detail/pixel_io.h"
#include "detail/row_access.h"

#include <algorithm>
#include <cmath>

namespace qova::pipeline {

namespace {

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// An unclipped result in the operator's scale: bounded well inside int32 (a
// colour profile maps 0..1 to a few units at most) and 0 for NaN.
int32_t operator_sample(double v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::floor(std::clamp(v, -1073741824.0, 1073741824.0) + 0.5));
}

// The tables between file samples and the operator's, built once for each
// kind (linear or stored values) and file depth, shared by every run.
struct LinearTables {
    std::vector<uint16_t> to_operator;  // by 16-bit file value
    std::vector<uint16_t> to_file;      // by 16-bit operator value, at the file's depth
};

const LinearTables &linear_tables(bool linear, int depth) {
    const auto make = [](bool lin, uint32_t max) {
        LinearTables t;
        t.to_operator.resize(65536);
        t.to_file.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) {
            const double unit = v / 65535.0;
            t.to_operator[v] = lin ? round_to(srgb_to_linear(unit) * 65535, 65535) : static_cast<uint16_t>(v);
            t.to_file[v] = round_to((lin ? linear_to_srgb(unit) : unit) * max, max);
        }
        return t;
    };
    // Each made on first use only, once whatever the number of threads.
    if (linear && depth == 16) {
        static const LinearTables tables = make(true, 65535);
        return tables;
    }
    if (linear) {
        static const LinearTables tables = make(true, 255);
        return tables;
    }
    if (depth == 16) {
        static const LinearTables tables = make(false, 65535);
        return tables;
    }
    static const LinearTables tables = make(false, 255);
    return tables;
}

// Writes an RGB result into a pixel: grey pixels take the mean; alpha
// comes from the input pixel.
template <class Sample>
void store(Sample *out, const Sample *in, int channels, uint16_t r, uint16_t g, uint16_t b) {
    int k = 0;
    if (channels <= 2) {
        out[k++] = static_cast<Sample>(grey_of(r, g, b));
    } else {
        out[k++] = static_cast<Sample>(r);
        out[k++] = static_cast<Sample>(g);
        out[k++] = static_cast<Sample>(b);
    }
    if (channels == 2 || channels == 4) out[k] = in[k];
}

// Whether the filter gave the pixel weight 1: it then keeps its own samples,
// since the filter's trip through hue, saturation and intensity, and the
// trip to linear light or through a profile and back, need not give every
// 16-bit value back. The filter's weights are 1 or at most 1/2 (1 within half
// its band of the centre, 1/2 up to the band's edge, then less), and the trip
// moves a plane by at most 1, so a weight below 1 moves a plane of
// magnitude m by at least m / 2 - 1. A pixel none of whose planes moved by
// more than 1, one of them at least 8 in magnitude, had weight 1; so had one
// that did not move at all.
bool weight_one(const int32_t *const result[3], const int32_t *const given[3], std::size_t c) {
    int64_t moved = 0, largest = 0;
    for (int k = 0; k < 3; ++k) {
        const int64_t to = result[k][c], from = given[k][c];
        moved = std::max(moved, to > from ? to - from : from - to);
        largest = std::max(largest, from < 0 ? -from : from);
    }
    return moved == 0 || (moved <= 1 && largest >= 8);
}

template <class Sample>
void keep(Sample *out, const Sample *in, int channels) {
    for (int k = 0; k < channels; ++k) out[k] = in[k];
}

}  // namespace

template <class Sample>
void ColourMapping::encoded_to_planes(const Pixels &in, const PlaneRows &planes) {
    const uint16_t *to_operator = linear_tables(linear_, in.depth).to_operator.data();
    const uint32_t scale = in.depth == 16 ? 1 : 257;
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    std::vector<Sample> &gathered = in_scratch(static_cast<const Sample *>(nullptr));
    for (int r = 0; r < in.rows; ++r) {
        const Sample *src = read_row(in, r, gathered);
        int32_t *p[3] = {planes.row(0, r), planes.row(1, r), planes.row(2, r)};
        for (int32_t c = 0; c < in.width; ++c) {
            const Sample *px = src + static_cast<std::size_t>(c) * channels;
            for (int k = 0; k < 3; ++k)
                p[k][c] = to_operator[static_cast<std::size_t>(px[in.is_grey() ? 0 : k]) * scale];
        }
    }
}

template <class Sample>
void ColourMapping::encoded_from_planes(const PlaneRows &result, const PlaneRows &given, const Pixels &in,
                                        const Pixels &out) {
    const uint16_t *to_file = linear_tables(linear_, in.depth).to_file.data();
    const auto file_value = [to_file](int32_t v) { return to_file[static_cast<std::size_t>(std::clamp(v, 0, 65535))]; };
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    std::vector<Sample> &gathered = in_scratch(static_cast<const Sample *>(nullptr));
    std::vector<Sample> &scattered = out_scratch(static_cast<const Sample *>(nullptr));
    for (int r = 0; r < result.rows; ++r) {
        const int32_t *p[3] = {result.row(0, r), result.row(1, r), result.row(2, r)};
        const int32_t *q[3] = {given.row(0, r), given.row(1, r), given.row(2, r)};
        const Sample *src = read_row(in, r, gathered);
        Sample *dst = row_target(out, r, scattered);
        for (int32_t c = 0; c < result.width; ++c) {
            const std::size_t at = static_cast<std::size_t>(c) * channels;
            if (weight_one(p, q, static_cast<std::size_t>(c))) {
                keep(dst + at, src + at, in.channels);
            } else if (in.is_grey()) {
                // Mean in the operator's scale, then one encoding.
                const int64_t mean = (static_cast<int64_t>(p[0][c]) + p[1][c] + p[2][c]) / 3;
                const uint16_t v = file_value(static_cast<int32_t>(mean));
                store(dst + at, src + at, in.channels, v, v, v);
            } else {
                store(dst + at, src + at, in.channels, file_value(p[0][c]), file_value(p[1][c]), file_value(p[2][c]));
            }
        }
        put_row(out, r, dst);
    }
}

void ColourMapping::converted_to_planes(const Pixels &in, const PlaneRows &planes) {
    const std::size_t width = static_cast<std::size_t>(in.width);
    rgb_.resize(width * 3);
    for (int r = 0; r < in.rows; ++r) {
        colours_->to_srgb(words_of_row(in, r, in16_), static_cast<std::size_t>(in.channels), rgb_.data(), width);
        for (int k = 0; k < 3; ++k) {
            int32_t *p = planes.row(k, r);
            for (std::size_t c = 0; c < width; ++c)
                p[c] = operator_sample(rgb_[c * 3 + static_cast<std::size_t>(k)] * 65535.0);
        }
    }
}

template <class Sample>
void ColourMapping::converted_from_planes(const PlaneRows &result, const PlaneRows &given, const Pixels &in,
                                          const Pixels &out) {
    const std::size_t width = static_cast<std::size_t>(result.width), colours = in.is_grey() ? 1 : 3;
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    rgb_.resize(width * 3);
    samples_.resize(width * colours);
    std::vector<Sample> &gathered = in_scratch(static_cast<const Sample *>(nullptr));
    std::vector<Sample> &scattered = out_scratch(static_cast<const Sample *>(nullptr));
    for (int r = 0; r < result.rows; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int32_t *p = result.row(k, r);
            for (std::size_t c = 0; c < width; ++c)
                rgb_[c * 3 + static_cast<std::size_t>(k)] = static_cast<float>(p[c] / 65535.0);
        }
        colours_->from_srgb(rgb_.data(), samples_.data(), width);
        const Sample *src = read_row(in, r, gathered);
        Sample *dst = row_target(out, r, scattered);
        const int32_t *p[3] = {result.row(0, r), result.row(1, r), result.row(2, r)};
        const int32_t *q[3] = {given.row(0, r), given.row(1, r), given.row(2, r)};
        for (std::size_t c = 0; c < width; ++c) {
            if (weight_one(p, q, c)) {
                keep(dst + c * channels, src + c * channels, in.channels);
                continue;
            }
            const uint16_t *v = &samples_[c * colours];
            const bool grey = colours == 1;
            store(dst + c * channels, src + c * channels, in.channels, v[0], v[grey ? 0 : 1], v[grey ? 0 : 2]);
        }
        put_row(out, r, dst);
    }
}

void ColourMapping::to_planes(const Pixels &in, const PlaneRows &planes) {
    if (colours_) return converted_to_planes(in, planes);
    with_sample_type(in, [&](auto sample) { encoded_to_planes<SampleOf<decltype(sample)>>(in, planes); });
}

void ColourMapping::from_planes(const PlaneRows &result, const PlaneRows &given, const Pixels &in, const Pixels &out) {
    with_sample_type(in, [&](auto sample) {
        if (colours_)
            converted_from_planes<SampleOf<decltype(sample)>>(result, given, in, out);
        else
            encoded_from_planes<SampleOf<decltype(sample)>>(result, given, in, out);
    });
}

}  // namespace qova::pipeline
