// The codecs' own guards, where the tool cannot reach them.
#include "codecs/raster.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace codecs = qova::codecs;

namespace {

TEST(Codecs, WritersRefuseTheWrongNumberOfRows) {
    codecs::RasterInfo info;
    info.width = 3;
    info.height = 2;
    // Room for three rows of three pixels at three samples each, so the three-row case stays
    // inside the buffer.
    const std::vector<uint16_t> rows(3 * 3 * 3, 100);
    for (const bool png : {true, false}) {
        // One row is too few and three too many for a height of two.
        for (const int given : {1, 3}) {
            std::FILE *sink = std::tmpfile();
            ASSERT_NE(sink, nullptr);
            auto opened =
                png ? codecs::open_png_writer(sink, info) : codecs::open_jpeg_writer(sink, info, codecs::JpegOptions{});
            ASSERT_TRUE(opened.ok()) << opened.status().message();
            std::unique_ptr<codecs::RasterWriter> writer = std::move(opened).value();
            qova::Status done = writer->write_rows(given, rows.data());
            // finish runs only once write_rows accepted the rows, so too few must be refused at
            // finish; too many may be refused at either step.
            if (done.ok()) done = writer->finish();
            EXPECT_EQ(done.code(), qova::Status::Code::Output)
                << (png ? "PNG" : "JPEG") << " with " << given << " of 2 rows";
            EXPECT_FALSE(done.message().empty());
            // The writer goes before its stream is closed.
            writer.reset();
            std::fclose(sink);
        }
    }
}

}  // namespace
