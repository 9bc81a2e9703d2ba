// An image the caller holds in memory (an array of samples and what its file
// said), read as a file is read: the writers take it band by band, as they
// take any input.
#ifndef QOVA_PIPELINE_HELD_IMAGE_H
#define QOVA_PIPELINE_HELD_IMAGE_H

#include "pixels.h"
#include "run_image.h"

#include <memory>

namespace qova::pipeline {

class HeldSource final : public ImageSource {
public:
    // `pixels`, every row of the image, stay the caller's while the source
    // is read. `info` gives the metadata and what the image came from; its
    // size, channels and depth are taken from `pixels`.
    HeldSource(const Pixels &pixels, codecs::RasterInfo info);
    Result<std::unique_ptr<codecs::RasterReader>> open() override;

private:
    Pixels pixels_;
    codecs::RasterInfo info_;
};

}  // namespace qova::pipeline

#endif
