// A band of pixels in memory, as a caller lends it: rows of interleaved
// samples, 8 or 16 bits, 1 to 4 channels (grey, grey and alpha, RGB, RGBA),
// any byte strides between rows, pixels and samples. A file's rows travel
// as 16-bit words whatever the file's depth: 8-bit values in 16-bit storage.
#ifndef QOVA_PIPELINE_PIXELS_H
#define QOVA_PIPELINE_PIXELS_H

#include <cstddef>
#include <cstdint>

namespace qova {

struct Pixels {
    char *data = nullptr;  // row 0, pixel 0, sample 0
    int32_t width = 0;
    int32_t rows = 0;
    int channels = 3;      // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    int depth = 8;         // the values' range: 8 bits (0..255) or 16 (0..65535)
    int sample_bytes = 1;  // storage: 1 (uint8) or 2 (uint16, the machine's byte order)
    std::ptrdiff_t row_stride = 0, pixel_stride = 0, sample_stride = 0;  // bytes

    // Rows of samples packed pixel after pixel; `row_stride` 0 packs the rows too.
    static Pixels packed(void *data, int32_t width, int32_t rows, int channels, int depth, int sample_bytes,
                         std::ptrdiff_t row_stride = 0) {
        Pixels p;
        p.data = static_cast<char *>(data);
        p.width = width;
        p.rows = rows;
        p.channels = channels;
        p.depth = depth;
        p.sample_bytes = sample_bytes;
        p.sample_stride = sample_bytes;
        p.pixel_stride = static_cast<std::ptrdiff_t>(channels) * sample_bytes;
        p.row_stride = row_stride != 0 ? row_stride : p.pixel_stride * width;
        return p;
    }
    // A file's rows: 16-bit words, `depth` 8 or 16.
    static Pixels words(uint16_t *data, int32_t width, int32_t rows, int channels, int depth) {
        return packed(data, width, rows, channels, depth, 2);
    }

    bool is_grey() const { return channels <= 2; }
    uint32_t max_value() const { return depth == 16 ? 65535u : 255u; }
    // Whether a row's samples lie one after another.
    bool packed_row() const {
        return sample_stride == sample_bytes && pixel_stride == static_cast<std::ptrdiff_t>(channels) * sample_bytes;
    }
    char *row(int32_t r) const { return data + r * row_stride; }
    // Rows first..first+count-1 of this band.
    Pixels band(int32_t first, int32_t count) const {
        Pixels p = *this;
        p.data = row(first);
        p.rows = count;
        return p;
    }
};

}  // namespace qova

#endif
