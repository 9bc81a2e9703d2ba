// 8-bit RGB and RGBA rows split into planes and merged back on WebAssembly.
// RGB, 16 pixels at a time: each plane's bytes gathered from (or spread
// over) three vectors by two byte shuffles; Highway's own interleaving of
// the 8 pixels of its half vectors compiles there to a store a byte, several
// times slower. RGBA (a canvas's ImageData), 4 pixels a vector: each sample
// is a byte of a 32-bit lane, masked and shifted. Included by hsi_rows.cpp
// on that target only.
#if defined(QOVA_PIPELINE_DETAIL_WASM_RGB8_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QOVA_PIPELINE_DETAIL_WASM_RGB8_INL_H
#undef QOVA_PIPELINE_DETAIL_WASM_RGB8_INL_H
#else
#define QOVA_PIPELINE_DETAIL_WASM_RGB8_INL_H
#endif

#include <hwy/highway.h>

#if HWY_TARGET == HWY_WASM
#include <wasm_simd128.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace qova::pipeline::rows {
namespace HWY_NAMESPACE {

// The 16 bytes of v as int32 lanes at `to`.
HWY_INLINE void StoreWidened(v128_t v, int32_t *to) {
    const v128_t low = wasm_u16x8_extend_low_u8x16(v), high = wasm_u16x8_extend_high_u8x16(v);
    wasm_v128_store(to, wasm_u32x4_extend_low_u16x8(low));
    wasm_v128_store(to + 4, wasm_u32x4_extend_high_u16x8(low));
    wasm_v128_store(to + 8, wasm_u32x4_extend_low_u16x8(high));
    wasm_v128_store(to + 12, wasm_u32x4_extend_high_u16x8(high));
}

// The pixels of whole groups of 16 as int32 planes; returns how many.
HWY_INLINE std::size_t SplitRgb8(const uint8_t *src, std::size_t width, int32_t *red, int32_t *green, int32_t *blue) {
    std::size_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const uint8_t *p = src + 3 * c;
        const v128_t a = wasm_v128_load(p), b = wasm_v128_load(p + 16), d = wasm_v128_load(p + 32);
        // Each plane's first 11 (or 10) bytes from a and b, the rest from d.
        const v128_t r =
            wasm_i8x16_shuffle(wasm_i8x16_shuffle(a, b, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0), d, 0, 1,
                               2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
        const v128_t g =
            wasm_i8x16_shuffle(wasm_i8x16_shuffle(a, b, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0), d, 0,
                               1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30);
        const v128_t bl =
            wasm_i8x16_shuffle(wasm_i8x16_shuffle(a, b, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0), d, 0, 1,
                               2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31);
        StoreWidened(r, red + c);
        StoreWidened(g, green + c);
        StoreWidened(bl, blue + c);
    }
    return c;
}

// 16 results of at most 255 as bytes.
HWY_INLINE v128_t Bytes(const uint16_t *results) {
    return wasm_u8x16_narrow_i16x8(wasm_v128_load(results), wasm_v128_load(results + 8));
}

// The results of whole groups of 16 pixels as interleaved bytes; returns how many.
HWY_INLINE std::size_t MergeRgb8(const uint16_t *r16, const uint16_t *g16, const uint16_t *b16, std::size_t width,
                                 uint8_t *dst) {
    std::size_t c = 0;
    for (; c + 16 <= width; c += 16) {
        const v128_t r = Bytes(r16 + c), g = Bytes(g16 + c), b = Bytes(b16 + c);
        uint8_t *p = dst + 3 * c;
        // Red and green to their places, then blue.
        wasm_v128_store(
            p, wasm_i8x16_shuffle(wasm_i8x16_shuffle(r, g, 0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5), b, 0,
                                  1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15));
        wasm_v128_store(
            p + 16, wasm_i8x16_shuffle(wasm_i8x16_shuffle(r, g, 21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26),
                                       b, 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15));
        wasm_v128_store(p + 32, wasm_i8x16_shuffle(
                                    wasm_i8x16_shuffle(r, g, 0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0),
                                    b, 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31));
    }
    return c;
}

// The pixels of whole groups of 4 RGBA pixels as int32 planes; returns how many.
HWY_INLINE std::size_t SplitRgba8(const uint8_t *src, std::size_t width, int32_t *red, int32_t *green, int32_t *blue) {
    const v128_t low = wasm_i32x4_splat(0xFF);
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const v128_t v = wasm_v128_load(src + 4 * c);
        wasm_v128_store(red + c, wasm_v128_and(v, low));
        wasm_v128_store(green + c, wasm_v128_and(wasm_u32x4_shr(v, 8), low));
        wasm_v128_store(blue + c, wasm_v128_and(wasm_u32x4_shr(v, 16), low));
    }
    return c;
}

// The results of whole groups of 4 RGBA pixels as bytes, alpha from `src`; returns how many.
HWY_INLINE std::size_t MergeRgba8(const uint16_t *r16, const uint16_t *g16, const uint16_t *b16, const uint8_t *src,
                                  std::size_t width, uint8_t *dst) {
    const v128_t alpha = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const v128_t r = wasm_u32x4_load16x4(r16 + c);
        const v128_t g = wasm_i32x4_shl(wasm_u32x4_load16x4(g16 + c), 8);
        const v128_t b = wasm_i32x4_shl(wasm_u32x4_load16x4(b16 + c), 16);
        const v128_t a = wasm_v128_and(wasm_v128_load(src + 4 * c), alpha);
        wasm_v128_store(dst + 4 * c, wasm_v128_or(wasm_v128_or(r, g), wasm_v128_or(b, a)));
    }
    return c;
}

}  // namespace HWY_NAMESPACE
}  // namespace qova::pipeline::rows
HWY_AFTER_NAMESPACE();

#endif
#endif
