// The reference host's own promises: part plans, guarded stores, call order.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Binds a fresh descriptor to a MemorySource and collects the height ZENK_Getpart reports for each
// part. A negative result ends the loop, and that result must be kNoMoreParts. For example, a
// 7-row image in parts of 3 gives 3, 3, 1.
std::vector<int> served_heights(const zenk::Image &image, zenk::PartPlan plan) {
    zenk::MemorySource source(image, std::move(plan));
    ImageDescriptor in{};
    zenk::bind(in, source, image.width, image.attribute);
    std::vector<int> heights;
    for (;;) {
        const int n = ZENK_Getpart(&in);
        if (n < 0) {
            // Any other negative status here is a fetch failure, not the end of the image.
            EXPECT_EQ(n, zenk::kNoMoreParts);
            return heights;
        }
        heights.push_back(n);
    }
}

TEST(MemoryHost, PartPlans) {
    // Seven rows in parts of 3 give two full parts and then the 1 row left over.
    EXPECT_EQ(served_heights(zenk::Image(2, 7), zenk::PartPlan::rows(3)), (std::vector<int>{3, 3, 1}));
    // An exact multiple stops after the last full part and adds no empty part.
    EXPECT_EQ(served_heights(zenk::Image(2, 6), zenk::PartPlan::rows(3)), (std::vector<int>{3, 3}));
    // An image of zero rows still serves one part, of height 0.
    EXPECT_EQ(served_heights(zenk::Image(2, 0), zenk::PartPlan::rows(3)), (std::vector<int>{0}));
    // An exact plan may hold zero-row parts, and they are served where they stand.
    EXPECT_EQ(served_heights(zenk::Image(2, 3), zenk::PartPlan::exactly({0, 3, 0})), (std::vector<int>{0, 3, 0}));
    // {1, 1} covers only 2 of the 3 rows, so it is refused with std::invalid_argument.
    EXPECT_THROW(served_heights(zenk::Image(2, 3), zenk::PartPlan::exactly({1, 1})), std::invalid_argument);
    // {4, -1} sums to 3 but holds a negative height, and it is refused too.
    EXPECT_THROW(served_heights(zenk::Image(2, 3), zenk::PartPlan::exactly({4, -1})), std::invalid_argument);
}

// A misbehaving operator: writes one sample at (row, col) of the part, then stores.
int write_at(ImageDescriptor *in, ImageDescriptor *out, int row, int col) {
    // Zeroes all three planes over the fetched part's n rows and full width. It then sets plane1
    // at (row, col), which the cases place inside or just outside the part, and stores.
    const int n = ZENK_Getpart(in);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < in->width; ++c) out->plane0[r][c] = out->plane1[r][c] = out->plane2[r][c] = 0;
    out->plane1[row][col] = 1;
    return ZENK_Putpart(out);
}

// Each case uses a 4-wide image served as one 3-row part. Rows 0..2 and columns 0..3 are inside,
// and one step past any edge must give kGuardViolated.
TEST(MemoryHost, GuardedSinkRefusesWritesOutsideThePart) {
    const struct {
        int row, col;
        int status;
    } cases[] = {
        {0, 0, 0},
        {2, 3, 0},  // inside
        {-1, 0, zenk::kGuardViolated},
        {3, 0, zenk::kGuardViolated},  // rows beyond the part
        {0, -1, zenk::kGuardViolated},
        {1, 4, zenk::kGuardViolated},  // columns beyond the width
    };
    for (const auto &c : cases) {
        // Each case gets a new harness, so every case starts from an unrun image.
        Harness h(zenk::Image(4, 3), zenk::PartPlan::rows(3));
        EXPECT_EQ(h.run([&](ImageDescriptor *in, ImageDescriptor *out) { return write_at(in, out, c.row, c.col); }),
                  c.status)
            << c.row << "," << c.col;
    }
}

// The image is 1 wide and 2 rows tall, in parts of 1, so the first store leaves a row still to
// come and the second store is the last.
TEST(MemoryHost, StoreWithoutFetchAndContinuesFlag) {
    Harness h(zenk::Image(1, 2), zenk::PartPlan::rows(1));
    h.run([](ImageDescriptor *in, ImageDescriptor *out) {
        // Nothing has been fetched yet, so a store is out of order.
        EXPECT_EQ(ZENK_Putpart(out), zenk::kOutOfOrder);
        EXPECT_EQ(ZENK_Getpart(out), zenk::kUnbound) << "outputs are never fetched";
        EXPECT_EQ(ZENK_Getpart(in), 1);
        // All three planes of the 1x1 part are written before the store.
        out->plane0[0][0] = out->plane1[0][0] = out->plane2[0][0] = 0;
        EXPECT_EQ(ZENK_Putpart(out), 0);
        // One of the two rows is still unserved, so continues is set.
        EXPECT_EQ(out->continues, 1u);
        EXPECT_EQ(ZENK_Getpart(in), 1);
        out->plane0[0][0] = out->plane1[0][0] = out->plane2[0][0] = 0;
        EXPECT_EQ(ZENK_Putpart(out), 0);
        // The last row is stored, so continues drops to 0.
        EXPECT_EQ(out->continues, 0u);
        EXPECT_EQ(ZENK_Getpart(in), zenk::kNoMoreParts);
        return 0;
    });
    // Once the run is over, a null descriptor is reported as unbound as well.
    EXPECT_EQ(ZENK_Getpart(nullptr), zenk::kUnbound);
}

TEST(MemoryHost, InjectedFaultLeavesTheImageAlone) {
    Harness h(zenk::Image(1, 2), zenk::PartPlan::rows(1));
    // The first fetch is made to return -42 in place of a part.
    h.trace.fail_getpart(1, -42);
    h.run([](ImageDescriptor *in, ImageDescriptor *) {
        EXPECT_EQ(ZENK_Getpart(in), -42);
        // The part the failed call would have served comes out of this second call.
        EXPECT_EQ(ZENK_Getpart(in), 1) << "the failed call served nothing";
        return 0;
    });
}

// No ErrorScope is open, so the text goes to standard error with a newline added.
TEST(MemoryHost, ErrorTextGoesToStandardErrorWithNewline) {
    ::testing::internal::CaptureStderr();
    ZENK_Error("Saturation Variation");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Saturation Variation\n");
}

struct Texts final : zenk::ErrorListener {
    std::vector<std::string> seen;
    // The test below expects ZENK_Error(nullptr) to reach here as an empty text.
    void error(const char *text) override { seen.emplace_back(text); }
};

// A scope takes its own thread's texts only, the innermost one wins, and
// closing it gives them back to the one outside.
TEST(MemoryHost, ErrorScopesBelongToTheirThread) {
    // Standard error is captured so that any text no scope takes can be seen. Only "four" should
    // reach it.
    Texts outer, inner, other;
    ::testing::internal::CaptureStderr();
    {
        const zenk::ErrorScope a(outer);
        ZENK_Error("one");
        {
            const zenk::ErrorScope b(inner);
            ZENK_Error("two");
            // The new thread sees neither a nor b, so its own scope c takes "three".
            std::thread([&] {
                const zenk::ErrorScope c(other);
                ZENK_Error("three");
            }).join();
            // A thread with no scope of its own writes to standard error, even while the main
            // thread has scopes open.
            std::thread([] { ZENK_Error("four"); }).join();
        }
        // With b closed, outer takes texts again. The null text is recorded as "".
        ZENK_Error(nullptr);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "four\n");
    EXPECT_EQ(outer.seen, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(inner.seen, std::vector<std::string>{"two"});
    EXPECT_EQ(other.seen, std::vector<std::string>{"three"});
}

// Calls on descriptors the trace did not bind are not recorded.
TEST(MemoryHost, TraceRecordsOnlyWhatItBinds) {
    zenk::Image image(2, 2);
    // Two sources over one image but with different plans. The heights 2 and 1 show which source
    // served each fetch.
    zenk::MemorySource plain(image, zenk::PartPlan::rows(2)), traced(image, zenk::PartPlan::rows(1));
    ImageDescriptor a{}, b{};
    zenk::Trace trace;
    zenk::bind(a, plain, 2, 0);
    trace.bind(b, traced, 2, 0);
    // Even with the trace active, a stays unrecorded because zenk::bind, not trace.bind, bound it.
    const zenk::TraceScope scope(trace);
    EXPECT_EQ(ZENK_Getpart(&a), 2);
    EXPECT_EQ(ZENK_Getpart(&b), 1);
    EXPECT_EQ(ZENK_Refresh(&b, 0), 0);
    ZENK_Error("x");
    // a's fetch leaves no mark. Three calls are recorded: b's fetch, its refresh and the error
    // text.
    EXPECT_EQ(trace.sequence(), "GR0");
    ASSERT_EQ(trace.calls.size(), 3u);
    EXPECT_EQ(trace.calls[0].image, &b);
    EXPECT_EQ(trace.calls[0].result, 1);
    EXPECT_EQ(trace.calls[2].text, "x");
}

}  // namespace
