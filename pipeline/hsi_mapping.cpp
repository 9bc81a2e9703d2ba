/*
 * Moves RGB bands to three planes (sum, hue, saturation) through the chosen vector kernels and
 * back again. split_rows records what quantising drops from each pixel; merge_rows reads those
 * records for the same band to rebuild samples. exact_hsi and exact_rgb give the double-precision
 * results that the kernels are checked against.
 */
#include "hsi_mapping.h"

#include "detail/hsi_rows.h"
#include "detail/pixel_io.h"
#include "detail/row_access.h"
#include "qova_conversions.hpp"

#include <algorithm>
#include <cmath>

namespace qova::pipeline {

using rows::unit;

namespace {

// The saturation the operator's result stands for: the exact one scaled by
// what the operator did to its quantised value.
inline double new_saturation(int32_t sat, int32_t sat0, double saturation) {
    // With a quantised input saturation, the exact one is scaled by the operator's ratio: 0.4004
    // with sat0 400 moved to 200 gives 0.2002. With none, sat / 999 is used.
    return unit(sat0 > 0 ? saturation * (static_cast<double>(sat) / sat0) : sat / 999.0);
}

}  // namespace

HsiPixel exact_hsi(int32_t r, int32_t g, int32_t b) {
    const qova::Hsi hsi = qova::rgb_to_hsi(r, g, b);
    // A non-finite hue counts as 0.
    const double H = std::isfinite(hsi.H) ? hsi.H : 0.0;
    const double S = unit(hsi.S);
    HsiPixel p;
    // For H = 123.456 this gives hue 1235 and hue_rest -0.044, so hue / 10 + hue_rest gives H
    // back.
    p.hue = static_cast<int32_t>(std::lround(H * 10));
    p.sat = static_cast<int32_t>(std::lround(S * 999));
    p.sum = r + g + b;
    p.hue_rest = static_cast<float>(H - p.hue / 10.0);
    p.saturation = static_cast<float>(S);
    return p;
}

std::array<uint16_t, 3> exact_rgb(int32_t hue, int32_t sat, int32_t sum, const HsiPixel &before, uint32_t max) {
    // fmod can be negative, so 360 is added to bring H into [0, 360).
    double H = std::fmod(hue / 10.0 + before.hue_rest, 360.0);
    if (H < 0) H += 360.0;
    const qova::Fractions f = qova::hsi_to_fractions(H, new_saturation(sat, before.sat, before.saturation));
    const double intensity3 = sum;
    return {round_to(f.r * intensity3, max), round_to(f.g * intensity3, max), round_to(f.b * intensity3, max)};
}

template <class Sample>
void HsiMapping::split_rows(const Pixels &in, const PlaneRows &planes) {
    const std::size_t width = static_cast<std::size_t>(in.width);
    const std::size_t pixels = static_cast<std::size_t>(in.rows) * width;
    // A small band keeps its split samples for the way back; a large one
    // splits each row again there rather than hold them.
    const bool keep = pixels <= kKeptSplitPixels;
    // The split samples fill the whole band, or one reused row. hue_rest_ and saturation_ always
    // cover every pixel, because merge_rows needs them.
    for (std::vector<int32_t> *v : {&red_, &green_, &blue_}) v->resize(keep ? pixels : width);
    hue_rest_.resize(pixels);
    saturation_.resize(pixels);
    split_from_ = keep ? in.data : nullptr;
    const rows::Kernels &kernels = rows::chosen_kernels();
    // The null pointer's type only picks the scratch of this sample width.
    std::vector<Sample> &gathered = in_scratch(static_cast<const Sample *>(nullptr));
    for (int r = 0; r < in.rows; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * width, split_at = keep ? at : 0;
        int32_t *red = red_.data() + split_at, *green = green_.data() + split_at, *blue = blue_.data() + split_at;
        const Sample *row = read_row(in, r, gathered);
        kernels.split_of(row)(row, width, in.channels, red, green, blue);
        kernels.forward(width, hue_ == Hue::Computed,
                        rows::ForwardArrays{red, green, blue, planes.row(0, r), planes.row(1, r), planes.row(2, r),
                                            hue_rest_.data() + at, saturation_.data() + at});
    }
}

template <class Sample>
void HsiMapping::merge_rows(const PlaneRows &result, const PlaneRows &in_planes, const Pixels &in, const Pixels &out) {
    const std::size_t width = static_cast<std::size_t>(result.width);
    for (std::vector<uint16_t> *v : {&r16_, &g16_, &b16_}) v->resize(width);
    const rows::Kernels &kernels = rows::chosen_kernels();
    // Split samples are reused only for the same data at the same band size. Otherwise red_
    // shrinks to one row and split_from_ is cleared, so old samples can never be taken.
    const bool split =
        split_from_ != nullptr && in.data == split_from_ && red_.size() == static_cast<std::size_t>(in.rows) * width;
    if (!split) {
        for (std::vector<int32_t> *v : {&red_, &green_, &blue_}) v->resize(width);
        split_from_ = nullptr;
    }
    std::vector<Sample> &gathered = in_scratch(static_cast<const Sample *>(nullptr));
    std::vector<Sample> &scattered = out_scratch(static_cast<const Sample *>(nullptr));
    for (int r = 0; r < result.rows; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * width, split_at = split ? at : 0;
        int32_t *red = red_.data() + split_at, *green = green_.data() + split_at, *blue = blue_.data() + split_at;
        const Sample *row = read_row(in, r, gathered);
        // Without kept samples, each row is split again before the way back.
        if (!split) kernels.split_of(row)(row, width, in.channels, red, green, blue);
        kernels.backward(
            width, hue_ == Hue::Computed, in.max_value(),
            rows::BackwardArrays{red, green, blue, result.row(0, r), result.row(1, r), result.row(2, r),
                                 in_planes.row(0, r), in_planes.row(1, r), in_planes.row(2, r), hue_rest_.data() + at,
                                 saturation_.data() + at, r16_.data(), g16_.data(), b16_.data()});
        Sample *target = row_target(out, r, scattered);
        // The input row is passed too, so its channels beyond RGB can go to the target.
        kernels.merge_of(row)(r16_.data(), g16_.data(), b16_.data(), row, width, in.channels, target);
        put_row(out, r, target);
    }
}

void HsiMapping::to_planes(const Pixels &in, const PlaneRows &planes) {
    // Dispatches on the input's sample width to the 8- or 16-bit instance.
    with_sample_type(in, [&](auto sample) { split_rows<SampleOf<decltype(sample)>>(in, planes); });
}

void HsiMapping::from_planes(const PlaneRows &result, const PlaneRows &in_planes, const Pixels &in, const Pixels &out) {
    with_sample_type(in, [&](auto sample) { merge_rows<SampleOf<decltype(sample)>>(result, in_planes, in, out); });
}

}  // namespace qova::pipeline
