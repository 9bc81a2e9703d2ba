/*
 * Gives an image already held in memory the same reader interface a decoded file has, so the
 * writers can read it band by band. HeldSource checks the held size, channel count and depth when
 * opened. Each open returns a new HeldReader that starts at the first row, so the same held image
 * can be read more than once. The reader widens every sample to a 16-bit word.
 */
#include "held_image.h"

#include <cstring>

namespace qova::pipeline {

namespace {

// The held rows in turn, as the 16-bit words every reader gives.
class HeldReader final : public codecs::RasterReader {
public:
    HeldReader(const Pixels &pixels, const codecs::RasterInfo &info) : pixels_(pixels) { info_ = info; }

    bool decode_rows(int rows, uint16_t *out) override {
        // A request for a negative count, or for more rows than are left, fails with next_
        // unchanged, so no part of the band is read.
        if (rows < 0 || rows > pixels_.rows - next_) {
            error_ = "read past the last row";
            return false;
        }
        // Each row gives width × channels words, and out moves on by that many per row; 3 RGB
        // pixels make 9 words.
        const auto samples = static_cast<std::size_t>(pixels_.width) * static_cast<std::size_t>(pixels_.channels);
        for (int r = 0; r < rows; ++r, ++next_, out += samples) {
            const char *row = pixels_.row(next_);
            // Only 16-bit samples in a packed row can be copied as they are; any other layout is
            // read one sample at a time through its strides.
            if (pixels_.sample_bytes == 2 && pixels_.packed_row()) {
                std::memcpy(out, row, samples * sizeof(uint16_t));
                continue;
            }
            uint16_t *to = out;
            for (int32_t x = 0; x < pixels_.width; ++x) {
                const char *pixel = row + x * pixels_.pixel_stride;
                for (int c = 0; c < pixels_.channels; ++c) {
                    const char *sample = pixel + c * pixels_.sample_stride;
                    if (pixels_.sample_bytes == 1) {
                        *to++ = static_cast<uint8_t>(*sample);
                    } else {
                        uint16_t v = 0;
                        // memcpy reads a 16-bit sample at any alignment.
                        std::memcpy(&v, sample, sizeof v);
                        *to++ = v;
                    }
                }
            }
        }
        return true;
    }

private:
    Pixels pixels_;
    int32_t next_ = 0;
};

}  // namespace

HeldSource::HeldSource(const Pixels &pixels, codecs::RasterInfo info) : pixels_(pixels), info_(std::move(info)) {
    // The size, channels and depth come from the pixels, whatever `info` said, and the coded bits
    // and palette are cleared.
    info_.width = pixels.width;
    info_.height = pixels.rows;
    info_.channels = pixels.channels;
    info_.bit_depth = pixels.depth;
    info_.coded_bits = 0;
    info_.palette.clear();
}

Result<std::unique_ptr<codecs::RasterReader>> HeldSource::open() {
    if (pixels_.width <= 0 || pixels_.rows <= 0) return Status::bad_argument("an image needs at least one pixel");
    if (pixels_.channels < 1 || pixels_.channels > 4)
        return Status::bad_argument("an image has 1 to 4 channels (grey, grey and alpha, RGB, RGBA)");
    if (pixels_.depth != 8 && pixels_.depth != 16) return Status::bad_argument("an image has 8 or 16 bits");
    return std::unique_ptr<codecs::RasterReader>(std::make_unique<HeldReader>(pixels_, info_));
}

}  // namespace qova::pipeline
