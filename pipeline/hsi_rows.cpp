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
#include "detail/wasm_rgb8-inl.h"

#include "detail/hsi_rows.h"
#include "detail/row_samples.h"
#include "hsi_mapping.h"
#include "qova_conversions.hpp"

#include <algorithm>
#include <climits>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace qova::pipeline::rows {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using namespace groups::HWY_NAMESPACE;  // NOLINT(google-build-using-namespace): the kernels' vocabulary

// x rounded half away from zero, as a double, for 0 <= x < 2^51 other than
// 0.5 - 2^-54 (which gives 1): x + 0.5 is exact, or rounds within the
// binade above x's to a value of the same integer part, for every other x.
template <class T>
HWY_INLINE T RoundedHalfUp(const T &x) {
    return Trunc(Add(x, Set<T>(0.5)));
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
    const T t = Div(num, Max(den, one));  // den is 0 or at least 1 here: integers and sqrt(3) times them
    const MaskOf<T> big = Gt(t, Set<T>(fast::kTanPiOver8));
    const T reduced = Div(Sub(t, one), Add(t, one));
    T a = Add(IfThenElseZero(big, Set<T>(kPi / 4)), AtanSmall(IfThenElse(big, reduced, t)));
    a = IfThenElse(steep, Sub(Set<T>(kPi / 2), a), a);
    a = IfThenElse(Lt(x, zero), Sub(Set<T>(kPi), a), a);
    return IfThenElse(Lt(y, zero), Sub(Set<T>(2 * kPi), a), a);
}

// 0.5 - kTieMargin rounds up, to the least double above it (0.5 - kTieFrom,
// exact, is below the margin): a double lies above 0.5 - kTieMargin just
// where it is at least kTieFrom.
constexpr double kTieFrom = 0.5 - kTieMargin;
static_assert(0.5 - kTieFrom < kTieMargin, "0.5 - kTieMargin rounds down: compare with Gt");

// A group of pixels the way there, without branches, so that its vectors
// interleave; returns the lanes where the series could round to another
// tenth, which is rare, for the exact computation to settle.
template <bool kWithHue, class T>
HWY_INLINE MaskOf<T> ForwardGroup(const ForwardArrays &a) {
    // The sums, differences and least of the samples are integers, in
    // integer lanes: the doubles they become are the ones double arithmetic
    // would give.
    const IntsOf<T> r = LoadInts<T>(a.red), g = LoadInts<T>(a.green), b = LoadInts<T>(a.blue);
    const IntsOf<T> sum = Add(Add(r, g), b);
    StoreInts(sum, a.sum);
    // 1 - 3 m / (R + G + B), 0 where the sum is 0. As 0 <= 3 m <= R + G + B,
    // the quotient rounds into [0, 1], so S is in [0, 1] as it is.
    const T total = Doubles(sum), zero = Set<T>(0.0);
    const T raw = Sub(Set<T>(1.0), Div(Mul(Set<T>(3.0), Doubles(Min(Min(r, g), b))), total));
    const T S = IfThenZeroElse(Eq(total, zero), raw);
    // S is 0 or 1 - q for a double q in [0, 1]; where S * 999 is near 0.5, q
    // lies in [1/2, 1), so S is a multiple of 2^-53 and S * 999 an exact
    // multiple of 2^-53: never 0.5 - 2^-54.
    StoreInts(Truncated(RoundedHalfUp(Mul(S, Set<T>(999.0)))), a.sat);
    StoreFloats(S, a.saturation);
    if constexpr (!kWithHue) {
        StoreInts(Truncated(zero), a.hue);
        StoreFloats(zero, a.rest);
        return Lt(zero, zero);
    } else {
        const T across = Doubles(Sub(Sub(Add(r, r), g), b));
        const T up = Mul(Set<T>(kSqrt3), Doubles(Sub(g, b)));
        // Where S is 0 the samples are equal (1 - 3 m / (R + G + B) is at
        // least 1 / (R + G + B) otherwise, and 1 / (R + G + B) > 2^-53), so
        // across and up are 0, and so are the angle and H, unmasked.
        const T H = Mul(Angle(across, up), Set<T>(kDegreesPerRadian));
        const T tenths = Mul(H, Set<T>(10.0));
        const T hue = RoundedHalfUp(tenths);
        StoreInts(Truncated(hue), a.hue);
        StoreFloats(Sub(H, Quotient<10>(hue)), a.rest);
        // A tie within the margin: the part truncation drops lies within it
        // of 0.5, that is, |tenths - hue| (exactly that part, or 1 less it)
        // lies above 0.5 less the margin; 0.5 - 2^-54 lands here too.
        return Ge(Abs(Sub(tenths, hue)), Set<T>(kTieFrom));
    }
}

template <bool kWithHue, class T>
HWY_INLINE std::size_t Forward(const ForwardArrays &a) {
    const MaskOf<T> ties = ForwardGroup<kWithHue, T>(a);
    std::size_t settled = 0;
    if constexpr (kWithHue) {
        ForEachLane(ties, Group<T>::kVectors, [&](std::size_t c) {
            const HsiPixel exact = exact_hsi(a.red[c], a.green[c], a.blue[c]);
            a.hue[c] = exact.hue;
            a.rest[c] = exact.hue_rest;
            ++settled;
        });
    }
    return settled;
}

// Rebuilt from hue and saturation, with series cosines of the hue's angle
// within its 120-degree sector: shares of 3 I of (1 + S cos h / cos(60 - h))
// / 3 for the leading component, (1 - S) / 3 for the trailing one and the
// rest of 1 for the third; red, green and blue before rounding.
template <class T>
HWY_INLINE void Rebuilt(const T &hue, const T &rest, const T &S, const T &intensity3, T &r, T &g, T &b) {
    const T zero = Set<T>(0.0), c360 = Set<T>(360.0), one = Set<T>(1.0);
    T H = Add(Quotient<10>(hue), rest);
    if (!Every(And(Gt(H, zero), Lt(H, c360)))) {  // into (0, 360], as hues mostly are
        H = IfThenElse(Ge(H, c360), Sub(H, c360), IfThenElse(Lt(H, zero), Add(H, c360), H));
        H = IfThenElse(Eq(H, zero), c360, H);
    }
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
HWY_INLINE void StoreSample(const IntMaskOf<T> &kept, const int32_t *in, const T &v, const T &top, uint16_t *to) {
    const T level = Add(IfThenElseZero(Gt(v, Set<T>(0.0)), Min(v, top)), Set<T>(0.5));
    StoreSamples(IfThenElseInt(kept, LoadInts<T>(in), Truncated(level)), to);
}

// The saturation the result stands for: the exact one scaled by what the
// operator did to its quantised value, or the quantised value where there
// was none. Where no saturation changed (the hue operators), that is the
// exact one where there was one (times s / s, which is 1; it is in [0, 1]),
// else 0 / 999.
template <class T>
HWY_INLINE T ResultSaturation(const IntMaskOf<T> &same_sat, const IntMaskOf<T> &had, const IntsOf<T> &sat0_i,
                              const BackwardArrays &a) {
    if (EveryInt(same_sat)) return LoadFloatsWhere<T>(had, a.saturation);
    const T zero = Set<T>(0.0);
    const T sat0 = Doubles(sat0_i);
    const MaskOf<T> had_any = Gt(sat0, zero);
    const T ratio = Div(Doubles(LoadInts<T>(a.sat)), IfThenElse(had_any, sat0, Set<T>(999.0)));
    return Min(Set<T>(1.0), Max(zero, IfThenElse(had_any, Mul(LoadFloats<T>(a.saturation), ratio), ratio)));
}

// The lanes of `general` (hue or mean changed) rebuilt from hue, saturation
// and sum into r, g, b; the others keep what they hold if `scaled`.
template <class T>
HWY_INLINE void RebuildGeneral(bool with_hue, const IntMaskOf<T> &general, const IntsOf<T> &hue_i, const T &S,
                               const T &total, bool scaled, const BackwardArrays &a, T &r, T &g, T &b) {
    T turned = Doubles(hue_i), turned_rest = LoadFloats<T>(a.rest);
    if (!with_hue) {  // the pixel's own hue, turned as the operator turned plane 1
        int32_t own_hue[kMaxLanes * Group<T>::kVectors];
        float own_rest[kMaxLanes * Group<T>::kVectors] = {};
        std::copy_n(a.hue, LanesOf<T>(), own_hue);
        ForEachLane(DoubleMask(general), Group<T>::kVectors, [&](std::size_t c) {
            own_hue[c] = turned_hue(a.hue[c], a.hue0[c], a.red[c], a.green[c], a.blue[c], &own_rest[c]);
        });
        turned = Doubles(LoadInts<T>(own_hue));
        turned_rest = LoadFloats<T>(own_rest);
    }
    T built_r, built_g, built_b;
    Rebuilt(turned, turned_rest, S, total, built_r, built_g, built_b);
    if (scaled) {
        const MaskOf<T> built = DoubleMask(general);
        r = IfThenElse(built, built_r, r);
        g = IfThenElse(built, built_g, g);
        b = IfThenElse(built, built_b, b);
    } else {
        r = built_r;
        g = built_g;
        b = built_b;
    }
}

// A group of pixels the way back. The samples are read where they are
// needed, which leaves the registers to the rebuild. What the operator
// changed is told in integer lanes; the doubles' masks are made only where
// the saturation changed.
template <class T>
HWY_INLINE void Backward(bool with_hue, double max, const BackwardArrays &a) {
    const IntsOf<T> hue_i = LoadInts<T>(a.hue), sum_i = LoadInts<T>(a.sum), sat0_i = LoadInts<T>(a.sat0);
    const IntMaskOf<T> same_hue = IsZero(Or(Xor(hue_i, LoadInts<T>(a.hue0)), Xor(sum_i, LoadInts<T>(a.sum0))));
    const IntMaskOf<T> same_sat = IsZero(Xor(LoadInts<T>(a.sat), sat0_i));
    const IntMaskOf<T> kept = And(same_hue, same_sat);
    if (EveryInt(kept)) {
        StoreSamples(LoadInts<T>(a.red), a.r16);
        StoreSamples(LoadInts<T>(a.green), a.g16);
        StoreSamples(LoadInts<T>(a.blue), a.b16);
        return;
    }
    const IntMaskOf<T> had = IsPositive(sat0_i);
    const IntMaskOf<T> scaled_only = AndNot(kept, And(same_hue, had));
    const IntMaskOf<T> general = Not(Or(kept, scaled_only));
    const T total = Doubles(sum_i), zero = Set<T>(0.0);

    const T S = ResultSaturation<T>(same_sat, had, sat0_i, a);

    T r = total, g = total, b = total;  // for the lanes whose pixel changed; any value for the others
    const bool scaled = !NoneInt(scaled_only);
    if (scaled) {  // each sample moves from the mean in proportion to the saturation
        const T mean = Quotient<3>(total);
        const T saturation = LoadFloats<T>(a.saturation);
        const T factor = Div(S, IfThenElse(Gt(saturation, zero), saturation, Set<T>(1.0)));
        r = Add(mean, Mul(Sub(Doubles(LoadInts<T>(a.red)), mean), factor));
        g = Add(mean, Mul(Sub(Doubles(LoadInts<T>(a.green)), mean), factor));
        b = Add(mean, Mul(Sub(Doubles(LoadInts<T>(a.blue)), mean), factor));
    }
    if (!NoneInt(general)) RebuildGeneral<T>(with_hue, general, hue_i, S, total, scaled, a, r, g, b);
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

// The group of half as many vectors, down to a vector.
template <class T>
struct Halved {
    using type = V;
};
#if !HWY_HAVE_SCALABLE
template <std::size_t K>
struct Halved<Ds<K>> {
    using type = std::conditional_t<(K > 2), Ds<K / 2>, V>;
};
#endif

// Calls run(c, Kind<Group>) for each whole group of a row's pixels from c,
// then for a group of each smaller size down to a vector where whole ones
// are left, so that the end of a row too goes through several vectors at
// once; returns where the pixels fewer than a vector begin.
template <class Group, class Run>
HWY_INLINE std::size_t WholeVectors(std::size_t width, const Run &run) {
    std::size_t c = 0;
    for (; c + LanesOf<Group>() <= width; c += LanesOf<Group>()) run(c, Kind<Group>());
    if constexpr (!std::is_same_v<Group, V>) {
        const auto from_c = [&](std::size_t at, auto kind) { run(c + at, kind); };
        c += WholeVectors<typename Halved<Group>::type>(width - c, from_c);
    }
    return c;
}

template <bool kWithHue>
std::size_t ForwardRows(std::size_t width, const ForwardArrays &row) {
    std::size_t settled = 0;
    const std::size_t c = WholeVectors<ForwardGroupOf>(width, [&](std::size_t at, auto kind) {
        settled += Forward<kWithHue, typename decltype(kind)::type>(row.at(at));
    });
    if (c == width) return settled;
    const std::size_t left = width - c;
    const ForwardArrays from = row.at(c);
    ForwardTail t;
    std::copy_n(from.red, left, t.red);
    std::copy_n(from.green, left, t.green);
    std::copy_n(from.blue, left, t.blue);
    settled += Forward<kWithHue, V>(ForwardArrays{t.red, t.green, t.blue, t.sum, t.hue, t.sat, t.rest, t.saturation});
    std::copy_n(t.sum, left, from.sum);
    std::copy_n(t.hue, left, from.hue);
    std::copy_n(t.sat, left, from.sat);
    std::copy_n(t.rest, left, from.rest);
    std::copy_n(t.saturation, left, from.saturation);
    return settled;
}

std::size_t ForwardRow(std::size_t width, bool with_hue, const ForwardArrays &row) {
    return with_hue ? ForwardRows<true>(width, row) : ForwardRows<false>(width, row);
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

// RGB rows, the commonest, are split and merged a vector at a time; other
// layouts, and the pixels after the last whole vector, one by one.
template <class Sample>
void SplitOf(const Sample *src, std::size_t width, int channels, int32_t *red, int32_t *green, int32_t *blue) {
    std::size_t c = 0;
#if HWY_TARGET == HWY_WASM
    if constexpr (std::is_same_v<Sample, uint8_t>) {
        if (channels == 3) c = SplitRgb8(src, width, red, green, blue);
        if (channels == 4) c = SplitRgba8(src, width, red, green, blue);
    }
#endif
    if (channels == 3) {
        const hn::ScalableTag<int32_t> d32;
        const hn::Rebind<Sample, decltype(d32)> ds;
        for (const std::size_t n = hn::Lanes(d32); c + n <= width; c += n) {
            hn::Vec<decltype(ds)> r, g, b;
            hn::LoadInterleaved3(ds, src + 3 * c, r, g, b);
            hn::StoreU(hn::PromoteTo(d32, r), d32, red + c);
            hn::StoreU(hn::PromoteTo(d32, g), d32, green + c);
            hn::StoreU(hn::PromoteTo(d32, b), d32, blue + c);
        }
    }
    const std::size_t from = c * static_cast<std::size_t>(channels);
    split_samples(src + from, width - c, channels, red + c, green + c, blue + c);
}

// Results as samples: those of 8-bit samples are at most 255.
template <class D>
HWY_INLINE hn::Vec<D> SamplesOf(D d, const uint16_t *results) {
    const hn::Rebind<uint16_t, D> d16;
    if constexpr (std::is_same_v<hn::TFromD<D>, uint16_t>) {
        return hn::LoadU(d16, results);
    } else {
        return hn::TruncateTo(d, hn::LoadU(d16, results));
    }
}

template <class Sample>
void MergeOf(const uint16_t *r16, const uint16_t *g16, const uint16_t *b16, const Sample *src, std::size_t width,
             int channels, Sample *dst) {
    std::size_t c = 0;
#if HWY_TARGET == HWY_WASM
    if constexpr (std::is_same_v<Sample, uint8_t>) {
        if (channels == 3) c = MergeRgb8(r16, g16, b16, width, dst);
        if (channels == 4) c = MergeRgba8(r16, g16, b16, src, width, dst);
    }
#endif
    if (channels == 3) {
        const hn::Rebind<Sample, hn::ScalableTag<uint16_t>> ds;
        for (const std::size_t n = hn::Lanes(ds); c + n <= width; c += n)
            hn::StoreInterleaved3(SamplesOf(ds, r16 + c), SamplesOf(ds, g16 + c), SamplesOf(ds, b16 + c), ds,
                                  dst + 3 * c);
    }
    const std::size_t from = c * static_cast<std::size_t>(channels);
    merge_samples(r16 + c, g16 + c, b16 + c, src + from, width - c, channels, dst + from);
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

const char *target_name() { return HWY_DYNAMIC_DISPATCH(TargetNameOf)(); }

Kernels chosen_kernels() {
    static const Kernels chosen = HWY_DYNAMIC_DISPATCH(TargetKernelsOf)();
    return chosen;
}

std::vector<TargetKernels> every_target() {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
    // One target, fixed when compiling (WebAssembly): no choice at run time.
    return {TargetKernels{hwy::TargetName(HWY_STATIC_TARGET), HWY_STATIC_DISPATCH(TargetKernelsOf)()}};
#else
    std::vector<TargetKernels> all;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::ChosenTarget only;  // a choice of this target alone, leaving the process's own alone
        only.Update(target);
        all.push_back(TargetKernels{hwy::TargetName(target), HWY_DISPATCH_TABLE(TargetKernelsOf)[only.GetIndex()]()});
    }
    return all;
#endif
}

}  // namespace qova::pipeline::rows

namespace qova::pipeline {

const char *kernel_target() {
    static const char *const name = rows::target_name();
    return name;
}

}  // namespace qova::pipeline
#endif
