// How the band filter sees pixels: RGB at 16-bit scale (8-bit samples x 257),
// so that its whole-number X+Y+Z keeps dark pixels' chromaticity; by default
// decoded from the sRGB curve to linear light and encoded back, rounding to
// the pixels' depth. Pixels in another colour encoding go through `colours`
// to sRGB primaries instead, unclipped: the filter's samples are 32-bit, so
// colours outside sRGB reach it as values below 0 or above full scale. A
// pixel of weight 1 keeps its own samples.
#ifndef QOVA_PIPELINE_LINEAR_LIGHT_H
#define QOVA_PIPELINE_LINEAR_LIGHT_H

#include "colour/conversion.h"
#include "mapping.h"

#include <memory>
#include <utility>
#include <vector>

namespace qova::pipeline {

class ColourMapping final : public PlaneMapping {
public:
    ColourMapping(bool linear, std::shared_ptr<const colour::Conversion> colours)
        : linear_(linear), colours_(std::move(colours)) {}
    void to_planes(const Pixels &in, const PlaneRows &planes) override;
    void from_planes(const PlaneRows &result, const PlaneRows &in_planes, const Pixels &in, const Pixels &out) override;

private:
    template <class Sample>
    void encoded_to_planes(const Pixels &in, const PlaneRows &planes);
    template <class Sample>
    void encoded_from_planes(const PlaneRows &result, const PlaneRows &given, const Pixels &in, const Pixels &out);
    void converted_to_planes(const Pixels &in, const PlaneRows &planes);
    template <class Sample>
    void converted_from_planes(const PlaneRows &result, const PlaneRows &given, const Pixels &in, const Pixels &out);

    bool linear_;
    std::shared_ptr<const colour::Conversion> colours_;
    std::vector<float> rgb_;         // one row through colours_
    std::vector<uint16_t> samples_;  // and back
    std::vector<uint8_t> in8_, out8_;
    std::vector<uint16_t> in16_, out16_;
    std::vector<uint8_t> &in_scratch(const uint8_t *) { return in8_; }
    std::vector<uint16_t> &in_scratch(const uint16_t *) { return in16_; }
    std::vector<uint8_t> &out_scratch(const uint8_t *) { return out8_; }
    std::vector<uint16_t> &out_scratch(const uint16_t *) { return out16_; }
};

}  // namespace qova::pipeline

#endif
