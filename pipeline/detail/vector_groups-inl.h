// Groups of Highway vectors of doubles, worked on as one value: several
// vectors side by side where vectors have a size known when compiling (a
// long chain of dependent steps, next to independent ones, keeps the
// processor's units busy where one chain alone would wait on its last
// result), a single vector where they have none (SVE, RVV). The kernels are
// written once over either; each operation on a group is the vector's,
// vector by vector. Included once per target, as Highway's own -inl headers.
#if defined(QOVA_PIPELINE_DETAIL_VECTOR_GROUPS_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QOVA_PIPELINE_DETAIL_VECTOR_GROUPS_INL_H
#undef QOVA_PIPELINE_DETAIL_VECTOR_GROUPS_INL_H
#else
#define QOVA_PIPELINE_DETAIL_VECTOR_GROUPS_INL_H
#endif

#include <hwy/highway.h>

#include "wasm_doubles-inl.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace qova::pipeline::groups {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// A vector of doubles, and the int32, float and 16-bit lanes that go with
// its lanes one for one.
using D = hn::ScalableTag<double>;
using DI = hn::Rebind<int32_t, D>;
using DF = hn::Rebind<float, D>;
using DU16 = hn::Rebind<uint16_t, D>;
using V = hn::Vec<D>;
using VI = hn::Vec<DI>;
using M = hn::Mask<D>;
using MI = hn::Mask<DI>;

// Room for the widest vector any target has.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);

// What goes with a group's doubles: its int32 lanes and the masks of both.
template <class T>
struct Group {  // one vector
    using Ints = VI;
    using Mask = M;
    using IntMask = MI;
    static constexpr std::size_t kVectors = 1;
};
template <class T>
using IntsOf = typename Group<T>::Ints;
template <class T>
using MaskOf = typename Group<T>::Mask;
template <class T>
using IntMaskOf = typename Group<T>::IntMask;

using hn::Abs;
using hn::Add;
using hn::And;
using hn::AndNot;
using hn::Div;
using hn::Eq;
using hn::Ge;
using hn::Gt;
using hn::IfThenElse;
using hn::IfThenElseZero;
using hn::IfThenZeroElse;
using hn::Le;
using hn::Lt;
using hn::Max;
using hn::Min;
using hn::Mul;
using hn::MulAdd;
using hn::NegMulAdd;
using hn::Not;
using hn::Or;
using hn::Sub;
using hn::Trunc;
using hn::Xor;

HWY_INLINE V Doubles(const VI &v) { return hn::PromoteTo(D(), v); }
// Truncated toward zero, for values within the int32 range. Highway's
// conversion first clamps to the top of the range on x86, which these
// values never need: the instruction alone gives the same lanes.
HWY_INLINE VI Truncated(const V &v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    return VI{_mm512_cvttpd_epi32(v.raw)};
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
    return VI{_mm256_cvttpd_epi32(v.raw)};
#elif HWY_ARCH_X86 && (HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
    return VI{_mm_cvttpd_epi32(v.raw)};
#elif HWY_TARGET == HWY_WASM
    // The instruction kept whole: where only its two lanes are used, the
    // compiler would otherwise narrow it and convert lane by lane.
    v128_t whole = wasm_i32x4_trunc_sat_f64x2_zero(v.raw);
    __asm__("" : "+r"(whole));
    return VI{whole};
#else
    return hn::DemoteTo(DI(), v);
#endif
}
HWY_INLINE bool Every(const M &m) { return hn::AllTrue(D(), m); }
// Masks of int32 lanes are told apart by name: on some targets every mask
// has the same type.
HWY_INLINE MI IsZero(const VI &v) { return hn::Eq(v, hn::Zero(DI())); }
HWY_INLINE MI IsPositive(const VI &v) { return hn::Gt(v, hn::Zero(DI())); }
HWY_INLINE bool EveryInt(const MI &m) { return hn::AllTrue(DI(), m); }
HWY_INLINE bool NoneInt(const MI &m) { return hn::AllFalse(DI(), m); }
HWY_INLINE VI IfThenElseInt(const MI &m, const VI &a, const VI &b) { return hn::IfThenElse(m, a, b); }
// The mask of the same lanes, for the doubles.
HWY_INLINE M DoubleMask(const MI &m) { return hn::Lt(Doubles(hn::VecFromMask(DI(), m)), hn::Zero(D())); }
HWY_INLINE void StoreInts(const VI &v, int32_t *p) { hn::StoreU(v, DI(), p); }
HWY_INLINE void StoreFloats(const V &v, float *p) { hn::StoreU(hn::DemoteTo(DF(), v), DF(), p); }
// Levels of 0..65535 as 16-bit samples.
HWY_INLINE void StoreSamples(const VI &v, uint16_t *p) { hn::StoreU(hn::DemoteTo(DU16(), v), DU16(), p); }
HWY_INLINE M Part(const M &m, std::size_t) { return m; }

// Each operation on a group is the vector's, vector by vector.
#define QOVA_EACH(K) HWY_UNROLL(8) for (std::size_t k = 0; k < (K); ++k)

#if !HWY_HAVE_SCALABLE
template <std::size_t K>
struct Ds {
    HWY_INLINE Ds() {}  // defined here, so that it is compiled for the target
    V v[K];
};
template <std::size_t K>
struct Is {
    HWY_INLINE Is() {}  // defined here, so that it is compiled for the target
    VI v[K];
};
template <std::size_t K>
struct Ms {
    HWY_INLINE Ms() {}  // defined here, so that it is compiled for the target
    M v[K];
};
template <std::size_t K>
struct IMs {
    HWY_INLINE IMs() {}  // defined here, so that it is compiled for the target
    MI v[K];
};
template <std::size_t K>
struct Group<Ds<K>> {
    using Ints = Is<K>;
    using Mask = Ms<K>;
    using IntMask = IMs<K>;
    static constexpr std::size_t kVectors = K;
};

// Out and In name templates, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QOVA_GROUP_UNARY(Name, In, Out, call) \
    template <std::size_t K>                  \
    HWY_INLINE Out<K> Name(const In<K> &a) {  \
        Out<K> r;                             \
        QOVA_EACH(K) r.v[k] = call(a.v[k]);   \
        return r;                             \
    }
#define QOVA_GROUP_BINARY(Name, In, Out)                     \
    template <std::size_t K>                                 \
    HWY_INLINE Out<K> Name(const In<K> &a, const In<K> &b) { \
        Out<K> r;                                            \
        QOVA_EACH(K) r.v[k] = hn::Name(a.v[k], b.v[k]);      \
        return r;                                            \
    }
#define QOVA_GROUP_TERNARY(Name, First)                                        \
    template <std::size_t K>                                                   \
    HWY_INLINE Ds<K> Name(const First<K> &a, const Ds<K> &b, const Ds<K> &c) { \
        Ds<K> r;                                                               \
        QOVA_EACH(K) r.v[k] = hn::Name(a.v[k], b.v[k], c.v[k]);                \
        return r;                                                              \
    }
// NOLINTEND(bugprone-macro-parentheses)
QOVA_GROUP_UNARY(Abs, Ds, Ds, hn::Abs)
QOVA_GROUP_UNARY(Trunc, Ds, Ds, hn::Trunc)
QOVA_GROUP_UNARY(Doubles, Is, Ds, Doubles)
QOVA_GROUP_UNARY(Truncated, Ds, Is, Truncated)
QOVA_GROUP_BINARY(Add, Ds, Ds)
QOVA_GROUP_BINARY(Sub, Ds, Ds)
QOVA_GROUP_BINARY(Mul, Ds, Ds)
QOVA_GROUP_BINARY(Div, Ds, Ds)
QOVA_GROUP_BINARY(Min, Ds, Ds)
QOVA_GROUP_BINARY(Max, Ds, Ds)
QOVA_GROUP_BINARY(Add, Is, Is)
QOVA_GROUP_BINARY(Sub, Is, Is)
QOVA_GROUP_BINARY(Min, Is, Is)
QOVA_GROUP_BINARY(Or, Is, Is)
QOVA_GROUP_BINARY(Xor, Is, Is)
QOVA_GROUP_UNARY(IsZero, Is, IMs, IsZero)
QOVA_GROUP_UNARY(IsPositive, Is, IMs, IsPositive)
QOVA_GROUP_UNARY(Not, IMs, IMs, hn::Not)
QOVA_GROUP_UNARY(DoubleMask, IMs, Ms, DoubleMask)
QOVA_GROUP_BINARY(And, IMs, IMs)
QOVA_GROUP_BINARY(AndNot, IMs, IMs)
QOVA_GROUP_BINARY(Or, IMs, IMs)
QOVA_GROUP_BINARY(Eq, Ds, Ms)
QOVA_GROUP_BINARY(Gt, Ds, Ms)
QOVA_GROUP_BINARY(Ge, Ds, Ms)
QOVA_GROUP_BINARY(Lt, Ds, Ms)
QOVA_GROUP_BINARY(Le, Ds, Ms)
QOVA_GROUP_BINARY(And, Ms, Ms)
QOVA_GROUP_TERNARY(MulAdd, Ds)
QOVA_GROUP_TERNARY(NegMulAdd, Ds)
QOVA_GROUP_TERNARY(IfThenElse, Ms)
#undef QOVA_GROUP_UNARY
#undef QOVA_GROUP_BINARY
#undef QOVA_GROUP_TERNARY

template <std::size_t K>
HWY_INLINE Ds<K> IfThenElseZero(const Ms<K> &m, const Ds<K> &a) {
    Ds<K> r;
    QOVA_EACH(K) r.v[k] = hn::IfThenElseZero(m.v[k], a.v[k]);
    return r;
}
template <std::size_t K>
HWY_INLINE Ds<K> IfThenZeroElse(const Ms<K> &m, const Ds<K> &a) {
    Ds<K> r;
    QOVA_EACH(K) r.v[k] = hn::IfThenZeroElse(m.v[k], a.v[k]);
    return r;
}
template <std::size_t K>
HWY_INLINE Is<K> IfThenElseInt(const IMs<K> &m, const Is<K> &a, const Is<K> &b) {
    Is<K> r;
    QOVA_EACH(K) r.v[k] = IfThenElseInt(m.v[k], a.v[k], b.v[k]);
    return r;
}
template <std::size_t K>
HWY_INLINE bool EveryInt(const IMs<K> &m) {
    bool all = true;
    QOVA_EACH(K) all &= EveryInt(m.v[k]);
    return all;
}
template <std::size_t K>
HWY_INLINE bool NoneInt(const IMs<K> &m) {
    bool none = true;
    QOVA_EACH(K) none &= NoneInt(m.v[k]);
    return none;
}
template <std::size_t K>
HWY_INLINE bool Every(const Ms<K> &m) {
    bool all = true;
    QOVA_EACH(K) all &= hn::AllTrue(D(), m.v[k]);
    return all;
}
template <std::size_t K>
HWY_INLINE void StoreInts(const Is<K> &v, int32_t *p) {
    QOVA_EACH(K) StoreInts(v.v[k], p + k * hn::Lanes(D()));
}
template <std::size_t K>
HWY_INLINE void StoreFloats(const Ds<K> &v, float *p) {
    QOVA_EACH(K) StoreFloats(v.v[k], p + k * hn::Lanes(D()));
}
template <std::size_t K>
HWY_INLINE void StoreSamples(const Is<K> &v, uint16_t *p) {
    QOVA_EACH(K) StoreSamples(v.v[k], p + k * hn::Lanes(D()));
}
template <std::size_t K>
HWY_INLINE M Part(const Ms<K> &m, std::size_t k) {
    return m.v[k];
}
#endif  // !HWY_HAVE_SCALABLE

// Lanes in a group.
template <class T>
HWY_INLINE std::size_t LanesOf() {
    return Group<T>::kVectors * hn::Lanes(D());
}

template <class T>
HWY_INLINE T Set(double x) {
    if constexpr (std::is_same_v<T, V>) {
        return hn::Set(D(), x);
    } else {
        T r;
        QOVA_EACH(Group<T>::kVectors) r.v[k] = hn::Set(D(), x);
        return r;
    }
}

template <class T>
HWY_INLINE IntsOf<T> LoadInts(const int32_t *p) {
    if constexpr (std::is_same_v<T, V>) {
        return hn::LoadU(DI(), p);
    } else {
        IntsOf<T> r;
        QOVA_EACH(Group<T>::kVectors) r.v[k] = hn::LoadU(DI(), p + k * hn::Lanes(D()));
        return r;
    }
}

// Floats as doubles.
template <class T>
HWY_INLINE T LoadFloats(const float *p) {
    if constexpr (std::is_same_v<T, V>) {
        return hn::PromoteTo(D(), hn::LoadU(DF(), p));
    } else {
        T r;
        QOVA_EACH(Group<T>::kVectors) r.v[k] = hn::PromoteTo(D(), hn::LoadU(DF(), p + k * hn::Lanes(D())));
        return r;
    }
}

// Floats as doubles where m holds, else 0.
HWY_INLINE V FloatsWhere(const MI &m, const float *p) {
    return hn::PromoteTo(D(), hn::IfThenElseZero(hn::RebindMask(DF(), m), hn::LoadU(DF(), p)));
}
template <class T>
HWY_INLINE T LoadFloatsWhere(const IntMaskOf<T> &m, const float *p) {
    if constexpr (std::is_same_v<T, V>) {
        return FloatsWhere(m, p);
    } else {
        T r;
        QOVA_EACH(Group<T>::kVectors) r.v[k] = FloatsWhere(m.v[k], p + k * hn::Lanes(D()));
        return r;
    }
}

// Calls f(lane) for each lane of the group where m holds.
template <class Mask, class F>
HWY_INLINE void ForEachLane(const Mask &m, std::size_t vectors, const F &f) {
    for (std::size_t k = 0; k < vectors; ++k) {
        const M part = Part(m, k);
        if (hn::AllFalse(D(), part)) continue;
        uint8_t bits[(kMaxLanes + 7) / 8] = {};
        hn::StoreMaskBits(D(), part, bits);
        for (std::size_t c = 0; c < hn::Lanes(D()); ++c)
            if (bits[c / 8] & (1u << (c % 8))) f(k * hn::Lanes(D()) + c);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace qova::pipeline::groups
HWY_AFTER_NAMESPACE();

#endif
