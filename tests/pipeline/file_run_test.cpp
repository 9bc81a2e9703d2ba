// The pipeline's threaded run: the same result for every thread count
// and part split, and a failure anywhere ends the run with its own message.
#include "pipeline/transform.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

namespace codecs = qova::codecs;
namespace pipeline = qova::pipeline;

namespace {

using pipeline::Operation;
using pipeline::OperatorKind;

// Serves rows of an image held in memory; fails at a given row if asked.
class MemoryReader final : public codecs::RasterReader {
public:
    // The reader keeps a reference to samples, so the vector must outlive it. info_ is the base
    // class's field.
    MemoryReader(const codecs::RasterInfo &info, const std::vector<uint16_t> &samples, int32_t fail_at = -1)
        : samples_(samples), fail_at_(fail_at) {
        info_ = info;
    }
    // Serves the next rows in order. With fail_at_ 45 and calls of 8 rows, rows 0..39 come back in
    // five calls. The sixth fails because 40 + 8 > 45, so rows 40..44 are never served.
    bool read_rows(int rows, uint16_t *out) override {
        if (fail_at_ >= 0 && next_ + rows > fail_at_) {
            error_ = "damaged at row " + std::to_string(fail_at_);
            return false;
        }
        // A row holds width × channels samples.
        const std::size_t row = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(next_)),
                    row * static_cast<std::size_t>(rows), out);
        next_ += rows;
        return true;
    }

private:
    const std::vector<uint16_t> &samples_;
    // next_ is the first row not yet served. A fail_at_ of -1 turns failing off.
    int32_t next_ = 0, fail_at_;
};

// Keeps rows in image order; fails at a given row if asked.
class MemoryWriter final : public codecs::RasterWriter {
public:
    explicit MemoryWriter(const codecs::RasterInfo &info, int32_t fail_at = -1) : fail_at_(fail_at) {
        row_samples_ = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels);
    }
    // Appends rows in the order the calls arrive. The failure rule matches the reader's: with 24
    // rows written and fail_at_ 30, a call for 8 more fails because 32 > 30.
    bool write_rows(int rows, const uint16_t *in) override {
        if (fail_at_ >= 0 && written_ + rows > fail_at_) {
            error_ = "disk full at row " + std::to_string(fail_at_);
            return false;
        }
        samples.insert(samples.end(), in, in + static_cast<std::size_t>(rows) * row_samples_);
        written_ += rows;
        return true;
    }
    bool finish() override { return true; }
    // Public, so tests can read what was written, including after a failure.
    std::vector<uint16_t> samples;

private:
    int32_t written_ = 0, fail_at_;
};

// Only size, channel count and bit depth are set. The other RasterInfo fields keep their defaults.
codecs::RasterInfo layout(int32_t width, int32_t height, int channels, int depth) {
    codecs::RasterInfo info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.bit_depth = depth;
    return info;
}

// Each sample is drawn uniformly from 0 to the layout's max_value().
std::vector<uint16_t> noise(const codecs::RasterInfo &info, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> pick(0, info.max_value());
    std::vector<uint16_t> v(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) *
                            static_cast<std::size_t>(info.channels));
    for (uint16_t &s : v) s = static_cast<uint16_t>(pick(rng));
    return v;
}

// Centre 520 and bandwidth 60 are set for every kind, not only for Bandpass.
Operation operation(OperatorKind kind, int strength, std::vector<int> poles = {}) {
    Operation op;
    op.kind = kind;
    op.strength = strength;
    op.poles = std::move(poles);
    op.centre = 520;
    op.bandwidth = 60;
    return op;
}

// Streams in through a MemoryReader and out through a MemoryWriter. It returns transform's
// problem, empty on success, and copies whatever the writer kept into *out even on failure.
std::optional<std::string> run(const codecs::RasterInfo &info, const std::vector<uint16_t> &in, const Operation &op,
                               pipeline::RunShape shape, std::vector<uint16_t> *out, int32_t read_fail = -1,
                               int32_t write_fail = -1) {
    MemoryReader reader(info, in, read_fail);
    MemoryWriter writer(info, write_fail);
    auto problem = pipeline::transform(reader, writer, info, "out", op, {}, shape, {}, nullptr);
    *out = writer.samples;
    return problem;
}

TEST(FileRun, SameResultForEveryThreadCountAndPartSplit) {
    ScopedChdir data(QOVA_DATA_DIR);  // the band filter reads its table from here
    const Operation operations[] = {operation(OperatorKind::Saturation, 45), operation(OperatorKind::Hue, -60),
                                    operation(OperatorKind::Hue, 80, {300, 1900}),
                                    operation(OperatorKind::Bandpass, 0)};
    // The layouts cover 3 channels at 8 bits, 4 at 16 and 1 at 8. Their heights of 37, 19 and 11
    // leave uneven last parts for most part sizes.
    for (const codecs::RasterInfo &info : {layout(61, 37, 3, 8), layout(23, 19, 4, 16), layout(17, 11, 1, 8)}) {
        const std::vector<uint16_t> in = noise(info, static_cast<unsigned>(info.width));
        for (const Operation &op : operations) {
            std::vector<uint16_t> expected, got;
            // The reference run uses 64-row parts on one thread. Every layout here is at most 37
            // rows tall, so that is a single part.
            ASSERT_FALSE(run(info, in, op, {64, 1}, &expected));
            ASSERT_EQ(expected.size(), in.size());
            for (const unsigned threads : {1u, 2u, 3u, 5u})
                for (const int part_rows : {1, 3, 7, 64}) {
                    // Each pairing of threads and part rows must reproduce the single-threaded
                    // bytes exactly.
                    ASSERT_FALSE(run(info, in, op, {part_rows, threads}, &got));
                    EXPECT_EQ(got, expected) << "operator " << static_cast<int>(op.kind) << ", " << threads
                                             << " threads, parts of " << part_rows << " rows";
                }
        }
    }
}

TEST(FileRun, PngBytesTheSameOnAnyNumberOfThreads) {
    // The test passes the writer itself to transform, so its own output bytes are what get
    // compared.
    const codecs::RasterInfo info = layout(300, 170, 3, 8);  // several bands of the writer's
    const std::vector<uint16_t> in = noise(info, 3);
    std::string first;
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::string error;
        const auto writer = codecs::open_png_writer(file, info, &error);
        MemoryReader reader(info, in);
        ASSERT_FALSE(pipeline::transform(reader, *writer, info, "out", operation(OperatorKind::Hue, 30), {},
                                         {64, threads}, {}, nullptr));
        ASSERT_TRUE(writer->finish());
        // Once the writer has finished, ftell gives the file's length. The file is rewound and
        // read back whole.
        std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
        std::rewind(file);
        ASSERT_EQ(std::fread(&bytes[0], 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        // The first thread count's bytes become the reference for the others.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

TEST(FileRun, AFailureAnywhereEndsTheRunWithItsMessage) {
    const codecs::RasterInfo info = layout(40, 90, 3, 8);
    const std::vector<uint16_t> in = noise(info, 9);
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::vector<uint16_t> out;
        // The read fails at row 45, and the reader's message is returned unchanged.
        EXPECT_EQ(run(info, in, operation(OperatorKind::Saturation, 20), {8, threads}, &out, 45),
                  std::optional<std::string>("damaged at row 45"))
            << threads << " threads";
        // No more than the 45 rows before the damage may reach the writer.
        EXPECT_LE(out.size(), static_cast<std::size_t>(45 * 40 * 3)) << "nothing written past the damage";
        // A write failure's message is prefixed with the output name passed to transform, here
        // "out: ".
        EXPECT_EQ(run(info, in, operation(OperatorKind::Saturation, 20), {8, threads}, &out, -1, 30),
                  std::optional<std::string>("out: disk full at row 30"))
            << threads << " threads";
        // Strength 500 is refused, and the run reports "operator failed".
        EXPECT_EQ(run(info, in, operation(OperatorKind::Saturation, 500), {8, threads}, &out),
                  std::optional<std::string>("operator failed"))
            << threads << " threads: the strength is refused";
        // After the refused run, the writer holds nothing.
        EXPECT_TRUE(out.empty());
    }
}

// A thread's large working buffers come back to it for the next run of the
// same size, zeroed like any new buffer; a buffer of another size is not
// handed a block too small or too large.
TEST(KeptBuffers, AThreadGetsItsOwnLargeBlockBackZeroed) {
    // Keeping is turned on here and turned off at the end, so other tests run with their usual
    // allocation.
    pipeline::keep_buffers_between_runs(true);
    const auto address = [](const pipeline::KeptBuffer<int32_t> &b) { return reinterpret_cast<uintptr_t>(b.data()); };
    // Creates a buffer, fills it with 7s and returns its address. The buffer is freed as the
    // lambda returns.
    const auto freed_block = [&](std::size_t n) {
        pipeline::KeptBuffer<int32_t> a(n);
        std::fill(a.begin(), a.end(), 7);
        return address(a);
    };
    const uintptr_t large = freed_block(100000);
    pipeline::KeptBuffer<int32_t> again(100000);
    // The next buffer of the same size gets the freed block back, and the 7s must be gone.
    EXPECT_EQ(address(again), large);
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](int32_t v) { return v == 0; }));

    const uintptr_t kept = freed_block(200000);
    pipeline::KeptBuffer<int32_t> other_size(150000);
    // A 150000-element buffer must not be handed the freed 200000-element block.
    EXPECT_NE(address(other_size), kept);
    pipeline::KeptBuffer<int32_t> from_a_thread(200000);
    // A buffer built on another thread with fill value 3 is moved out to the main thread.
    std::thread([&] { from_a_thread = pipeline::KeptBuffer<int32_t>(200000, 3); }).join();
    // Every element must be 3, whichever block the new buffer was given.
    EXPECT_TRUE(std::all_of(from_a_thread.begin(), from_a_thread.end(), [](int32_t v) { return v == 3; }));
    pipeline::keep_buffers_between_runs(false);
}

}  // namespace
