// The HSI mapping's row kernels: a row's split samples to the planes and back.
// One source compiled for each vector instruction set, picked at run time;
// every set gives the same bits.
#ifndef QOVA_PIPELINE_DETAIL_HSI_ROWS_H
#define QOVA_PIPELINE_DETAIL_HSI_ROWS_H

#include "fast_trig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qova::pipeline::rows {

// One row's arrays on the way there, `width` entries each.
struct ForwardArrays {
    const int32_t *red, *green, *blue;  // the samples
    int32_t *sum, *hue, *sat;           // the planes: R + G + B, tenths of a degree, 0..999
    float *rest, *saturation;           // the hue in degrees minus hue / 10; the saturation 0..1

    ForwardArrays at(std::size_t c) const {
        return {red + c, green + c, blue + c, sum + c, hue + c, sat + c, rest + c, saturation + c};
    }
};

// One row's arrays on the way back.
struct BackwardArrays {
    const int32_t *red, *green, *blue;  // the samples the planes came from
    const int32_t *sum, *hue, *sat;     // the planes the operator left
    const int32_t *sum0, *hue0, *sat0;  // the planes it was given
    const float *rest, *saturation;     // as the way there kept them
    uint16_t *r16, *g16, *b16;          // the results at the file's depth

    BackwardArrays at(std::size_t c) const {
        return {red + c,  green + c, blue + c, sum + c,        hue + c, sat + c, sum0 + c,
                hue0 + c, sat0 + c,  rest + c, saturation + c, r16 + c, g16 + c, b16 + c};
    }
};

// `with_hue` false: plane 1 is neither computed (it is 0) nor trusted on the
// way back, which finds a pixel's hue where it needs one. Returns how many
// pixels the exact computation settled (their hue lay too near a tie between
// two tenths for the fast one to decide).
using ForwardRow = std::size_t (*)(std::size_t width, bool with_hue, const ForwardArrays &row);
// `max`: the file's largest sample.
using BackwardRow = void (*)(std::size_t width, bool with_hue, uint32_t max, const BackwardArrays &row);

// A row of `channels` interleaved samples (8 or 16 bits) as three planes,
// and results back into a row of that layout (alpha from `src`, which may be
// `dst`).
template <class Sample>
using SplitRow = void (*)(const Sample *src, std::size_t width, int channels, int32_t *red, int32_t *green,
                          int32_t *blue);
template <class Sample>
using MergeRow = void (*)(const uint16_t *r16, const uint16_t *g16, const uint16_t *b16, const Sample *src,
                          std::size_t width, int channels, Sample *dst);

struct Kernels {
    SplitRow<uint16_t> split;
    SplitRow<uint8_t> split8;
    ForwardRow forward;
    BackwardRow backward;
    MergeRow<uint16_t> merge;
    MergeRow<uint8_t> merge8;

    SplitRow<uint16_t> split_of(const uint16_t *) const { return split; }
    SplitRow<uint8_t> split_of(const uint8_t *) const { return split8; }
    MergeRow<uint16_t> merge_of(const uint16_t *) const { return merge; }
    MergeRow<uint8_t> merge_of(const uint8_t *) const { return merge8; }
};

// The fastest the processor runs, and its instruction set's name.
Kernels chosen_kernels();
const char *target_name();

// Every target compiled in that the processor runs, best first, by name.
struct TargetKernels {
    std::string name;
    Kernels kernels;
};
std::vector<TargetKernels> every_target();

// What the kernels share.

inline constexpr double kDegreesPerRadian = 180 / kPi;
inline constexpr double kSqrt3 = 1.7320508075688772;
// How near a tie between two tenths the series' hue may lie before the
// exact computation decides: far beyond the series' error (6e-8 tenths) and
// the exact computation's own (below 1e-8 tenths).
inline constexpr double kTieMargin = 1e-6;

// What became of a pixel on the way back.
enum : int32_t { kUnchanged, kSaturationOnly, kGeneral };

// Clamped to 0..1, NaN to 0.
inline double unit(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }

// The hue (in tenths) a changed pixel's result stands for where the planes
// carried none: its own exact hue, turned as the operator turned plane 1;
// *rest gets what quantising dropped.
int32_t turned_hue(int32_t hue, int32_t hue0, int32_t r, int32_t g, int32_t b, float *rest);

}  // namespace qova::pipeline::rows

#endif
