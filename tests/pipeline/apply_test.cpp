// The in-memory call: any band split, either storage, any strides, in place
// or not, give the same samples; what must come back unchanged does; and a
// context kept between calls gives what a fresh one gives.
#include "pipeline/apply.h"
#include "pipeline/detail/page_offset.h"
#include "pipeline/hsi_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using qova::Context;
using qova::Operation;
using qova::Pixels;
using qova::PreparedOperation;

std::shared_ptr<const qova::ChromaTable> table() {
    static const auto loaded = qova::load_table(QOVA_DATA_DIR "/cie_table.txt").value();
    return loaded;
}

std::shared_ptr<const PreparedOperation> prepared(const Operation &op) {
    return PreparedOperation::make(op, table()).value();
}

const Operation kOperations[] = {Operation::saturation(-35),   Operation::saturation(70),
                                 Operation::hue(45),           Operation::hue(-80, {300, 1900, 2500}),
                                 Operation::bandpass(520, 60), Operation::bandpass(610, 90, 3, false)};

// Random samples of `channels` per pixel at `depth`, greys among them.
std::vector<uint16_t> noise(int32_t width, int32_t rows, int channels, int depth, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> pick(0, depth == 16 ? 65535 : 255);
    std::vector<uint16_t> v(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows) *
                            static_cast<std::size_t>(channels));
    for (std::size_t px = 0; px < v.size() / static_cast<std::size_t>(channels); ++px)
        for (int k = 0; k < channels; ++k) {
            uint16_t &s = v[px * static_cast<std::size_t>(channels) + static_cast<std::size_t>(k)];
            s = static_cast<uint16_t>(px % 7 == 0 && k > 0 && k < 3 ? v[px * static_cast<std::size_t>(channels)]
                                                                    : pick(rng));
        }
    return v;
}

// The whole image in one call, from 16-bit words.
std::vector<uint16_t> whole(const Operation &op, std::vector<uint16_t> samples, int32_t width, int32_t rows,
                            int channels, int depth) {
    Context context;
    const Pixels px = Pixels::words(samples.data(), width, rows, channels, depth);
    EXPECT_TRUE(context.apply(*prepared(op), px, px).ok());
    return samples;
}

// Strips of rows and chunks of pixels (the shapes host libraries hand out),
// one context for all, give the one call's samples.
TEST(Apply, AnySplitGivesTheSameSamples) {
    const int32_t width = 150, rows = 40;
    for (const int channels : {1, 2, 3, 4})
        for (const int depth : {8, 16}) {
            const std::vector<uint16_t> in =
                noise(width, rows, channels, depth, static_cast<unsigned>(channels * depth));
            for (const Operation &op : kOperations) {
                const std::vector<uint16_t> expected = whole(op, in, width, rows, channels, depth);
                const auto ready = prepared(op);
                for (const auto &[chunk_width, chunk_rows] :
                     {std::pair{width, 1}, {width, 16}, {128, 1}, {64, 1}, {128, 128}, {7, 3}}) {
                    Context context;
                    std::vector<uint16_t> out(in.size());
                    for (int32_t y = 0; y < rows; y += chunk_rows)
                        for (int32_t x = 0; x < width; x += chunk_width) {
                            const std::size_t at = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) *
                                                   static_cast<std::size_t>(channels);
                            const auto w = std::min(chunk_width, width - x), h = std::min(chunk_rows, rows - y);
                            const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(width) * channels * 2;
                            const Pixels from =
                                Pixels::packed(const_cast<uint16_t *>(&in[at]), w, h, channels, depth, 2, stride);
                            const Pixels to = Pixels::packed(&out[at], w, h, channels, depth, 2, stride);
                            ASSERT_TRUE(context.apply(*ready, from, to).ok());
                        }
                    ASSERT_EQ(out, expected) << op.info().name << ", " << channels << " channels, " << depth
                                             << " bits, chunks of " << chunk_width << " x " << chunk_rows;
                }
            }
        }
}

// 8-bit samples stored as bytes, in every layout of strides (a channel-last
// view, a view of every other pixel, rows read bottom up, in place), give
// what the same values stored as 16-bit words give.
TEST(Apply, ByteStorageAndStridesGiveTheSameSamples) {
    const int32_t width = 33, rows = 9;
    for (const int channels : {1, 2, 3, 4}) {
        const std::vector<uint16_t> words = noise(width, rows, channels, 8, 40u + static_cast<unsigned>(channels));
        for (const Operation &op : kOperations) {
            const std::vector<uint16_t> expected = whole(op, words, width, rows, channels, 8);
            const auto ready = prepared(op);
            Context context;
            // Packed bytes.
            std::vector<uint8_t> bytes(words.begin(), words.end()), out(bytes.size());
            ASSERT_TRUE(context
                            .apply(*ready, Pixels::packed(bytes.data(), width, rows, channels, 8, 1),
                                   Pixels::packed(out.data(), width, rows, channels, 8, 1))
                            .ok());
            EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.end()), expected) << op.info().name << " packed";
            // Samples a byte apart, pixels with a byte between them, rows
            // bottom up with three bytes between them.
            Pixels view;
            view.width = width;
            view.rows = rows;
            view.channels = channels;
            view.depth = 8;
            view.sample_bytes = 1;
            view.sample_stride = 2;
            view.pixel_stride = 2 * channels + 1;
            view.row_stride = -(view.pixel_stride * width + 3);
            std::vector<uint8_t> spaced(static_cast<std::size_t>(-view.row_stride * rows), 0xEE);
            view.data = reinterpret_cast<char *>(spaced.data()) + (rows - 1) * -view.row_stride;
            const auto sample = [&](int32_t y, int32_t x, int k) -> uint8_t & {
                return *reinterpret_cast<uint8_t *>(view.row(y) + x * view.pixel_stride + k * view.sample_stride);
            };
            const auto packed_at = [&](int32_t y, int32_t x, int k) {
                return static_cast<std::size_t>((y * width + x) * channels + k);
            };
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < width; ++x)
                    for (int k = 0; k < channels; ++k)
                        sample(y, x, k) = static_cast<uint8_t>(words[packed_at(y, x, k)]);
            ASSERT_TRUE(context.apply(*ready, view, view).ok());  // in place
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < width; ++x)
                    for (int k = 0; k < channels; ++k)
                        ASSERT_EQ(sample(y, x, k), expected[packed_at(y, x, k)])
                            << op.info().name << " strided, in place";
        }
    }
}

// Strength 0 gives every sample back, and alpha passes through every
// operation, at both depths and storages.
TEST(Apply, WhatMustComeBackComesBack) {
    const int32_t width = 257, rows = 5;
    for (const int depth : {8, 16})
        for (const int channels : {1, 2, 3, 4}) {
            const std::vector<uint16_t> in = noise(width, rows, channels, depth, 7u * static_cast<unsigned>(depth));
            for (const Operation &op : {Operation::saturation(0), Operation::hue(0), Operation::hue(0, {1234})})
                EXPECT_EQ(whole(op, in, width, rows, channels, depth), in) << op.info().name << " at strength 0";
            if (channels % 2 != 0) continue;
            for (const Operation &op : kOperations) {
                const std::vector<uint16_t> out = whole(op, in, width, rows, channels, depth);
                for (std::size_t i = static_cast<std::size_t>(channels) - 1; i < in.size();
                     i += static_cast<std::size_t>(channels))
                    ASSERT_EQ(out[i], in[i]) << op.info().name << ": alpha";
            }
        }
}

// Values worked out by hand: saturation -100 makes each pixel its mean grey
// ((200 + 100 + 0) / 3 = 100); the fixed poles at strength 100 send yellow
// (60 degrees, a band edge) to green's pole, so (255, 255, 0) becomes
// (0, 255, 0) with its sum 510 kept as brightness: (0, 255, 255)? no: the
// sum stays, so green takes all of it, clamped at 255.
TEST(Apply, ValuesWorkedOutByHand) {
    struct Case {
        Operation op;
        std::vector<uint16_t> in, want;
    } cases[] = {
        {Operation::saturation(-100), {200, 100, 0, 30, 60, 90}, {100, 100, 100, 60, 60, 60}},
        {Operation::saturation(-100), {255, 255, 255, 0, 0, 0}, {255, 255, 255, 0, 0, 0}},
        {Operation::hue(100), {255, 0, 0, 0, 0, 255}, {255, 0, 0, 0, 0, 255}},  // on their poles
        {Operation::hue(50, {1200}), {0, 255, 0, 128, 128, 128}, {0, 255, 0, 128, 128, 128}},
    };
    for (const Case &c : cases) {
        const auto n = static_cast<int32_t>(c.in.size() / 3);
        EXPECT_EQ(whole(c.op, c.in, n, 1, 3, 8), c.want) << c.op.info().name;
    }
}

// A grey lies at 577 nm: a band far from it dims it by the weight
// 1 / (1 + q^(2 order)), q = whole half-bandwidths away; in stored values
// (no linear light) 128 becomes 128 / 37 at q = 6, order 1, rounded.
TEST(Apply, BandFilterDimsAGreyByItsWeight) {
    const std::vector<uint16_t> grey = {128, 128, 128};
    EXPECT_EQ(whole(Operation::bandpass(577, 2, 2, false), grey, 1, 1, 3, 8), grey);
    const auto dimmed = static_cast<uint16_t>(std::lround(128.0 / 37));  // |577 - 700| / 20 = 6
    EXPECT_EQ(whole(Operation::bandpass(700, 40, 1, false), grey, 1, 1, 3, 8),
              (std::vector<uint16_t>{dimmed, dimmed, dimmed}));
}

// A context that ran other operations before gives what a fresh one gives.
TEST(Apply, AContextKeptBetweenCallsForgetsNothingItShould) {
    const std::vector<uint16_t> in = noise(64, 3, 3, 8, 5);
    Context kept;
    for (int round = 0; round < 2; ++round)
        for (const Operation &op : kOperations) {
            std::vector<uint16_t> out = in;
            const Pixels px = Pixels::words(out.data(), 64, 3, 3, 8);
            ASSERT_TRUE(kept.apply(*prepared(op), px, px).ok());
            EXPECT_EQ(out, whole(op, in, 64, 3, 3, 8)) << op.info().name << ", round " << round;
        }
}

// A chain's steps, part by part into another buffer, give each step's
// whole-image call one after another; a context that ran the steps alone
// before runs them chained the same.
TEST(Apply, ChainedStepsAreTheStepsInTurn) {
    const int32_t width = 700, rows = 300;  // several parts
    const std::vector<uint16_t> in = noise(width, rows, 4, 16, 8);
    const std::vector<std::vector<Operation>> chains = {
        {kOperations[0], kOperations[3]},
        {kOperations[4], kOperations[2], kOperations[1]},
        {kOperations[5], kOperations[5]},
    };
    Context context;
    for (const auto &chain : chains) {
        std::vector<uint16_t> want = in;
        qova::PreparedSteps steps;
        for (const Operation &op : chain) {
            want = whole(op, want, width, rows, 4, 16);
            steps.push_back(prepared(op));
            std::vector<uint16_t> alone = in;  // the step alone, in the same context
            const Pixels px = Pixels::words(alone.data(), width, 2, 4, 16);
            ASSERT_TRUE(context.apply(*steps.back(), px, px).ok());
        }
        std::vector<uint16_t> source = in, got(in.size());
        ASSERT_TRUE(context
                        .apply(steps, Pixels::words(source.data(), width, rows, 4, 16),
                               Pixels::words(got.data(), width, rows, 4, 16))
                        .ok());
        EXPECT_EQ(got, want) << chain.size() << " steps";
        EXPECT_EQ(source, in) << "the input was written";
    }
    EXPECT_FALSE(context.apply(qova::PreparedSteps{}, Pixels::words(nullptr, 0, 0, 3, 8), Pixels()).ok());
}

// The planes of every pixel are the exact conversion's, part by part.
TEST(Apply, PlanesAreTheExactConversions) {
    const int32_t width = 300, rows = 400;  // several parts
    const std::vector<uint16_t> in = noise(width, rows, 3, 16, 3);
    std::vector<uint16_t> copy = in;
    Context context;
    int32_t seen = 0;
    const qova::Status status = context.planes(
        *prepared(Operation::hue(10)), Pixels::words(copy.data(), width, rows, 3, 16), false,
        [&](int32_t first, const qova::PlaneRows &planes, const qova::PlaneRows *out) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(first, seen);
            for (int r = 0; r < planes.rows; ++r)
                for (int32_t x = 0; x < width; ++x) {
                    const uint16_t *px =
                        &in[(static_cast<std::size_t>(first + r) * width + static_cast<std::size_t>(x)) * 3];
                    const qova::pipeline::HsiPixel exact = qova::pipeline::exact_hsi(px[0], px[1], px[2]);
                    ASSERT_EQ(planes.row(0, r)[x], exact.sum);
                    ASSERT_EQ(planes.row(1, r)[x], exact.hue);
                    ASSERT_EQ(planes.row(2, r)[x], exact.sat);
                }
            seen += planes.rows;
        });
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(seen, rows);
    EXPECT_EQ(copy, in) << "looking changes nothing";
}

TEST(Apply, RefusedWithoutWhatItNeeds) {
    EXPECT_EQ(PreparedOperation::make(Operation::bandpass(520, 60)).status().message(),
              "the band filter needs its chromaticity table");
    EXPECT_EQ(PreparedOperation::make(Operation::hue(10, {3700})).status().message(),
              "poles: 370 is not between 0 and 360 degrees");
    EXPECT_EQ(PreparedOperation::make(Operation::bandpass(520, 1), table()).status().code(),
              qova::Status::Code::BadArgument);
}

}  // namespace

// Buffers start where they are asked to within 4 KiB pages, with room for
// what they hold (every element written: the sanitized builds see overruns),
// however the allocator places their storage and whatever they grew from.
TEST(OffsetBuffer, StartsWhereAskedWithRoomForItsElements) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{4}, std::size_t{2048}, std::size_t{4092}}) {
        qova::pipeline::OffsetBuffer<int32_t> buffer(offset);
        for (const std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{3}, std::size_t{70000}}) {
            buffer.resize(n);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096, offset) << n << " elements";
            EXPECT_EQ(buffer.size(), n);
            std::fill(buffer.data(), buffer.data() + n, int32_t(7));
        }
    }
}
