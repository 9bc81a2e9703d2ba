// The HSI mapping's row kernels, written once with Highway and compiled for
// every instruction set Highway targets on this processor family (SSSE3 to
// AVX-512 on x86-64, NEON and SVE on Arm, plain C++ everywhere); the best the
// processor runs is chosen at run time. Every target makes the same IEEE
// operations in the same order, in double precision, so every target gives
// the same bits: only how many pixels go through at once differs. A fused
// multiply-add appears only where it gives the bits of the operation it
// replaces for every input (the divisions by 3, 10 and 180); targets without
// one divide. The series are fast_trig.h's, step for step.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pipeline/hsi_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "detail/vector_groups-inl.h"

#include "detail/hsi_rows.h"
#include "detail/row_samples.h"
#include "hsi_mapping.h"
#include "qova_conversions.hpp"

#include <algorithm>
#include <climits>

HWY_BEFORE_NAMESPACE();
namespace qova::pipeline::rows {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace groups::HWY_NAMESPACE;  // NOLINT(google-build-using-namespace): the kernels' vocabulary

// v > 0 ? (v < 1 ? v : 1) : 0, NaN to 0.
template <class T>
HWY_INLINE T UnitOf(const T &v) {
    return IfThenElseZero(Gt(v, Set<T>(0.0)), Min(v, Set<T>(1.0)));
}

// x rounded half away from zero for 0 <= x < 2^31, as a double, and what
// truncation left.
template <class T>
HWY_INLINE T Rounded(const T &x, T *fraction) {
    const T whole = Trunc(x);
    *fraction = Sub(x, whole);
    return Add(whole, IfThenElseZero(Ge(*fraction, Set<T>(0.5)), Set<T>(1.0)));
}

// n / d, correctly rounded, for d of 3, 10 or 180 and any n whose quotient
// is a normal double or 0. With a fused multiply-add: q = n (1 / d), within
// half a unit in the last place of n / d because 1 / d rounds with a
// relative error of at most 2^-54 for these d, then corrected by its
// remainder n - q d, which the fused operation gives exactly; by Markstein's
// theorem on division, q + (n - q d) / d rounded once is the correctly
// rounded quotient (and the tests compare it with the division). Targets
// without a fused multiply-add divide.
template <int kDivisor, class T>
HWY_INLINE T Quotient(const T &n) {
    static_assert(kDivisor == 3 || kDivisor == 10 || kDivisor == 180, "1 / d rounds within 2^-54 for these only");
#if HWY_NATIVE_FMA
    const T inverse = Set<T>(1.0 / kDivisor);
    const T q = Mul(n, inverse);
    return MulAdd(NegMulAdd(q, Set<T>(kDivisor), n), inverse, q);
#else
    return Div(n, Set<T>(kDivisor));
#endif
}

// The series' steps p = k - u2 p, carried with alternating signs as
// s = u2 s + (+-k): negation is exact and rounding symmetric, so s is p or -p
// bit for bit, and each step adds a constant the instruction can read from
// memory rather than hold in a register.
template <class T, std::size_t kTerms>
HWY_INLINE T Alternating(const T &u2, double first, const double (&k)[kTerms]) {
    T s = Set<T>(first);
    double sign = -1;
    for (const double term : k) {
        s = Add(Mul(u2, s), Set<T>(sign * term));
        sign = -sign;
    }
    return s;  // p times (-1)^kTerms
}

// fast::atan_small: ten steps, so s is p.
template <class T>
HWY_INLINE T AtanSmall(const T &u) {
    static constexpr double k[] = {1.0 / 19, 1.0 / 17, 1.0 / 15, 1.0 / 13, 1.0 / 11,
                                   1.0 / 9,  1.0 / 7,  1.0 / 5,  1.0 / 3,  1.0};
    return Mul(u, Alternating(Mul(u, u), 1.0 / 21, k));
}

// fast::cosine: seven steps, so s is -p, and x2 (-p) + 1 is 1 - x2 p.
template <class T>
HWY_INLINE T Cosine(const T &x) {
    static constexpr double k[] = {1.0 / 87178291200.0, 1.0 / 479001600.0, 1.0 / 3628800.0, 1.0 / 40320.0,
                                   1.0 / 720.0,         1.0 / 24.0,        1.0 / 2.0};
    const T x2 = Mul(x, x);
    return Add(Mul(x2, Alternating(x2, 1.0 / 20922789888000.0, k)), Set<T>(1.0));
}

// fast::angle: the angle of (x, y) in [0, 2 pi); x and y are never -0.
template <class T>
HWY_INLINE T Angle(const T &x, const T &y) {
    const T zero = Set<T>(0.0), one = Set<T>(1.0);
    const T ax = Abs(x), ay = Abs(y);
    const MaskOf<T> steep = Gt(ay, ax);
    const T num = IfThenElse(steep, ax, ay), den = IfThenElse(steep, ay, ax);
    const T t = Div(num, IfThenElse(Gt(den, zero), den, one));
    const MaskOf<T> big = Gt(t, Set<T>(fast::kTanPiOver8));
    const T reduced = Div(Sub(t, one), Add(t, one));
    T a = Add(IfThenElseZero(big, Set<T>(kPi / 4)), AtanSmall(IfThenElse(big, reduced, t)));
    a = IfThenElse(steep, Sub(Set<T>(kPi / 2), a), a);
    a = IfThenElse(Lt(x, zero), Sub(Set<T>(kPi), a), a);
    return IfThenElse(Lt(y, zero), Sub(Set<T>(2 * kPi), a), a);
}

// A group of pixels the way there, without branches, so that its vectors
// interleave; returns the lanes where the series could round to another
// tenth, which is rare, for the exact computation to settle.
template <bool kWithHue, class T>
HWY_INLINE MaskOf<T> ForwardGroup(const ForwardArrays &a) {
    const IntsOf<T> r = LoadInts<T>(a.red), g = LoadInts<T>(a.green), b = LoadInts<T>(a.blue);
    const T R = Doubles(r), G = Doubles(g), B = Doubles(b), zero = Set<T>(0.0);
    StoreInts(Add(Add(r, g), b), a.sum);
    // 1 - 3 m / (R + G + B), 0 where the sum is 0
    const T total = Add(Add(R, G), B);
    const T least = Min(Min(R, G), B);
    const T raw = Sub(Set<T>(1.0), Div(Mul(Set<T>(3.0), least), total));
    const T S = UnitOf(IfThenZeroElse(Eq(total, zero), raw));
    T fraction;
    StoreInts(Truncated(Rounded(Mul(S, Set<T>(999.0)), &fraction)), a.sat);
    StoreFloats(S, a.saturation);
    if constexpr (!kWithHue) {
        StoreInts(Truncated(zero), a.hue);
        StoreFloats(zero, a.rest);
        return Lt(zero, zero);
    } else {
        const T across = Sub(Sub(Mul(Set<T>(2.0), R), G), B);
        const T up = Mul(Set<T>(kSqrt3), Doubles(Sub(g, b)));
        const MaskOf<T> coloured = Gt(Mul(Set<T>(1000.0), S), zero);
        const T H = IfThenElseZero(coloured, Mul(Angle(across, up), Set<T>(kDegreesPerRadian)));
        const T hue = Rounded(Mul(H, Set<T>(10.0)), &fraction);
        StoreInts(Truncated(hue), a.hue);
        StoreFloats(Sub(H, Quotient<10>(hue)), a.rest);
        return And(coloured, Lt(Abs(Sub(fraction, Set<T>(0.5))), Set<T>(kTieMargin)));
    }
}

template <bool kWithHue, class T>
HWY_INLINE void Forward(const ForwardArrays &a) {
    const MaskOf<T> ties = ForwardGroup<kWithHue, T>(a);
    if constexpr (kWithHue) {
        ForEachLane(ties, Group<T>::kVectors, [&](std::size_t c) {
            const HsiPixel exact = exact_hsi(a.red[c], a.green[c], a.blue[c]);
            a.hue[c] = exact.hue;
            a.rest[c] = exact.hue_rest;
        });
    }
}

// Rebuilt from hue and saturation, with series cosines of the hue's angle
// within its 120-degree sector: shares of 3 I of (1 + S cos h / cos(60 - h))
// / 3 for the leading component, (1 - S) / 3 for the trailing one and the
// rest of 1 for the third; red, green and blue before rounding.
template <class T>
HWY_INLINE void Rebuilt(const T &hue, const T &rest, const T &S, const T &intensity3, T &r, T &g, T &b) {
    const T zero = Set<T>(0.0), c360 = Set<T>(360.0), one = Set<T>(1.0);
    T H = Add(Quotient<10>(hue), rest);
    H = IfThenElse(Ge(H, c360), Sub(H, c360), IfThenElse(Lt(H, zero), Add(H, c360), H));
    H = IfThenElse(Eq(H, zero), c360, H);
    const MaskOf<T> first = Le(H, Set<T>(120.0));
    const MaskOf<T> second = Le(H, Set<T>(240.0));  // where not first
    const T h = Sub(H, IfThenElse(first, zero, IfThenElse(second, Set<T>(120.0), Set<T>(240.0))));
    const T pi = Set<T>(kPi);
    const T cos_h = Cosine(Quotient<180>(Mul(h, pi)));
    const T cos_60_minus_h = Cosine(Quotient<180>(Mul(Sub(Set<T>(60.0), h), pi)));
    const T trailing = Quotient<3>(Sub(one, S));
    const T leading = Quotient<3>(Add(one, Div(Mul(S, cos_h), cos_60_minus_h)));
    const T lead = Mul(leading, intensity3), trail = Mul(trailing, intensity3);
    const T third = Mul(Sub(one, Add(leading, trailing)), intensity3);
    r = IfThenElse(first, lead, IfThenElse(second, trail, third));
    g = IfThenElse(first, third, IfThenElse(second, lead, trail));
    b = IfThenElse(first, trail, IfThenElse(second, third, lead));
}

// A sample of the result: the input's where the pixel was kept, else the
// value as a level of 0..top (NaN and below 0 to 0, above the top to it,
// rounded), at 16 bits.
template <class T>
HWY_INLINE void StoreSample(const MaskOf<T> &kept, const int32_t *in, const T &v, const T &top, uint16_t *to) {
    const T level = Add(IfThenElseZero(Gt(v, Set<T>(0.0)), Min(v, top)), Set<T>(0.5));
    StoreSamples(Truncated(IfThenElse(kept, Doubles(LoadInts<T>(in)), level)), to);
}

// A group of pixels the way back. The samples are read where they are
// needed, which leaves the registers to the rebuild.
template <class T>
HWY_INLINE void Backward(bool with_hue, double max, const BackwardArrays &a) {
    const T total = Doubles(LoadInts<T>(a.sum)), hue = Doubles(LoadInts<T>(a.hue));
    const T sat = Doubles(LoadInts<T>(a.sat)), sat0 = Doubles(LoadInts<T>(a.sat0));
    const MaskOf<T> same_hue = And(Eq(hue, Doubles(LoadInts<T>(a.hue0))), Eq(total, Doubles(LoadInts<T>(a.sum0))));
    const MaskOf<T> same_sat = Eq(sat, sat0);
    const MaskOf<T> kept = And(same_hue, same_sat);
    if (Every(kept)) {
        StoreSamples(LoadInts<T>(a.red), a.r16);
        StoreSamples(LoadInts<T>(a.green), a.g16);
        StoreSamples(LoadInts<T>(a.blue), a.b16);
        return;
    }
    const MaskOf<T> had = Gt(sat0, Set<T>(0.0));
    const MaskOf<T> scaled_only = AndNot(kept, And(same_hue, had));
    const MaskOf<T> general = Not(Or(kept, scaled_only));

    // The saturation the result stands for: the exact one scaled by what the
    // operator did to its quantised value, or the quantised value where
    // there was none. Where no saturation changed (the hue operators), the
    // quotients are known: s / s is 1, and 0 / 999 is 0.
    const T saturation = LoadFloats<T>(a.saturation);
    const T ratio = Every(same_sat) ? IfThenElseZero(had, Set<T>(1.0)) : Div(sat, IfThenElse(had, sat0, Set<T>(999.0)));
    const T S = Min(Set<T>(1.0), Max(Set<T>(0.0), IfThenElse(had, Mul(saturation, ratio), ratio)));

    T r = total, g = total, b = total;  // for the lanes whose pixel changed; any value for the others
    const bool scaled = !None(scaled_only);
    if (scaled) {  // each sample moves from the mean in proportion to the saturation
        const T mean = Quotient<3>(total);
        const T factor = Div(S, IfThenElse(Gt(saturation, Set<T>(0.0)), saturation, Set<T>(1.0)));
        r = Add(mean, Mul(Sub(Doubles(LoadInts<T>(a.red)), mean), factor));
        g = Add(mean, Mul(Sub(Doubles(LoadInts<T>(a.green)), mean), factor));
        b = Add(mean, Mul(Sub(Doubles(LoadInts<T>(a.blue)), mean), factor));
    }
    if (!None(general)) {
        T turned = hue, turned_rest = LoadFloats<T>(a.rest);
        if (!with_hue) {  // the pixel's own hue, turned as the operator turned plane 1
            int32_t own_hue[kMaxLanes * Group<T>::kVectors];
            float own_rest[kMaxLanes * Group<T>::kVectors] = {};
            std::copy_n(a.hue, LanesOf<T>(), own_hue);
            ForEachLane(general, Group<T>::kVectors, [&](std::size_t c) {
                own_hue[c] = turned_hue(a.hue[c], a.hue0[c], a.red[c], a.green[c], a.blue[c], &own_rest[c]);
            });
            turned = Doubles(LoadInts<T>(own_hue));
            turned_rest = LoadFloats<T>(own_rest);
        }
        T built_r, built_g, built_b;
        Rebuilt(turned, turned_rest, S, total, built_r, built_g, built_b);
        r = scaled ? IfThenElse(general, built_r, r) : built_r;
        g = scaled ? IfThenElse(general, built_g, g) : built_g;
        b = scaled ? IfThenElse(general, built_b, b) : built_b;
    }
    const T top = Set<T>(max);
    StoreSample(kept, a.red, r, top, a.r16);
    StoreSample(kept, a.green, g, top, a.g16);
    StoreSample(kept, a.blue, b, top, a.b16);
}

// The last pixels of a row, fewer than a vector, go through one vector of
// copies padded with black.
struct ForwardTail {
    int32_t red[kMaxLanes] = {}, green[kMaxLanes] = {}, blue[kMaxLanes] = {};
    int32_t sum[kMaxLanes], hue[kMaxLanes], sat[kMaxLanes];
    float rest[kMaxLanes], saturation[kMaxLanes];
};

struct BackwardTail {
    int32_t red[kMaxLanes] = {}, green[kMaxLanes] = {}, blue[kMaxLanes] = {};
    int32_t sum[kMaxLanes] = {}, hue[kMaxLanes] = {}, sat[kMaxLanes] = {};
    int32_t sum0[kMaxLanes] = {}, hue0[kMaxLanes] = {}, sat0[kMaxLanes] = {};
    float rest[kMaxLanes] = {}, saturation[kMaxLanes] = {};
    uint16_t r16[kMaxLanes], g16[kMaxLanes], b16[kMaxLanes];
};

// The groups: the fastest on qova_mapping_bench and 224 x 224 images (with
// the scheduling flags the build gives this file); the way back keeps more
// values at hand, and more vectors than its few no longer pay for what they
// spill from the registers.
#if HWY_HAVE_SCALABLE
using ForwardGroupOf = V;
using BackwardGroupOf = V;
#elif defined(QOVA_KERNEL_GROUPS_OF_TWO)  // any size gives the same bits
using ForwardGroupOf = Ds<2>;
using BackwardGroupOf = Ds<2>;
#else
using ForwardGroupOf = Ds<8>;
using BackwardGroupOf = Ds<4>;
#endif

// A type, as a value.
template <class T>
struct Kind {
    using type = T;
};

// Calls run(c, Kind<Group>) for each whole group of a row's pixels from c,
// then run(c, Kind<V>) for each whole vector left; returns where the pixels
// fewer than a vector begin.
template <class Group, class Run>
HWY_INLINE std::size_t WholeVectors(std::size_t width, const Run &run) {
    std::size_t c = 0;
    for (; c + LanesOf<Group>() <= width; c += LanesOf<Group>()) run(c, Kind<Group>());
    for (; c + hn::Lanes(D()) <= width; c += hn::Lanes(D())) run(c, Kind<V>());
    return c;
}

template <bool kWithHue>
void ForwardRows(std::size_t width, const ForwardArrays &row) {
    const std::size_t c = WholeVectors<ForwardGroupOf>(
        width, [&](std::size_t at, auto kind) { Forward<kWithHue, typename decltype(kind)::type>(row.at(at)); });
    if (c == width) return;
    const std::size_t left = width - c;
    const ForwardArrays from = row.at(c);
    ForwardTail t;
    std::copy_n(from.red, left, t.red);
    std::copy_n(from.green, left, t.green);
    std::copy_n(from.blue, left, t.blue);
    Forward<kWithHue, V>(ForwardArrays{t.red, t.green, t.blue, t.sum, t.hue, t.sat, t.rest, t.saturation});
    std::copy_n(t.sum, left, from.sum);
    std::copy_n(t.hue, left, from.hue);
    std::copy_n(t.sat, left, from.sat);
    std::copy_n(t.rest, left, from.rest);
    std::copy_n(t.saturation, left, from.saturation);
}

void ForwardRow(std::size_t width, bool with_hue, const ForwardArrays &row) {
    if (with_hue)
        ForwardRows<true>(width, row);
    else
        ForwardRows<false>(width, row);
}

void BackwardRow(std::size_t width, bool with_hue, uint32_t max, const BackwardArrays &row) {
    const std::size_t c = WholeVectors<BackwardGroupOf>(
        width, [&](std::size_t at, auto kind) { Backward<typename decltype(kind)::type>(with_hue, max, row.at(at)); });
    if (c == width) return;
    const std::size_t left = width - c;
    const BackwardArrays from = row.at(c);
    BackwardTail t;
    std::copy_n(from.red, left, t.red);
    std::copy_n(from.green, left, t.green);
    std::copy_n(from.blue, left, t.blue);
    std::copy_n(from.sum, left, t.sum);
    std::copy_n(from.hue, left, t.hue);
    std::copy_n(from.sat, left, t.sat);
    std::copy_n(from.sum0, left, t.sum0);
    std::copy_n(from.hue0, left, t.hue0);
    std::copy_n(from.sat0, left, t.sat0);
    std::copy_n(from.rest, left, t.rest);
    std::copy_n(from.saturation, left, t.saturation);
    Backward<V>(with_hue, max,
                BackwardArrays{t.red, t.green, t.blue, t.sum, t.hue, t.sat, t.sum0, t.hue0, t.sat0, t.rest,
                               t.saturation, t.r16, t.g16, t.b16});
    std::copy_n(t.r16, left, from.r16);
    std::copy_n(t.g16, left, from.g16);
    std::copy_n(t.b16, left, from.b16);
}

template <class Sample>
void SplitOf(const Sample *src, std::size_t width, int channels, int32_t *red, int32_t *green, int32_t *blue) {
    split_samples(src, width, channels, red, green, blue);
}

template <class Sample>
void MergeOf(const uint16_t *r16, const uint16_t *g16, const uint16_t *b16, const Sample *src, std::size_t width,
             int channels, Sample *dst) {
    merge_samples(r16, g16, b16, src, width, channels, dst);
}

}  // namespace

const char *TargetNameOf() { return hwy::TargetName(HWY_TARGET); }

// This target's kernels.
Kernels TargetKernelsOf() {
    return Kernels{SplitOf<uint16_t>, SplitOf<uint8_t>, ForwardRow, BackwardRow, MergeOf<uint16_t>, MergeOf<uint8_t>};
}

}  // namespace HWY_NAMESPACE
}  // namespace qova::pipeline::rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qova::pipeline::rows {

HWY_EXPORT(TargetKernelsOf);
HWY_EXPORT(TargetNameOf);

int32_t turned_hue(int32_t hue, int32_t hue0, int32_t r, int32_t g, int32_t b, float *rest) {
    const HsiPixel exact = exact_hsi(r, g, b);
    *rest = exact.hue_rest;
    const int64_t turned = int64_t{hue} - hue0 + exact.hue;
    return static_cast<int32_t>(std::clamp<int64_t>(turned, INT32_MIN, INT32_MAX));
}

Kernels chosen_kernels() {
    static const Kernels chosen = HWY_DYNAMIC_DISPATCH(TargetKernelsOf)();
    return chosen;
}

std::vector<TargetKernels> every_target() {
    std::vector<TargetKernels> all;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::ChosenTarget only;  // a choice of this target alone, leaving the process's own alone
        only.Update(target);
        all.push_back(TargetKernels{hwy::TargetName(target), HWY_DISPATCH_TABLE(TargetKernelsOf)[only.GetIndex()]()});
    }
    return all;
}

}  // namespace qova::pipeline::rows

namespace qova::pipeline {

const char *kernel_target() {
    static const char *const name = HWY_DYNAMIC_DISPATCH(rows::TargetNameOf)();
    return name;
}

}  // namespace qova::pipeline
#endif
