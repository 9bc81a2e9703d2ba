// The stages around the in-memory call: the same result for every thread
// count and band split, the same file bytes, and a failure anywhere ending
// the run with its own message.
#include "pipeline/run_image.h"
#include "support/file_bytes.h"
#include "support/memory_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace codecs = qova::codecs;
namespace pipeline = qova::pipeline;

namespace {

using qova::Operation;
using qova::Status;

// Each band through the operation in place; kept in image order. Fails to
// write at a given row if asked.
class Collecting final : public pipeline::BandWork {
public:
    // A fail_at of -1 turns the write failure off.
    Collecting(const qova::PreparedOperation &op, const codecs::RasterInfo &info, int32_t fail_at = -1)
        : op_(op), info_(info), fail_at_(fail_at) {}
    Status operate(pipeline::OperateThread &thread, pipeline::Band &band) override {
        // Input and output are the same Pixels, so the band is changed in place.
        const qova::Pixels px =
            qova::Pixels::words(band.samples.data(), info_.width, band.rows, info_.channels, info_.bit_depth);
        return thread.context.apply(op_, px, px);
    }
    Status write(pipeline::Band &band) override {
        // Fails on the first band that reaches the given row. With bands of 8 rows and a failure
        // at 30, the band for rows 24..31 fails, so only rows 0..23 are kept.
        if (fail_at_ >= 0 && band.first_row + band.rows > fail_at_)
            return Status::output("disk full at row " + std::to_string(fail_at_));
        // Bands written out of image order are rejected, so run_stages must keep the order
        // whatever the number of threads.
        if (band.first_row != rows_) return Status::output("out of order");
        samples.insert(samples.end(), band.samples.begin(), band.samples.end());
        rows_ += band.rows;
        return Status();
    }
    // Every band written so far, joined in image order.
    std::vector<uint16_t> samples;

private:
    // Held by reference: the operation and the layout must outlive this object.
    const qova::PreparedOperation &op_;
    const codecs::RasterInfo &info_;
    // rows_ is the first row expected in the next band.
    int32_t fail_at_, rows_ = 0;
};

codecs::RasterInfo layout(int32_t width, int32_t height, int channels, int depth) {
    codecs::RasterInfo info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.bit_depth = depth;
    return info;
}

std::vector<uint16_t> noise(const codecs::RasterInfo &info, unsigned seed) {
    std::mt19937 rng(seed);
    // Samples are uniform over the full range of the bit depth. The count is computed in size_t.
    std::uniform_int_distribution<uint32_t> pick(0, info.max_value());
    std::vector<uint16_t> v(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) *
                            static_cast<std::size_t>(info.channels));
    for (uint16_t &s : v) s = static_cast<uint16_t>(pick(rng));
    return v;
}

std::shared_ptr<const qova::ChromaTable> table() {
    // Loaded once and shared by every later call; .value() assumes the table file loads.
    static const auto loaded = qova::load_table(QOVA_DATA_DIR "/cie_table.txt").value();
    return loaded;
}

std::shared_ptr<const qova::PreparedOperation> prepared(const Operation &op) {
    return qova::PreparedOperation::make(op, table()).value();
}

// Passes read_fail to the reader and write_fail to the writer; -1 means no failure. *out is set
// even when the run fails, so partial output can be checked.
Status run(const codecs::RasterInfo &info, const std::vector<uint16_t> &in, const Operation &op, int band_rows,
           unsigned threads, std::vector<uint16_t> *out, int32_t read_fail = -1, int32_t write_fail = -1) {
    MemoryReader reader(info, in, read_fail);
    const auto ready = prepared(op);
    Collecting work(*ready, info, write_fail);
    // The empty third member means no progress callback.
    const Status status = pipeline::run_stages(reader, work, pipeline::StageSettings{band_rows, threads, {}}, nullptr);
    *out = work.samples;
    return status;
}

TEST(Stages, SameResultForEveryThreadCountAndBandSplit) {
    const Operation operations[] = {Operation::saturation(45), Operation::hue(-60), Operation::hue(80, {300, 1900}),
                                    Operation::bandpass(520, 60)};
    for (const codecs::RasterInfo &info : {layout(61, 37, 3, 8), layout(23, 19, 4, 16), layout(17, 11, 1, 8)}) {
        // Seeding with the width gives each layout its own noise.
        const std::vector<uint16_t> in = noise(info, static_cast<unsigned>(info.width));
        for (const Operation &op : operations) {
            std::vector<uint16_t> expected, got;
            // The single-threaded run with 64-row bands is the reference for every other split.
            ASSERT_TRUE(run(info, in, op, 64, 1, &expected).ok());
            ASSERT_EQ(expected.size(), in.size());
            if (info.channels >= 3) {
                ASSERT_NE(expected, in) << op.info().name;  // greys have no hue or saturation to change
            }
            for (const unsigned threads : {1u, 2u, 3u, 5u})
                for (const int band_rows : {1, 3, 7, 64}) {
                    ASSERT_TRUE(run(info, in, op, band_rows, threads, &got).ok());
                    EXPECT_EQ(got, expected)
                        << op.info().name << ", " << threads << " threads, bands of " << band_rows << " rows";
                }
        }
    }
}

// Progress counts only rows already read, whatever the threads and bands:
// each report lies between the rows read before it and after it, rises, and
// ends at the image's height.
TEST(Stages, ProgressCountsRowsOnlyOnceRead) {
    const codecs::RasterInfo info = layout(29, 53, 3, 8);
    const std::vector<uint16_t> in = noise(info, 4);
    const auto ready = prepared(Operation::hue(30));
    for (const unsigned threads : {1u, 2u, 4u})
        for (const int band_rows : {1, 5, 64}) {
            MemoryReader reader(info, in);
            Collecting work(*ready, info);
            std::vector<int64_t> reports;
            bool ahead = false;
            const pipeline::RowProgress progress = [&](int64_t done, int64_t total) {
                // Records a report that runs ahead of the rows the reader has handed out at that
                // moment, or a total that is not the image's height.
                ahead = ahead || done > reader.rows_read() || total != info.height;
                reports.push_back(done);
            };
            ASSERT_TRUE(
                pipeline::run_stages(reader, work, pipeline::StageSettings{band_rows, threads, progress}, nullptr)
                    .ok());
            EXPECT_FALSE(ahead) << threads << " threads, bands of " << band_rows;
            EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), info.height);
        }
}

TEST(Stages, PngBytesTheSameOnAnyNumberOfThreads) {
    const codecs::RasterInfo info = layout(300, 170, 3, 8);  // several bands of the writer's
    // Each row is 300 × 3 = 900 bytes of 8-bit RGB; PNG colour type 2 is truecolour.
    const std::string png = bytes::png_file(300, 170, 8, 2, [&] {
        std::vector<std::string> rows(170);
        const std::vector<uint16_t> in = noise(info, 3);
        for (std::size_t i = 0; i < in.size(); ++i) rows[i / 900] += static_cast<char>(in[i]);
        return rows;
    }());
    std::string first;
    for (const unsigned threads : {1u, 2u, 4u}) {
        // The PNG is read from memory, and the output goes to a temporary file.
        std::FILE *in = fmemopen(const_cast<char *>(png.data()), png.size(), "rb");
        std::FILE *out = std::tmpfile();
        ASSERT_TRUE(in && out);
        pipeline::StreamSource source(in, codecs::ReadLimits{});
        pipeline::RunSettings settings;
        settings.stages.threads = threads;
        pipeline::RunReport report;
        ASSERT_TRUE(pipeline::run_image(source, source.open().value(), {Operation::hue(30)}, nullptr,
                                        pipeline::Destination{codecs::FileFormat::Png, out, {}, "out"}, settings,
                                        &report)
                        .ok());
        // The output's size is taken from the write position after the run.
        std::string bytes(static_cast<std::size_t>(std::ftell(out)), '\0');
        std::rewind(out);
        ASSERT_EQ(std::fread(&bytes[0], 1, bytes.size(), out), bytes.size());
        std::fclose(in);
        std::fclose(out);
        // The first thread count's bytes become the reference.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }
}

TEST(Stages, AFailureAnywhereEndsTheRunWithItsMessage) {
    const codecs::RasterInfo info = layout(40, 90, 3, 8);
    const std::vector<uint16_t> in = noise(info, 9);
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::vector<uint16_t> out;
        // With 8-row bands and damage at row 45, the band for rows 40..47 cannot be read, so at
        // most 40 rows reach the output.
        Status status = run(info, in, Operation::saturation(20), 8, threads, &out, 45);
        EXPECT_EQ(status.message(), "damaged at row 45") << threads << " threads";
        EXPECT_EQ(status.code(), Status::Code::Input);
        EXPECT_LE(out.size(), static_cast<std::size_t>(40 * 40 * 3)) << "nothing written past the damage";
        status = run(info, in, Operation::saturation(20), 8, threads, &out, -1, 30);
        EXPECT_EQ(status.message(), "disk full at row 30") << threads << " threads";
        // 24 rows, as with the write failure at row 30 worked out in Collecting::write.
        EXPECT_LE(out.size(), static_cast<std::size_t>(24 * 40 * 3));
    }
    // make() validates too, giving validate()'s message without the "--".
    EXPECT_EQ(qova::PreparedOperation::make(Operation::saturation(500)).status().message(),
              "strength must be between -100 and 100, not 500");
}

}  // namespace
