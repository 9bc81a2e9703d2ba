// The tool's fast HSI mapping against the exact double-precision one: the
// planes the operators see must be the same, and a changed pixel must come
// back within one level of the exact result, at 8 and 16 bits. Each target's
// row kernels must give the reference's bits, and leaving the hue out must
// not change a saturation change.
#include "pipeline/hsi_mapping.h"
#include "codecs/raster.h"
#include "pipeline/detail/hsi_rows.h"
#include "reference_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace codecs = qova::codecs;
namespace pipeline = qova::pipeline;

namespace {

using pipeline::HsiMapping;

// The reds the colour sweeps take: all of them, or every few in the
// sanitized builds.
#ifndef QOVA_RED_STEP
#define QOVA_RED_STEP 1
#endif
constexpr int kRedStep = QOVA_RED_STEP;

struct Colours {
    codecs::RasterInfo info;
    std::vector<uint16_t> samples;  // one row, interleaved RGB
};

// The 8-bit colours with the given red, all 65536 of them.
Colours eight_bit_slice(int red) {
    Colours c;
    c.info.bit_depth = 8;
    for (int g = 0; g < 256; ++g)
        for (int b = 0; b < 256; ++b) c.samples.insert(c.samples.end(), {uint16_t(red), uint16_t(g), uint16_t(b)});
    return c;
}

// Random 16-bit colours with greys, primaries and near-greys among them, and
// colours whose hue lies within 3e-7 of a tie between two tenths.
Colours sixteen_bit(std::size_t n) {
    Colours c;
    c.info.bit_depth = 16;
    c.samples = {3901,  5023,  38194, 13546, 33751, 22961, 39716, 29618, 31985,
                 28648, 11818, 15763, 26091, 42632, 58729, 62619, 36304, 39576};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(0, 65535), near(-3, 3);
    for (std::size_t i = 0; i < n; ++i) {
        const int v = any(rng);
        switch (i % 4) {
        case 0: c.samples.insert(c.samples.end(), {uint16_t(any(rng)), uint16_t(any(rng)), uint16_t(any(rng))}); break;
        case 1: {  // near grey: tiny saturation, ill-conditioned hue
            const auto nudge = [&](int d) { return uint16_t(std::clamp(v + d, 0, 65535)); };
            c.samples.insert(c.samples.end(), {nudge(near(rng)), nudge(near(rng)), nudge(near(rng))});
            break;
        }
        case 2: c.samples.insert(c.samples.end(), {uint16_t(v), 0, uint16_t(any(rng) % 2 ? v : 0)}); break;
        default: c.samples.insert(c.samples.end(), {uint16_t(v), uint16_t(v), uint16_t(v)}); break;
        }
    }
    return c;
}

struct Planes {
    std::vector<int32_t> p[3];
    qova::PlaneRows rows(int32_t width) {
        qova::PlaneRows r;
        for (int k = 0; k < 3; ++k) {
            p[k].resize(static_cast<std::size_t>(width));
            r.plane[k] = p[k].data();
        }
        r.rows = 1;
        r.width = width;
        return r;
    }
};

void check(Colours colours) {
    codecs::RasterInfo &info = colours.info;
    info.channels = 3;
    info.height = 1;
    info.width = static_cast<int32_t>(colours.samples.size() / 3);
    const qova::Pixels raw = qova::Pixels::words(colours.samples.data(), info.width, 1, 3, info.bit_depth);
    HsiMapping mapping;
    Planes before, after;
    const qova::PlaneRows in = before.rows(info.width);
    mapping.to_planes(raw, in);

    std::vector<pipeline::HsiPixel> exact(static_cast<std::size_t>(info.width));
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const uint16_t *px = &colours.samples[i * 3];
        exact[i] = pipeline::exact_hsi(px[0], px[1], px[2]);
        ASSERT_EQ(before.p[1][i], exact[i].hue) << px[0] << " " << px[1] << " " << px[2];
        ASSERT_EQ(before.p[2][i], exact[i].sat) << px[0] << " " << px[1] << " " << px[2];
        ASSERT_EQ(before.p[0][i], exact[i].sum);
    }

    // What the operators do: saturation alone, hue alone, both; some pixels left.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any_hue(0, 3600), any_sat(0, 999), kind(0, 3);
    const qova::PlaneRows changed = after.rows(info.width);
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const int k = kind(rng);
        after.p[0][i] = before.p[0][i];
        after.p[1][i] = k == 1 || k == 2 ? any_hue(rng) : before.p[1][i];
        after.p[2][i] = k == 0 || k == 2 ? any_sat(rng) : before.p[2][i];
    }
    std::vector<uint16_t> out(colours.samples.size());
    mapping.from_planes(changed, in, raw, qova::Pixels::words(out.data(), info.width, 1, 3, info.bit_depth));
    // Within one level each, and without a lean: a result truncated where it
    // should be rounded stays within the level but moves the mean by half.
    int64_t signed_error = 0, changed_samples = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const uint16_t *px = &colours.samples[i * 3], *got = &out[i * 3];
        const bool same = after.p[1][i] == before.p[1][i] && after.p[2][i] == before.p[2][i];
        const std::array<uint16_t, 3> want =
            same ? std::array<uint16_t, 3>{px[0], px[1], px[2]}
                 : pipeline::exact_rgb(after.p[1][i], after.p[2][i], after.p[0][i], exact[i], info.max_value());
        for (int k = 0; k < 3; ++k) {
            const int diff = std::abs(int(got[k]) - int(want[static_cast<std::size_t>(k)]));
            if (!same) {
                signed_error += int(got[k]) - int(want[static_cast<std::size_t>(k)]);
                ++changed_samples;
            }
            if (same) {
                ASSERT_EQ(diff, 0) << "an unchanged pixel comes back as it was";
            }
            ASSERT_LE(diff, 1) << px[0] << " " << px[1] << " " << px[2] << " to hue " << after.p[1][i] << ", sat "
                               << after.p[2][i];
        }
    }
    ASSERT_GT(changed_samples, 0);
    EXPECT_LT(std::abs(static_cast<double>(signed_error) / static_cast<double>(changed_samples)), 0.02)
        << "mean signed error over " << changed_samples << " samples";
}

TEST(HsiMapping, EveryEightBitColourMatchesTheExactMapping) {
    for (int red = 0; red < 256; red += kRedStep) check(eight_bit_slice(red));
}

TEST(HsiMapping, SixteenBitColoursMatchTheExactMapping) { check(sixteen_bit(2000000)); }

namespace rows = pipeline::rows;

// Every compiled target this processor runs, and the scalar reference as a
// set of kernels (without split and merge).
std::vector<rows::TargetKernels> targets() { return rows::every_target(); }
const rows::Kernels kReference{nullptr, nullptr, reference::forward, reference::backward, nullptr, nullptr};

std::vector<Colours> every_eight_bit_colour_and_a_sixteen_bit_sweep() {
    std::vector<Colours> all;
    for (int red = 0; red < 256; red += kRedStep) all.push_back(eight_bit_slice(red));
    all.push_back(sixteen_bit(500000));
    return all;
}

// Each target on its own: every 8-bit colour and the 16-bit sweep get the
// exact mapping's planes, ties between two tenths of a degree settled as it
// settles them.
TEST(HsiRows, EveryTargetGivesTheExactPlanes) {
    const std::vector<rows::TargetKernels> all_targets = targets();
    for (const Colours &c : every_eight_bit_colour_and_a_sixteen_bit_sweep()) {
        const std::size_t n = c.samples.size() / 3;
        std::vector<pipeline::HsiPixel> exact(n);
        for (std::size_t i = 0; i < n; ++i)
            exact[i] = pipeline::exact_hsi(c.samples[3 * i], c.samples[3 * i + 1], c.samples[3 * i + 2]);
        for (const rows::TargetKernels &target : all_targets) {
            // Outputs start as values no pixel gets, so that one left unwritten shows.
            std::vector<int32_t> r(n), g(n), b(n), sum(n, -1), hue(n, -1), sat(n, -1);
            std::vector<float> rest(n), saturation(n);
            target.kernels.split(c.samples.data(), n, 3, r.data(), g.data(), b.data());
            target.kernels.forward(n, true,
                                   rows::ForwardArrays{r.data(), g.data(), b.data(), sum.data(), hue.data(), sat.data(),
                                                       rest.data(), saturation.data()});
            for (std::size_t i = 0; i < n; ++i) {
                const uint16_t *px = &c.samples[3 * i];
                ASSERT_TRUE(hue[i] == exact[i].hue && sat[i] == exact[i].sat && sum[i] == exact[i].sum)
                    << target.name << ": " << px[0] << " " << px[1] << " " << px[2];
            }
        }
    }
}

// 16-bit colours whose hue in tenths of a degree lies within 2e-8 of a tie
// (x.5), within the series' error: the kernels must hand each to the exact
// computation to round. Found by a search over
// atan2 in long double, which also gives each its true tenths (in the
// comment) and so its rounding.
struct TieColour {
    uint16_t r, g, b;
    int32_t hue;
};
const TieColour kHueTies[] = {
    {57507, 43474, 48029, 3415},  // 3414.500000017620 tenths
    {36672, 16804, 63386, 2652},  // 2651.500000016134 tenths
    {15284, 60288, 63828, 1837},  // 1837.499999996060 tenths
    {29993, 57749, 13270, 982},   // 981.500000008565 tenths
    {61756, 65179, 28531, 648},   // 648.499999983866 tenths
    {15211, 13721, 18060, 2598},  // 2597.500000011484 tenths
    {5668, 9745, 27232, 2298},    // 2297.500000011484 tenths
    {25907, 37887, 28172, 1302},  // 1302.499999988516 tenths
    {24763, 44193, 20233, 1098},  // 1097.500000011484 tenths
    {53509, 49432, 31945, 498},   // 497.500000011484 tenths
    {48205, 4833, 59692, 2885},   // 2885.499999982380 tenths
    {62657, 724, 15752, 3466},    // 3465.500000010907 tenths
    {57457, 46382, 58598, 2952},  // 2951.500000016134 tenths
    {29186, 12903, 51633, 2648},  // 2647.500000014861 tenths
    {46634, 17489, 10694, 102},   // 102.499999988516 tenths
    {33141, 48223, 43375, 1617},  // 1616.500000003967 tenths
    {25859, 35555, 56023, 2217},  // 2216.500000003967 tenths
    {529, 6418, 31677, 2298},     // 2297.500000011484 tenths
    {12650, 42545, 4571, 1083},   // 1083.499999996033 tenths
    {54844, 40811, 50289, 3185},  // 3185.499999982380 tenths
    {27649, 33347, 24669, 1002},  // 1002.499999988516 tenths
    {14618, 62244, 49367, 1649},  // 1648.500000013993 tenths
    {30609, 18951, 16233, 102},   // 102.499999988516 tenths
    {60032, 13258, 39300, 3263},  // 3262.500000003940 tenths
    {29748, 1992, 46471, 2782},   // 2781.500000008565 tenths
    {36644, 31721, 55232, 2515},  // 2514.500000017620 tenths
    {18338, 52091, 15683, 1163},  // 1162.500000003940 tenths
    {22354, 25072, 36730, 2298},  // 2297.500000011484 tenths
    {60976, 55993, 34620, 498},   // 497.500000011484 tenths
    {57155, 12466, 2047, 102},    // 102.499999988516 tenths
    {7231, 19447, 18306, 1752},   // 1751.500000016134 tenths
    {33742, 47775, 38297, 1385},  // 1385.499999982380 tenths
    {33854, 19821, 29299, 3185},  // 3185.499999982380 tenths
    {59861, 13408, 27679, 3425},  // 3425.499999998662 tenths
    {45284, 16532, 21968, 3498},  // 3497.500000011484 tenths
    {30068, 52331, 51997, 1792},  // 1792.499999995917 tenths
    {9182, 7370, 16954, 2502},    // 2502.499999988516 tenths
    {9051, 1863, 7692, 3102},     // 3102.499999988516 tenths
    {1387, 64677, 14852, 1317},   // 1316.500000003967 tenths
    {30269, 62591, 20190, 1069},  // 1068.500000006344 tenths
};

TEST(HsiRows, HueTiesAreSettledByTheExactComputationOnEveryTarget) {
    const std::size_t n = std::size(kHueTies);
    std::vector<uint16_t> samples;
    for (const TieColour &t : kHueTies) {
        ASSERT_EQ(pipeline::exact_hsi(t.r, t.g, t.b).hue, t.hue) << t.r << " " << t.g << " " << t.b;
        samples.insert(samples.end(), {t.r, t.g, t.b});
    }
    // Each tie at every place in a group of lanes: the colours repeated with
    // one more in front, until every lane has held each.
    std::vector<uint16_t> row;
    for (std::size_t shift = 0; shift < 16; ++shift) {
        row.insert(row.end(), {1, 2, 3});
        row.insert(row.end(), samples.begin(), samples.end());
    }
    const std::size_t pixels = row.size() / 3;
    for (const rows::TargetKernels &target : targets()) {
        std::vector<int32_t> r(pixels), g(pixels), b(pixels), sum(pixels), hue(pixels, -1), sat(pixels);
        std::vector<float> rest(pixels), saturation(pixels);
        target.kernels.split(row.data(), pixels, 3, r.data(), g.data(), b.data());
        const std::size_t settled =
            target.kernels.forward(pixels, true,
                                   rows::ForwardArrays{r.data(), g.data(), b.data(), sum.data(), hue.data(), sat.data(),
                                                       rest.data(), saturation.data()});
        for (std::size_t i = 0; i < pixels; ++i) {
            const pipeline::HsiPixel exact = pipeline::exact_hsi(r[i], g[i], b[i]);
            ASSERT_EQ(hue[i], exact.hue) << target.name << ": " << r[i] << " " << g[i] << " " << b[i];
        }
        // Every tie, and nothing else, went to the exact computation (the
        // series rounds most of these right, so the count is what shows it).
        EXPECT_EQ(settled, 16 * n) << target.name;
    }
    EXPECT_GT(n, 30u);
}

// The kernels divide by 3, 10 and 180 as q = n (1 / d) corrected once by
// the remainder n - q d, both steps fused multiply-adds. That is the
// correctly rounded quotient: here for every int32 numerator near the ends
// and middle of the range, and for random doubles of every exponent the
// kernels meet (from 2^-60 to 2^40), each against the division.
TEST(HsiRows, CorrectedProductsAreTheQuotients) {
    std::mt19937_64 rng(17);
    for (const double d : {3.0, 10.0, 180.0}) {
        const double inverse = 1.0 / d;
        const auto corrected = [&](double n) {
            const double q = n * inverse;
            return std::fma(std::fma(-q, d, n), inverse, q);
        };
        for (int64_t n = -2000000; n <= 2000000; ++n)
            for (const int64_t at : {int64_t{0}, int64_t{INT32_MAX} - 2000000, int64_t{INT32_MIN} + 2000000}) {
                const double v = static_cast<double>(at + n);
                ASSERT_EQ(corrected(v), v / d) << v << " / " << d;
            }
        for (int i = 0; i < 4000000; ++i) {
            const int exponent = int(rng() % 101) - 60;
            const double v = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, exponent);
            ASSERT_EQ(corrected(v), v / d) << std::hexfloat << v << " / " << d;
            ASSERT_EQ(corrected(-v), -v / d) << std::hexfloat << -v << " / " << d;
        }
    }
}

// One row through a set of kernels: the planes and what the way there kept,
// then the samples back from planes the test changed.
struct KernelRun {
    std::vector<int32_t> sum, hue, sat;
    std::vector<float> rest, saturation;
    std::vector<uint16_t> r16, g16, b16;
};

// What an operator might leave: per pixel, a new saturation, a turned hue,
// both, a changed sum, or nothing; in every third row, turned hues alone, as
// the hue operators leave them. Without the hue, plane 1 carries only the
// turn (the way there left 0).
struct Changed {
    std::vector<int32_t> sum, hue, sat;
};
Changed changed_planes(const KernelRun &before, bool with_hue, uint32_t seed) {
    std::mt19937 rng(seed);
    Changed c{before.sum, before.hue, before.sat};
    for (std::size_t i = 0; i < c.sum.size(); ++i) {
        const int turn = int(rng() % 3601) - 1800;
        switch (seed % 3 == 0 ? 1 : rng() % 5) {
        case 0: c.sat[i] = int32_t(rng() % 1000); break;
        case 1: c.hue[i] = with_hue ? (c.hue[i] + turn + 3600) % 3600 : turn; break;
        case 2:
            c.sat[i] = int32_t(rng() % 1000);
            c.hue[i] = with_hue ? (c.hue[i] + turn + 3600) % 3600 : turn;
            break;
        case 3: c.sum[i] = std::max(0, c.sum[i] + int(rng() % 7) - 3); break;
        default: break;
        }
    }
    return c;
}

KernelRun run_kernels(const rows::Kernels &k, const std::vector<int32_t> (&rgb)[3], bool with_hue, uint32_t max,
                      uint32_t seed) {
    const std::size_t n = rgb[0].size();
    KernelRun r;
    for (auto *v : {&r.sum, &r.hue, &r.sat}) v->assign(n, -1);
    for (auto *v : {&r.rest, &r.saturation}) v->assign(n, -1.0f);
    for (auto *v : {&r.r16, &r.g16, &r.b16}) v->assign(n, 0);
    k.forward(n, with_hue,
              rows::ForwardArrays{rgb[0].data(), rgb[1].data(), rgb[2].data(), r.sum.data(), r.hue.data(), r.sat.data(),
                                  r.rest.data(), r.saturation.data()});
    const Changed c = changed_planes(r, with_hue, seed);
    k.backward(n, with_hue, max,
               rows::BackwardArrays{rgb[0].data(), rgb[1].data(), rgb[2].data(), c.sum.data(), c.hue.data(),
                                    c.sat.data(), r.sum.data(), r.hue.data(), r.sat.data(), r.rest.data(),
                                    r.saturation.data(), r.r16.data(), r.g16.data(), r.b16.data()});
    return r;
}

template <class T>
bool same_bits(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Every target against the scalar reference, bit for bit: the planes, what
// the way there kept, and the samples back from changed planes.
void expect_reference_bits(const std::vector<int32_t> (&rgb)[3], uint32_t max, uint32_t seed, const char *what) {
    for (const bool with_hue : {true, false}) {
        const KernelRun a = run_kernels(kReference, rgb, with_hue, max, seed);
        for (const rows::TargetKernels &target : targets()) {
            const KernelRun b = run_kernels(target.kernels, rgb, with_hue, max, seed);
            const std::string at = target.name + ", " + what + (with_hue ? "" : ", hue left out");
            ASSERT_TRUE(same_bits(a.sum, b.sum) && same_bits(a.hue, b.hue) && same_bits(a.sat, b.sat)) << at;
            ASSERT_TRUE(same_bits(a.rest, b.rest) && same_bits(a.saturation, b.saturation)) << at;
            ASSERT_TRUE(same_bits(a.r16, b.r16) && same_bits(a.g16, b.g16) && same_bits(a.b16, b.b16)) << at;
        }
    }
}

TEST(HsiRows, EveryTargetGivesTheReferenceBits) {
    for (int red = 0; red < 256; red += kRedStep) {  // every 8-bit colour
        std::vector<int32_t> rgb[3];
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                rgb[0].push_back(red);
                rgb[1].push_back(g);
                rgb[2].push_back(b);
            }
        expect_reference_bits(rgb, 255, uint32_t(red), "8-bit colours");
    }
    // Every row length up to several groups of the widest vectors, so that
    // every tail is met, and 16-bit samples with greys, primaries and
    // extremes among them.
    std::mt19937 rng(3);
    for (std::size_t width = 1; width <= 160; ++width)
        for (int repeat = 0; repeat < 8; ++repeat) {
            std::vector<int32_t> rgb[3];
            for (std::size_t i = 0; i < width; ++i) {
                const int32_t v = int32_t(rng() % 65536), kind = int32_t(rng() % 4);
                for (auto &plane : rgb)
                    plane.push_back(kind == 0 ? v : kind == 1 ? int32_t(rng() % 2) * 65535 : int32_t(rng() % 65536));
            }
            expect_reference_bits(rgb, 65535, uint32_t(width * 100 + std::size_t(repeat)), "16-bit row");
        }
}

// Rows of every length to several of the widest vectors, RGB (split and
// merged a vector at a time) and RGBA, on each target: the planes hold the
// samples, and the merged row the results, with the input's alpha.
template <class Sample>
void expect_split_and_merged(const rows::TargetKernels &t, int channels, std::size_t width) {
    const std::size_t n = width * std::size_t(channels), top = sizeof(Sample) == 1 ? 255 : 65535;
    std::vector<Sample> src(n), dst(n, 7);
    for (std::size_t i = 0; i < n; ++i) src[i] = Sample((i * 40503 + width) % (top + 1));
    std::vector<int32_t> planes[3];
    for (auto &plane : planes) plane.assign(width, -1);
    t.kernels.split_of(src.data())(src.data(), width, channels, planes[0].data(), planes[1].data(), planes[2].data());
    std::vector<uint16_t> results[3];
    for (int p = 0; p < 3; ++p)
        for (std::size_t x = 0; x < width; ++x)
            results[p].push_back(uint16_t((x * 2731 + std::size_t(p) * 80) % (top + 1)));
    t.kernels.merge_of(src.data())(results[0].data(), results[1].data(), results[2].data(), src.data(), width, channels,
                                   dst.data());
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t at = x * std::size_t(channels);
        for (int p = 0; p < 3; ++p) {
            ASSERT_EQ(planes[p][x], src[at + std::size_t(p)]) << t.name << " split, width " << width;
            ASSERT_EQ(dst[at + std::size_t(p)], results[p][x]) << t.name << " merge, width " << width;
        }
        if (channels == 4) {
            ASSERT_EQ(dst[at + 3], src[at + 3]) << t.name << " alpha, width " << width;
        }
    }
}

TEST(HsiRows, EveryTargetSplitsAndMergesRows) {
    for (const rows::TargetKernels &t : targets())
        for (const int channels : {3, 4})
            for (std::size_t width = 1; width <= 200; ++width) {
                expect_split_and_merged<uint8_t>(t, channels, width);
                expect_split_and_merged<uint16_t>(t, channels, width);
            }
}

TEST(HsiMapping, LeavingTheHueOutChangesNoSaturationChange) {
    std::mt19937 rng(5);
    for (int red = 0; red < 256; red += 3) {
        Colours colours = eight_bit_slice(red);
        codecs::RasterInfo &info = colours.info;
        info.channels = 3;
        info.height = 1;
        info.width = static_cast<int32_t>(colours.samples.size() / 3);
        const qova::Pixels raw = qova::Pixels::words(colours.samples.data(), info.width, 1, 3, 8);
        HsiMapping with(HsiMapping::Hue::Computed), without(HsiMapping::Hue::LeftOut);
        Planes a, b, changed_a, changed_b;
        const qova::PlaneRows pa = a.rows(info.width), pb = b.rows(info.width);
        with.to_planes(raw, pa);
        without.to_planes(raw, pb);
        ASSERT_EQ(a.p[0], b.p[0]);
        ASSERT_EQ(a.p[2], b.p[2]);
        ASSERT_TRUE(std::all_of(b.p[1].begin(), b.p[1].end(), [](int32_t h) { return h == 0; }));
        const qova::PlaneRows ca = changed_a.rows(info.width), cb = changed_b.rows(info.width);
        for (std::size_t i = 0; i < a.p[0].size(); ++i) {
            const int32_t sat = rng() % 2 ? int32_t(rng() % 1000) : a.p[2][i];
            changed_a.p[0][i] = a.p[0][i];
            changed_a.p[1][i] = a.p[1][i];
            changed_a.p[2][i] = sat;
            changed_b.p[0][i] = b.p[0][i];
            changed_b.p[1][i] = b.p[1][i];
            changed_b.p[2][i] = sat;
        }
        std::vector<uint16_t> out_a(colours.samples.size()), out_b(colours.samples.size());
        with.from_planes(ca, pa, raw, qova::Pixels::words(out_a.data(), info.width, 1, 3, 8));
        without.from_planes(cb, pb, raw, qova::Pixels::words(out_b.data(), info.width, 1, 3, 8));
        ASSERT_EQ(out_a, out_b) << "red " << red;

        // A turn of the hue all the same finds each pixel's own hue first.
        for (std::size_t i = 0; i < a.p[0].size(); ++i) changed_b.p[1][i] = 300;
        without.from_planes(cb, pb, raw, qova::Pixels::words(out_b.data(), info.width, 1, 3, 8));
        for (std::size_t i = 0; i < a.p[0].size(); ++i) {
            const uint16_t *px = &colours.samples[i * 3];
            const pipeline::HsiPixel exact = pipeline::exact_hsi(px[0], px[1], px[2]);
            const auto want = pipeline::exact_rgb(exact.hue + 300, changed_b.p[2][i], exact.sum, exact, 255);
            for (std::size_t k = 0; k < 3; ++k)
                ASSERT_LE(std::abs(int(out_b[i * 3 + k]) - int(want[k])), 1)
                    << px[0] << " " << px[1] << " " << px[2] << " turned by 30 degrees";
        }
    }
}

}  // namespace
