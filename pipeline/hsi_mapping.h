// RGB to a hue-saturation image and back, through the band filter's HSI
// conversion: hue in tenths of a degree (0..3600) in plane 1, saturation 0..999
// in plane 2, R+G+B in plane 0. What the quantisation drops is kept per pixel
// and put back, so a pixel whose planes come back unchanged gets its exact
// input samples, and changed pixels keep their sub-step detail.
//
// The mapping is the pipeline's, not an operator's, so it may approximate: hues
// come from a series and are computed exactly only where the series could
// round to another tenth, and the way back uses series cosines, or no
// trigonometry at all where only the saturation changed. The planes equal the
// exact computation's; a changed pixel lands within one level of it.
//
// For an operator that neither reads the hue nor changes it (the saturation
// operator), the mapping can leave the hue out: plane 1 then holds 0, and
// the way back is the same as with the hue.
#ifndef QOVA_PIPELINE_HSI_MAPPING_H
#define QOVA_PIPELINE_HSI_MAPPING_H

#include "mapping.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qova::pipeline {

// One pixel on the hue-saturation planes, and what quantising dropped.
struct HsiPixel {
    int32_t hue, sat, sum;
    float hue_rest;    // the hue in degrees minus hue / 10
    float saturation;  // 0..1
};

// The exact computation in double precision, to be matched.
HsiPixel exact_hsi(int32_t r, int32_t g, int32_t b);
// A changed pixel's samples (0..max) the exact way: `hue`, `sat` and `sum` as
// the operator left them, `before` as exact_hsi gave it.
std::array<uint16_t, 3> exact_rgb(int32_t hue, int32_t sat, int32_t sum, const HsiPixel &before, uint32_t max);

// The vector instruction set the mapping's kernels run on in this process,
// by Highway's name for it ("AVX3", "AVX2", "NEON", "SVE2", "SCALAR" ...).
const char *kernel_target();

class HsiMapping final : public PlaneMapping {
public:
    enum class Hue { Computed, LeftOut };
    explicit HsiMapping(Hue hue = Hue::Computed) : hue_(hue) {}

    void to_planes(const Pixels &in, const PlaneRows &planes) override;
    void from_planes(const PlaneRows &result, const PlaneRows &in_planes, const Pixels &in, const Pixels &out) override;

private:
    template <class Sample>
    void split_rows(const Pixels &in, const PlaneRows &planes);
    template <class Sample>
    void merge_rows(const PlaneRows &result, const PlaneRows &in_planes, const Pixels &in, const Pixels &out);

    Hue hue_;
    // By pixel of the band: its samples split into planes (the way back
    // finds them split if it is given the pixels that were split; a band of
    // more than kKeptSplitPixels keeps one row only), and what quantising
    // dropped.
    static constexpr std::size_t kKeptSplitPixels = std::size_t{1} << 16;
    std::vector<int32_t> red_, green_, blue_;
    const char *split_from_ = nullptr;
    std::vector<float> hue_rest_, saturation_;
    std::vector<uint16_t> r16_, g16_, b16_;  // a row's results before they go into its pixels
    std::vector<uint8_t> in8_, out8_;        // rows gathered from, and scattered into, strided pixels
    std::vector<uint16_t> in16_, out16_;
    std::vector<uint8_t> &in_scratch(const uint8_t *) { return in8_; }
    std::vector<uint16_t> &in_scratch(const uint16_t *) { return in16_; }
    std::vector<uint8_t> &out_scratch(const uint8_t *) { return out8_; }
    std::vector<uint16_t> &out_scratch(const uint16_t *) { return out16_; }
};

}  // namespace qova::pipeline

#endif
