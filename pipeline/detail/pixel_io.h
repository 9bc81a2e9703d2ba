// Results rounded to samples, shared by the mappings.
#ifndef QOVA_PIPELINE_DETAIL_PIXEL_IO_H
#define QOVA_PIPELINE_DETAIL_PIXEL_IO_H

#include <cstdint>

namespace qova::pipeline {

inline uint16_t round_to(double v, uint32_t max) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= max) return static_cast<uint16_t>(max);
    return static_cast<uint16_t>(v + 0.5);
}

// The grey sample of an RGB result: the mean of the three, rounded.
inline uint16_t grey_of(uint16_t r, uint16_t g, uint16_t b) {
    return static_cast<uint16_t>((static_cast<uint32_t>(r) + g + b + 1) / 3);
}

}  // namespace qova::pipeline

#endif
