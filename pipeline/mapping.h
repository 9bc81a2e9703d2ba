// How pixels are presented to an operator: their samples to its three
// planes and its planes back to samples. One mapping for each thread, which
// may keep what a band's way there leaves for its way back.
#ifndef QOVA_PIPELINE_MAPPING_H
#define QOVA_PIPELINE_MAPPING_H

#include "pixels.h"
#include "planes.h"

namespace qova {

class PlaneMapping {
public:
    virtual ~PlaneMapping() = default;
    // The operator's input planes for the pixels of `in`.
    virtual void to_planes(const Pixels &in, const PlaneRows &planes) = 0;
    // The pixels of `out` (laid out as `in`, or `in` itself) for the
    // operator's output. The band's input pixels and planes are at hand for
    // what the planes do not carry: alpha, the exact samples of pixels the
    // operator left alone.
    virtual void from_planes(const PlaneRows &result, const PlaneRows &in_planes, const Pixels &in,
                             const Pixels &out) = 0;
};

}  // namespace qova

#endif
