// A whole image read from a file or encoded bytes into memory, for callers
// that hold pixels (the Python module): the samples in the file's depth,
// turned upright by the file's EXIF orientation when asked. Written back
// through run_job with a HeldSource (pipeline/held_image.h) as its input.
#ifndef QOVA_FILES_IMAGE_FILE_H
#define QOVA_FILES_IMAGE_FILE_H

#include "codecs/raster.h"
#include "input_file.h"
#include "status/status.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qova::files {

class ImageReading {
public:
    // The file at `path`, or `bytes` when not null (the caller's until
    // read_into returns). `orient`: the pixels turned as the EXIF
    // orientation asks, which then says "normal".
    static Result<std::unique_ptr<ImageReading>> open(const std::filesystem::path &path, const std::string *bytes,
                                                      const codecs::ReadLimits &limits, bool orient);

    // The image as it will be held: its size after turning, its metadata.
    const codecs::RasterInfo &info() const { return info_; }
    // The EXIF orientation the file gave (1..8; 1 when it gave none).
    int orientation() const { return orientation_; }
    // Whether the pixels are turned (an orientation other than 1, asked to).
    bool turned() const { return turn_ > 1; }

    // Decodes every row into `out`: rows of width x channels samples, uint8
    // for 8-bit images and uint16 for 16-bit ones, `row_bytes` apart.
    Status read_into(void *out, std::ptrdiff_t row_bytes);
    // What was wrong with the file but did not stop it being read.
    const std::vector<std::string> &warnings() const { return reader_->warnings(); }

private:
    ImageReading() = default;

    FilePointer file_;
    std::unique_ptr<codecs::RasterReader> reader_;
    codecs::RasterInfo info_;
    int orientation_ = 1;
    int turn_ = 1;  // the orientation the pixels are turned from
};

}  // namespace qova::files

#endif
