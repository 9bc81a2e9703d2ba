// The sample photo scaled bilinearly to benchmark sizes, a row at a time.
#ifndef QOVA_BENCH_UPSCALE_H
#define QOVA_BENCH_UPSCALE_H

#include "codecs/raster.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace codecs = qova::codecs;

// Holds one decoded image; load must succeed before at or scaled_row is called, since both index
// samples by info's width, height and channels.
struct SourcePhoto {
    codecs::RasterInfo info;
    std::vector<uint16_t> samples;  // interleaved, as decoded

    bool load(const std::string &path, std::string *error) {
        const qova::Status status = codecs::read_image_file(path, &info, &samples);
        if (!status.ok()) *error = status.message();
        return status.ok();
    }

    // Reads channel k of pixel (x, y); with fewer than 3 channels every k reads channel 0, so a
    // grey photo comes out with equal red, green and blue.
    double at(int32_t x, int32_t y, int k) const {
        return samples[(static_cast<std::size_t>(y) * info.width + x) * info.channels + (info.channels >= 3 ? k : 0)];
    }

    // Row y of the photo scaled to width x height, as RGB at the source's depth times `scale`.
    void scaled_row(int32_t y, int32_t width, int32_t height, double scale, uint16_t *rgb) const {
        // Maps output pixel centres onto source pixel centres: a 500-row source scaled to 1000
        // rows gives sy = 0.5 * 500 / 1000 - 0.5 = -0.25 for y = 0, so y0 = 0 and fy = 0, and the
        // first row is copied unblended.
        const double sy = (y + 0.5) * info.height / height - 0.5;
        const int32_t y0 = std::clamp(static_cast<int32_t>(sy), 0, info.height - 1),
                      y1 = std::min(info.height - 1, y0 + 1);
        // Clamping the weight to 0..1 keeps edge rows from extrapolating past the photo; y1 is
        // likewise held to the last row.
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int32_t x = 0; x < width; ++x) {
            const double sx = (x + 0.5) * info.width / width - 0.5;
            const int32_t x0 = std::clamp(static_cast<int32_t>(sx), 0, info.width - 1),
                          x1 = std::min(info.width - 1, x0 + 1);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            for (int k = 0; k < 3; ++k) {
                const double top = at(x0, y0, k) * (1 - fx) + at(x1, y0, k) * fx;
                const double bottom = at(x0, y1, k) * (1 - fx) + at(x1, y1, k) * fx;
                // Adding 0.5 rounds to the nearest integer; with scale 257 an 8-bit 255 becomes
                // 65535, the 16-bit maximum.
                rgb[static_cast<std::size_t>(x) * 3 + k] =
                    static_cast<uint16_t>((top * (1 - fy) + bottom * fy) * scale + 0.5);
            }
        }
    }
};

#endif
