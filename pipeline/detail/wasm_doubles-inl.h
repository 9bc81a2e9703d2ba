// Highway 1.0's WebAssembly target keeps doubles in its vectors but offers
// few operations on them. These are the ones the kernels use, each one
// SIMD128 instruction, written as Highway writes the float ones: Min and Max
// take the second operand when the lanes compare equal or unordered, as x86's
// minpd and maxpd do. Included by vector_groups-inl.h on that target only.
#if defined(QOVA_PIPELINE_DETAIL_WASM_DOUBLES_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QOVA_PIPELINE_DETAIL_WASM_DOUBLES_INL_H
#undef QOVA_PIPELINE_DETAIL_WASM_DOUBLES_INL_H
#else
#define QOVA_PIPELINE_DETAIL_WASM_DOUBLES_INL_H
#endif

#include <hwy/highway.h>

#if HWY_TARGET == HWY_WASM && !HWY_HAVE_FLOAT64
#include <wasm_simd128.h>

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace hwy {
namespace HWY_NAMESPACE {

template <std::size_t N>
using VecD = Vec128<double, N>;
template <std::size_t N>
using MaskD = Mask128<double, N>;

template <std::size_t N>
HWY_API VecD<N> Set(Simd<double, N, 0> /* tag */, double t) {
    return VecD<N>{wasm_f64x2_splat(t)};
}

template <std::size_t N>
HWY_API VecD<N> operator+(VecD<N> a, VecD<N> b) {
    return VecD<N>{wasm_f64x2_add(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API VecD<N> operator-(VecD<N> a, VecD<N> b) {
    return VecD<N>{wasm_f64x2_sub(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API VecD<N> operator*(VecD<N> a, VecD<N> b) {
    return VecD<N>{wasm_f64x2_mul(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API VecD<N> operator/(VecD<N> a, VecD<N> b) {
    return VecD<N>{wasm_f64x2_div(a.raw, b.raw)};
}

template <std::size_t N>
HWY_API MaskD<N> operator==(VecD<N> a, VecD<N> b) {
    return MaskD<N>{wasm_f64x2_eq(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API MaskD<N> operator<(VecD<N> a, VecD<N> b) {
    return MaskD<N>{wasm_f64x2_lt(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API MaskD<N> operator>(VecD<N> a, VecD<N> b) {
    return MaskD<N>{wasm_f64x2_gt(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API MaskD<N> operator<=(VecD<N> a, VecD<N> b) {
    return MaskD<N>{wasm_f64x2_le(a.raw, b.raw)};
}
template <std::size_t N>
HWY_API MaskD<N> operator>=(VecD<N> a, VecD<N> b) {
    return MaskD<N>{wasm_f64x2_ge(a.raw, b.raw)};
}

template <std::size_t N>
HWY_API VecD<N> Min(VecD<N> a, VecD<N> b) {
    return VecD<N>{wasm_f64x2_pmin(b.raw, a.raw)};
}
template <std::size_t N>
HWY_API VecD<N> Max(VecD<N> a, VecD<N> b) {
    return VecD<N>{wasm_f64x2_pmax(b.raw, a.raw)};
}
template <std::size_t N>
HWY_API VecD<N> Abs(VecD<N> v) {
    return VecD<N>{wasm_f64x2_abs(v.raw)};
}
template <std::size_t N>
HWY_API VecD<N> Trunc(VecD<N> v) {
    return VecD<N>{wasm_f64x2_trunc(v.raw)};
}

// Floats to doubles and back: the lower lanes, rounded to nearest on the way down.
template <std::size_t N>
HWY_API VecD<N> PromoteTo(Simd<double, N, 0> /* tag */, Vec128<float, N> v) {
    return VecD<N>{wasm_f64x2_promote_low_f32x4(v.raw)};
}
// The instruction kept whole: where only its two lanes are used, the
// compiler would otherwise narrow it and convert lane by lane.
template <std::size_t N>
HWY_API Vec128<float, N> DemoteTo(Simd<float, N, 0> /* tag */, VecD<N> v) {
    v128_t whole = wasm_f32x4_demote_f64x2_zero(v.raw);
    __asm__("" : "+r"(whole));
    return Vec128<float, N>{whole};
}

}  // namespace HWY_NAMESPACE
}  // namespace hwy
HWY_AFTER_NAMESPACE();

#endif
#endif
