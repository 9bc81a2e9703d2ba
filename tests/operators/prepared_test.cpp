// Prepared operators give what their plain calls give, run after run, with
// the same statuses, host calls and failure texts.
#include "qova.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Deleter that lets unique_ptr hand a prepared operator back through QOVA_Release.
struct Released {
    void operator()(QOVA_Operator *op) const { QOVA_Release(op); }
};
using Prepared = std::unique_ptr<QOVA_Operator, Released>;

// Reads cie_table.txt into QOVA_TABLE_SIZE entries. The returned count must be at least
// QOVA_TABLE_SIZE - 1.
std::vector<ChromaEntry> table() {
    std::vector<ChromaEntry> t(QOVA_TABLE_SIZE);
    EXPECT_GE(QOVA_readtable("cie_table.txt", t.data()), QOVA_TABLE_SIZE - 1);
    return t;
}

// One operator under test: its plain call, its matching prepare, and the range passed to
// random_image as lo and hi.
struct Case {
    const char *name;
    std::function<int(ImageDescriptor *, ImageDescriptor *)> plain;
    std::function<QOVA_Operator *()> prepare;
    int32_t lo, hi;  // the samples it is given
};

std::vector<Case> cases() {
    // The table is static, so it is read once, and the t.data() pointer the bandpass lambdas use
    // stays valid for every cases() call.
    static const std::vector<ChromaEntry> t = table();
    // The cases cover both strength signs, three poles given out of order, and a bandpass with
    // negative bandwidth and order. Their sample ranges run below 0, and in the last case past
    // 65535.
    return {
        {"saturation -37", [](auto in, auto out) { return QOVA_SatuVariation(in, out, -37); },
         [] { return QOVA_PrepareSatuVariation(-37); }, -20, 1100},
        {"hue 64", [](auto in, auto out) { return QOVA_HuePolarisation(in, out, 64); },
         [] { return QOVA_PrepareHuePolarisation(64); }, -50, 3700},
        {"hue -80 toward 3 poles",
         [](auto in, auto out) {
             // The plain call takes a mutable array, while preparing takes a const one. Both get
             // the same unsorted poles.
             int poles[] = {2500, 300, 1800};
             return QOVA_HuePolarisation1(in, out, -80, poles, 3);
         },
         [] {
             const int poles[] = {2500, 300, 1800};
             return QOVA_PrepareHuePolarisation1(-80, poles, 3);
         },
         -50, 3700},
        {"bandpass 520/60/2", [](auto in, auto out) { return QOVA_XYZfilterTable(in, out, 520, 60, 2, t.data()); },
         [] { return QOVA_PrepareXYZfilter(520, 60, 2, t.data()); }, 0, 65535},
        {"bandpass stop band", [](auto in, auto out) { return QOVA_XYZfilterTable(in, out, 600, -41, -3, t.data()); },
         [] { return QOVA_PrepareXYZfilter(600, -41, -3, t.data()); }, -100, 70000},
    };
}

// Three runs of one prepared operator over different images, in uneven
// parts: each gives the plain call's planes, attribute and host calls.
TEST(Prepared, EveryRunIsThePlainCall) {
    // One prepared operator serves all three seeds, so anything one run left in it would show in a
    // later run.
    for (const Case &c : cases()) {
        const Prepared op(c.prepare());
        ASSERT_NE(op, nullptr) << c.name;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const zenk::Image image = random_image(37, 9, c.lo, c.hi, seed);
            // Parts of 4, 0 and 5 rows cover the 9 rows, one of them empty.
            const zenk::PartPlan parts = zenk::PartPlan::exactly({4, 0, 5});
            // The plain and prepared paths run on twin harnesses over the same image and plan.
            Harness plain(image, parts), prepared(image, parts);
            ASSERT_EQ(plain.run(c.plain), 0) << c.name;
            ASSERT_EQ(
                prepared.run([&op](ImageDescriptor *in, ImageDescriptor *out) { return QOVA_Run(op.get(), in, out); }),
                0)
                << c.name;
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(prepared.output.planes[p], plain.output.planes[p]) << c.name << ", run " << seed;
            EXPECT_EQ(prepared.output.attribute, image.attribute) << c.name;
            // The host calls must match in kind and order, not only in the pixels.
            EXPECT_EQ(prepared.trace.sequence(), plain.trace.sequence()) << c.name;
        }
    }
}

// A failed fetch or store: the same status and text as the plain call.
TEST(Prepared, HostFailuresAsThePlainCall) {
    for (const Case &c : cases()) {
        const Prepared op(c.prepare());
        // Each case runs twice: once with the second fetch failing with -9, once with the second
        // store failing with -7.
        for (const bool at_store : {false, true}) {
            Harness plain(random_image(5, 4, c.lo, c.hi)), prepared(random_image(5, 4, c.lo, c.hi));
            for (Harness *h : {&plain, &prepared})
                at_store ? h->trace.fail_putpart(2, -7) : h->trace.fail_getpart(2, -9);
            // The injected status comes back from the operator unchanged.
            EXPECT_EQ(plain.run(c.plain), at_store ? -7 : -9);
            EXPECT_EQ(
                prepared.run([&op](ImageDescriptor *in, ImageDescriptor *out) { return QOVA_Run(op.get(), in, out); }),
                at_store ? -7 : -9)
                << c.name;
            EXPECT_EQ(prepared.errors(), plain.errors()) << c.name;
            EXPECT_EQ(prepared.trace.sequence(), plain.trace.sequence()) << c.name;
        }
    }
}

// What the plain call rejects, preparing rejects: null, ZENK_ERRNO -20.
TEST(Prepared, RejectedArgumentsGiveNull) {
    // Each prepare below must return null and set ZENK_ERRNO to ZENK_BAD_ARGUMENT. The inputs are
    // saturation ±101, hue strength 200, hue -101, zero poles, null poles, bandwidth ±1 and a null
    // table.
    const std::vector<ChromaEntry> t = table();
    const int poles[] = {100};
    const std::function<QOVA_Operator *()> rejected[] = {
        [] { return QOVA_PrepareSatuVariation(101); },
        [] { return QOVA_PrepareSatuVariation(-101); },
        [] { return QOVA_PrepareHuePolarisation(200); },
        [&poles] { return QOVA_PrepareHuePolarisation1(-101, poles, 1); },
        [&poles] { return QOVA_PrepareHuePolarisation1(10, poles, 0); },
        [] { return QOVA_PrepareHuePolarisation1(10, nullptr, 1); },
        [&t] { return QOVA_PrepareXYZfilter(550, 1, 2, t.data()); },
        [&t] { return QOVA_PrepareXYZfilter(550, -1, 2, t.data()); },
        [] { return QOVA_PrepareXYZfilter(550, 100, 2, nullptr); },
    };
    for (const auto &prepare : rejected) {
        // ZENK_ERRNO is cleared before each prepare, so a value left by an earlier rejection
        // cannot pass the check.
        ZENK_ERRNO = 0;
        EXPECT_EQ(prepare(), nullptr);
        EXPECT_EQ(ZENK_ERRNO, ZENK_BAD_ARGUMENT);
    }
    // Cleared again so that the check below reflects only the calls after it. Saturation 100
    // itself is accepted.
    ZENK_ERRNO = 0;
    const Prepared op(QOVA_PrepareSatuVariation(100));
    ImageDescriptor d{};
    // A null operator, or a null input descriptor, makes QOVA_Run return QOVA_REJECTED.
    EXPECT_EQ(QOVA_Run(nullptr, &d, &d), QOVA_REJECTED);
    EXPECT_EQ(QOVA_Run(op.get(), nullptr, &d), QOVA_REJECTED);
    EXPECT_EQ(ZENK_ERRNO, ZENK_BAD_ARGUMENT);
    // Releasing null must be accepted.
    QOVA_Release(nullptr);
}

// The caller's poles are copied and sorted: its array stays as it was, and a
// later change to it changes nothing; the table is copied too.
TEST(Prepared, KeepsItsOwnPolesAndTable) {
    // The poles are given in descending order. Sorting must happen on the operator's own copy,
    // because poles[0] must still be 2400 afterwards.
    int poles[] = {2400, 600};
    const Prepared hue(QOVA_PrepareHuePolarisation1(50, poles, 2));
    EXPECT_EQ(poles[0], 2400);
    // This change comes after preparing, and the plain call below uses the original {600, 2400},
    // so the outputs match only if the operator ignored it.
    poles[0] = 3000;
    std::vector<ChromaEntry> t = table();
    // Entry 650 - 360 = 290 is set to NaN, so the prepared table has a gap.
    t[650 - 360] = ChromaEntry{std::nan(""), std::nan("")};  // a table with a gap is read at every pixel
    const Prepared band(QOVA_PrepareXYZfilter(520, 60, 2, t.data()));
    // kept holds the table exactly as the operator saw it when prepared.
    const std::vector<ChromaEntry> kept = t;
    // Every entry is then overwritten, so a filter still reading the caller's table would differ
    // from one run on kept.
    t.assign(t.size(), ChromaEntry{0.3, 0.3});
    // Hues outside 0..3600 are worked out as they come, from the poles.
    const std::vector<int32_t> hues = {-50, 0, 700, 1500, 2399, 3300, 3700, 9000};
    Harness a(row_image(hues)), b(row_image(hues));
    ASSERT_EQ(a.run([&hue](ImageDescriptor *in, ImageDescriptor *out) { return QOVA_Run(hue.get(), in, out); }), 0);
    ASSERT_EQ(b.run([](ImageDescriptor *in, ImageDescriptor *out) {
        int p[] = {600, 2400};
        return QOVA_HuePolarisation1(in, out, 50, p, 2);
    }),
              0);
    // Only plane 1 is compared between the prepared and plain hue runs.
    EXPECT_EQ(a.output.planes[1], b.output.planes[1]);
    Harness c(random_image(9, 3, 0, 65535)), d(random_image(9, 3, 0, 65535));
    ASSERT_EQ(c.run([&band](ImageDescriptor *in, ImageDescriptor *out) { return QOVA_Run(band.get(), in, out); }), 0);
    ASSERT_EQ(d.run([&kept](ImageDescriptor *in, ImageDescriptor *out) {
        return QOVA_XYZfilterTable(in, out, 520, 60, 2, kept.data());
    }),
              0);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(c.output.planes[p], d.output.planes[p]);
}

}  // namespace
