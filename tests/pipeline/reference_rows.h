// The HSI mapping's row kernels one pixel at a time in plain scalar code: the
// results every compiled vector target must give, bit for bit. The series
// come from fast_trig.h, the exact hue from hsi_mapping.h; everything else is
// written out here, each operation in the order that defines it.
#ifndef QOVA_TESTS_PIPELINE_REFERENCE_ROWS_H
#define QOVA_TESTS_PIPELINE_REFERENCE_ROWS_H

#include "pipeline/detail/hsi_rows.h"
#include "pipeline/hsi_mapping.h"
#include "qova_conversions.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace reference {

namespace rows = qova::pipeline::rows;
namespace fast = qova::pipeline::fast;

// Half away from zero, for 0 <= x < 2^31.
inline int32_t rounded(double x, double *fraction) {
    // Truncation toward zero equals floor here because x is not negative. The fraction is handed
    // back so the caller can spot near-ties. Example: 2.5 gives whole 2, fraction 0.5, result 3;
    // 2.49 gives 2.
    const int32_t whole = static_cast<int32_t>(x);
    *fraction = x - whole;
    return whole + (*fraction >= 0.5 ? 1 : 0);
}

// NaN and below 0 to 0, above the top to it, then rounded.
inline int32_t level(double v, double top) {
    // NaN fails `v > 0` and so falls to 0. With top 255, -3 gives 0, 300.2 gives 255, and 12.4
    // gives 12.
    const double clamped = v > 0 ? (v < top ? v : top) : 0.0;
    return static_cast<int32_t>(clamped + 0.5);
}

// Fills, for each pixel, the sum, the saturation as a level from 0 to 999, the saturation as a
// float, and the hue in tenths of a degree plus its remainder. Returns how many hues were decided
// by the exact path.
inline std::size_t forward(std::size_t n, bool with_hue, const rows::ForwardArrays &a) {
    std::size_t settled = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const int32_t R = a.red[c], G = a.green[c], B = a.blue[c];
        const double S = rows::unit(qova::saturation(R, G, B));
        double fraction = 0;
        a.sum[c] = R + G + B;
        // Example: S 0.5 gives 499.5, which rounds to 500.
        a.sat[c] = rounded(S * 999, &fraction);
        a.saturation[c] = static_cast<float>(S);
        // Hue fields are zeroed first, so a pass without hue still leaves them defined.
        a.hue[c] = 0;
        a.rest[c] = 0;
        if (!with_hue) continue;
        const double across = 2.0 * R - G - B, up = rows::kSqrt3 * (G - B);
        const bool coloured = 1000 * S > 0;
        // A grey pixel, with S 0, gets hue 0 instead of an angle of a zero vector.
        const double H = coloured ? fast::angle(across, up) * rows::kDegreesPerRadian : 0.0;
        a.hue[c] = rounded(H * 10, &fraction);
        // `rest` keeps the part of the angle lost to tenths. Example: H 30.04 stores 300 and rest
        // 0.04.
        a.rest[c] = static_cast<float>(H - a.hue[c] / 10.0);
        // When the tenths fall within kTieMargin of a half, the series angle could round either
        // way. exact_hsi then decides the hue, and the pixel is counted as settled.
        if (coloured && std::fabs(fraction - 0.5) < rows::kTieMargin) {
            const qova::pipeline::HsiPixel exact = qova::pipeline::exact_hsi(R, G, B);
            a.hue[c] = exact.hue;
            a.rest[c] = exact.hue_rest;
            ++settled;
        }
    }
    return settled;
}

inline void backward(std::size_t n, bool with_hue, uint32_t max, const rows::BackwardArrays &a) {
    const double top = max;
    for (std::size_t c = 0; c < n; ++c) {
        const int32_t R = a.red[c], G = a.green[c], B = a.blue[c];
        const bool same_hue = a.hue[c] == a.hue0[c] && a.sum[c] == a.sum0[c];
        // A pixel whose hue, sum and level are all unchanged is copied back exactly, with no
        // round-trip error.
        if (same_hue && a.sat[c] == a.sat0[c]) {
            a.r16[c] = static_cast<uint16_t>(R);
            a.g16[c] = static_cast<uint16_t>(G);
            a.b16[c] = static_cast<uint16_t>(B);
            continue;
        }
        const bool had = a.sat0[c] > 0;
        // The new level is scaled against the old one; from grey, the level over 999 is used
        // directly. Example: sat0 500, sat 250, saturation 0.5 gives 0.25, which is then clamped
        // to 0..1.
        const double ratio = a.sat[c] / (had ? static_cast<double>(a.sat0[c]) : 999.0);
        const double S = std::min(std::max(had ? a.saturation[c] * ratio : ratio, 0.0), 1.0);
        const double total = a.sum[c];
        double r = 0, g = 0, b = 0;
        // Example: (200, 120, 40) has mean 120; with factor 0.5 it becomes (160, 120, 80).
        if (same_hue && had) {  // the saturation alone: samples move from the mean
            const double mean = total / 3.0;
            const double factor = S / (a.saturation[c] > 0 ? a.saturation[c] : 1.0f);
            r = mean + (R - mean) * factor;
            g = mean + (G - mean) * factor;
            b = mean + (B - mean) * factor;
        } else {
            int32_t hue = a.hue[c];
            float rest = a.rest[c];
            // Without the hue pass, the hue fields hold 0, so the hue comes from rows::turned_hue
            // instead.
            if (!with_hue) hue = rows::turned_hue(a.hue[c], a.hue0[c], R, G, B, &rest);
            double H = hue / 10.0 + rest;
            // Wraps H into 0..360; an H of exactly 0 is then treated as 360, which falls in sector
            // 2 with h 120.
            H = H >= 360 ? H - 360 : H < 0 ? H + 360 : H;
            H = H == 0 ? 360 : H;
            // Each boundary belongs to the lower sector. Example: H 130 is sector 1 with h 10.
            const int sector = H <= 120 ? 0 : H <= 240 ? 1 : 2;
            const double h = H - 120 * sector;
            const double cos_h = fast::cosine(h * qova::kPi / 180);
            const double cos_60_minus_h = fast::cosine((60 - h) * qova::kPi / 180);
            const double trailing = (1 - S) / 3;
            const double leading = (1 + S * cos_h / cos_60_minus_h) / 3;
            const double lead = leading * total, trail = trailing * total;
            // The third share is whatever remains, so the three components always add up to the
            // sum. At S 0 all three equal a third of the sum.
            const double third = (1 - (leading + trailing)) * total;
            // The roles rotate by sector. In sector 0, red leads and blue trails; in sector 1,
            // green leads and red trails; in sector 2, blue leads and green trails.
            r = sector == 0 ? lead : sector == 1 ? trail : third;
            g = sector == 0 ? third : sector == 1 ? lead : trail;
            b = sector == 0 ? trail : sector == 1 ? third : lead;
        }
        // Results are clamped to 0..max and rounded.
        a.r16[c] = static_cast<uint16_t>(level(r, top));
        a.g16[c] = static_cast<uint16_t>(level(g, top));
        a.b16[c] = static_cast<uint16_t>(level(b, top));
    }
}

}  // namespace reference

#endif
