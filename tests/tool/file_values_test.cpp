// Pixel values through the tool, checked independently: inputs built byte by
// byte, outputs decoded by stb_image and compared with values written out
// here, so that faults which cancel out in a round trip through our own
// codecs still show.
#include "support/file_bytes.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace fs = std::filesystem;
using bytes::Decoded;

namespace {

// Runs the tool on `input` (bytes, written as in.<ext>) and returns the
// output file's bytes; the exit status must be 0.
std::string run_on(const TempDir &dir, const std::string &input, const std::string &in_name, const std::string &command,
                   const std::string &out_name) {
    // Writes the input under in_name and derives the output path inside the same directory, so
    // every call works in one place that the TempDir owns.
    const fs::path in = dir.write(in_name, input), out = dir.path() / out_name;
    // The tests reuse out.png from call to call, so an old file is removed first; if the tool then
    // wrote nothing, the bytes read below could not be a previous run's result.
    fs::remove(out);
    // The command is built as one string, so each path goes through quoted before it is joined in.
    const ToolRun run = run_qova(command + " " + quoted(in) + " -o " + quoted(out), dir.path());
    EXPECT_EQ(run.exit_code, 0) << command << "\n" << run.err;
    // The bytes are returned even when the exit check above failed, so the caller's own comparison
    // shows what the tool left behind.
    return read_text(out);
}

// A 3 x 2 RGB PNG at 16 bits per sample, stored big-endian by be16_row; strength 0 must give back
// every sample, and strength -100 must give each pixel the mean of its samples.
TEST(FileValues, SixteenBitByteOrderOnReadAndWrite) {
    TempDir dir;
    // Six pixels whose bytes differ, so a swap anywhere changes the values.
    const std::vector<uint16_t> row0 = {0x1234, 0x5678, 0x9ABC, 0x0102, 0x0304, 0x0506, 0xFFFF, 0x0000, 0x8001};
    const std::vector<uint16_t> row1 = {0x00FF, 0xFF00, 0x7FFF, 0x2000, 0x2000, 0x2000, 0xFEDC, 0xBA98, 0x7654};
    // The arguments run as width, height, bit depth, PNG colour type (2 is RGB) and the rows of
    // samples.
    const std::string png = bytes::png_file(3, 2, 16, 2, {bytes::be16_row(row0), bytes::be16_row(row1)});

    // Decoded samples come back in raster order, so the expected vector is simply row 0 followed
    // by row 1.
    const Decoded same = bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0", "out.png"));
    std::vector<uint16_t> both = row0;
    both.insert(both.end(), row1.begin(), row1.end());
    EXPECT_EQ(same.samples, both);

    // No saturation leaves each pixel at the mean of its three samples.
    const Decoded grey = bytes::decode(run_on(dir, png, "in.png", "saturation --strength -100", "out.png"));
    // Each value is the mean of a pixel's three samples, rounded down: pixel 0 is (4660 + 22136 +
    // 39612) / 3 = 22136, and pixel 3 is (255 + 65280 + 32767) / 3 = 32767.33, which gives 32767.
    const std::vector<uint16_t> means = {22136, 772, 32768, 32767, 8192, 47768};
    // 6 pixels of 3 samples make 18; this is an ASSERT so the indexing below cannot run past the
    // end.
    ASSERT_EQ(grey.samples.size(), 18u);
    for (std::size_t p = 0; p < 6; ++p)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(grey.samples[p * 3 + static_cast<std::size_t>(k)], means[p]) << "pixel " << p;
}

// Flat 8 x 8 blocks of grey survive JPEG at quality 100 exactly: one
// coefficient each, no colour conversion.
std::vector<std::string> grey_blocks(const std::vector<std::vector<uint16_t>> &pixels, int depth) {
    // Builds 8 rows. Each entry of pixels (one value for grey, two for grey plus alpha) is
    // repeated across 8 columns, so the entries become flat blocks side by side and the image is 8
    // x pixels.size() wide.
    std::vector<std::string> rows;
    for (int y = 0; y < 8; ++y) {
        std::vector<uint16_t> row;
        for (const auto &pixel : pixels)
            for (int x = 0; x < 8; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
        // At depth 8 each uint16_t is turned into one char, so callers give values of 255 or less
        // there; at depth 16 each value takes two big-endian bytes.
        rows.push_back(depth == 16 ? bytes::be16_row(row) : std::string(row.begin(), row.end()));
    }
    return rows;
}

// Four flat 16-bit grey blocks go to a JPEG at quality 100, and the test checks that narrowing to
// 8 bits rounds rather than truncates.
TEST(FileValues, SixteenBitGreyNarrowedExactly) {
    TempDir dir;
    // round(v / 257), where v / 256 would give 255, 1, 128 and 19.
    const std::string png = bytes::png_file(32, 8, 16, 0, grey_blocks({{0xFF00}, {0x01FF}, {0x8000}, {0x13FF}}, 16));
    // The JPEG must stay grey with one channel; the quality 100 setting keeps each flat block's
    // level exact.
    const Decoded out = bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0 --quality 100", "out.jpg"));
    ASSERT_EQ(out.channels, 1);
    const int expected[] = {254, 2, 128, 20};
    // The sample is read at x = block * 8 + 4, y = 4, in the middle of each block and away from
    // its edges.
    for (int block = 0; block < 4; ++block) EXPECT_EQ(out.at(block * 8 + 4, 4, 0), expected[block]) << block;
}

// Two flat RGB blocks at 16 bits go to JPEG. Their values land on either side of a half step:
// 0xFF7F is 65407 / 257 = 254.502, which gives 255, and 0x0080 is 128 / 257 = 0.498, which gives
// 0.
TEST(FileValues, SixteenBitsNarrowedForJpeg) {
    TempDir dir;
    // 16 x 8: two flat 8 x 8 blocks, which JPEG at quality 100 keeps to within a level.
    std::vector<std::string> rows;
    for (int y = 0; y < 8; ++y) {
        std::vector<uint16_t> row;
        for (int x = 0; x < 16; ++x) {
            const std::vector<uint16_t> px =
                x < 8 ? std::vector<uint16_t>{0x1234, 0x5678, 0x9ABC} : std::vector<uint16_t>{0xFF7F, 0x0080, 0x80C0};
            row.insert(row.end(), px.begin(), px.end());
        }
        rows.push_back(bytes::be16_row(row));
    }
    const std::string png = bytes::png_file(16, 8, 16, 2, rows);
    const Decoded out = bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0 --quality 100", "out.jpg"));
    // round(v x 255 / 65535)
    const int expected[2][3] = {{18, 86, 154}, {255, 0, 128}};
    // The tolerance is one level because an RGB JPEG goes through a colour conversion, unlike the
    // grey case above.
    for (int block = 0; block < 2; ++block)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.at(block * 8 + 4, 4, k), expected[block][k], 1) << block;
}

// Every PNG layout at 8 and 16 bits through --strength 0, with the last
// column and the last row unlike the others; 8-bit images of a few colours
// take the palette path, the others the streamed one.
struct Layout {
    // name only labels failures; colour_type is the PNG colour type code and channels is the
    // number of samples per pixel that it implies.
    const char *name;
    int colour_type, channels, depth;
    // The few layouts are 7 x 5 pixels and the many layouts 23 x 13.
    uint32_t width, height;
};

TEST(FileValues, EveryLayoutKeepsEverySampleToTheLastColumnAndRow) {
    TempDir dir;
    // Each entry pairs a PNG colour type with its channel count: 0 is grey (1), 4 is grey plus
    // alpha (2), 2 is RGB (3) and 6 is RGBA (4).
    const Layout layouts[] = {
        {"grey8", 0, 1, 8, 7, 5},         {"grey16", 0, 1, 16, 7, 5},   {"grey+alpha8", 4, 2, 8, 7, 5},
        {"grey+alpha16", 4, 2, 16, 7, 5}, {"rgb8 few", 2, 3, 8, 7, 5},  {"rgb8 many", 2, 3, 8, 23, 13},
        {"rgb16", 2, 3, 16, 7, 5},        {"rgba8 few", 6, 4, 8, 7, 5}, {"rgba8 many", 6, 4, 8, 23, 13},
        {"rgba16", 6, 4, 16, 7, 5},
    };
    for (const Layout &l : layouts) {
        // A distinct value for each sample, the last column and row set apart.
        const auto value = [&](uint32_t x, uint32_t y, int k) -> uint16_t {
            // Adding 200 on the last column and the last row makes those edge pixels unlike their
            // neighbours, so a reader that repeats the previous column or row there gives wrong
            // values.
            const bool edge = x + 1 == l.width || y + 1 == l.height;
            const uint32_t v = (x * 37 + y * 101 + static_cast<uint32_t>(k) * 53 + (edge ? 200 : 0)) % 256;
            // At 16 bits, v * 257 puts v in both bytes, and adding x + 1 makes the low byte differ
            // from the high byte: for v = 10 and x = 2 the value is 2573, which is 0x0A0D. When v
            // is 255 the cast wraps the value, and the expected values wrap the same way.
            return static_cast<uint16_t>(l.depth == 16 ? v * 257 + x + 1 : v);
        };
        std::vector<std::string> rows;
        std::vector<uint16_t> expected;
        for (uint32_t y = 0; y < l.height; ++y) {
            std::vector<uint16_t> row;
            for (uint32_t x = 0; x < l.width; ++x)
                for (int k = 0; k < l.channels; ++k) row.push_back(value(x, y, k));
            expected.insert(expected.end(), row.begin(), row.end());
            // The rows are written in the same sample order that the expected vector collects them
            // in.
            if (l.depth == 16) {
                rows.push_back(bytes::be16_row(row));
            } else {
                rows.emplace_back(row.begin(), row.end());
            }
        }
        const std::string png = bytes::png_file(l.width, l.height, l.depth, l.colour_type, rows);
        // Strength 0 must give back the layout's channel count and every sample exactly.
        const Decoded out = bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0", "out.png"));
        EXPECT_EQ(out.channels, l.channels) << l.name;
        EXPECT_EQ(out.samples, expected) << l.name;
    }
}

// A 2-bit palette image and 1-, 2- and 4-bit grey images must be expanded to full values when
// read, and must be written back at their own small bit depth.
TEST(FileValues, PaletteAndLowBitGreyExpandedAndKeptSmall) {
    TempDir dir;
    // Palette of four colours, the second half transparent, the third clear.
    const std::string plte =
        bytes::png_chunk("PLTE", std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x0A\x14\x1E", 12));
    const std::string trns = bytes::png_chunk("tRNS", std::string("\xFF\x80\x00", 3));
    // Colour type 3 at depth 2: the single byte 0x1B holds the indices 00 01 10 11. tRNS lists
    // only three entries, so by the PNG rules the fourth colour is opaque, and it comes out with
    // alpha 255.
    const std::string palette_png = bytes::png_file(4, 1, 2, 3, {std::string("\x1B", 1)}, plte + trns);  // 0 1 2 3
    const Decoded pal = bytes::decode(run_on(dir, palette_png, "in.png", "saturation --strength 0", "out.png"));
    EXPECT_EQ(pal.samples, (std::vector<uint16_t>{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255}));
    // The first chunk is IHDR. Bytes 8 and 9 of its data are the bit depth and the colour type, so
    // 2 and 3 here mean the output is still a 2-bit palette.
    const std::vector<bytes::Chunk> chunks = bytes::png_chunks(read_text(dir.path() / "out.png"));
    EXPECT_EQ(chunks[0].data.substr(8, 2), std::string("\x02\x03", 2)) << "2-bit palette";

    // Each grey case gives the packed row of four pixels and the values they expand to: level
    // times 255, 85 or 17 for 1, 2 and 4 bits.
    const struct {
        int depth;
        std::string row;
        std::vector<uint16_t> expected;
    } greys[] = {
        {1, std::string("\xA0", 1), {255, 0, 255, 0}},        // 1 0 1 0
        {2, std::string("\x1B", 1), {0, 85, 170, 255}},       // 0 1 2 3
        {4, std::string("\x0F\x79", 2), {0, 255, 119, 153}},  // 0 15 7 9
    };
    for (const auto &g : greys) {
        const std::string png = bytes::png_file(4, 1, g.depth, 0, {g.row});
        // A grey pixel has no hue to move, so hue at strength 50 must leave the expanded values as
        // they were.
        const std::string out = run_on(dir, png, "in.png", "hue --strength 50", "out.png");
        EXPECT_EQ(bytes::decode(out).samples, g.expected) << g.depth << "-bit";
        // IHDR byte 8 is the bit depth; it must match the input depth, not be widened to 8.
        EXPECT_EQ(static_cast<int>(bytes::png_chunks(out)[0].data[8]), g.depth) << "stays at " << g.depth << " bits";
    }
}

TEST(FileValues, WeightOneGivesBackEveryEightBitSample) {
    // The band filter sees 8-bit samples times 257, and its result comes back
    // divided by 257: at weight 1 every sample returns as it was.
    TempDir dir;
    // Two widths, each over 9 rows: 45 pixels and 360 pixels.
    for (const uint32_t width : {5u, 40u}) {  // a few colours and many
        std::vector<std::string> rows;
        for (uint32_t y = 0; y < 9; ++y) {
            std::string row;
            for (uint32_t x = 0; x < width; ++x)
                for (uint32_t k = 0; k < 3; ++k) row += static_cast<char>((x * 29 + y * 71 + k * 113) % 256);
            rows.push_back(row);
        }
        const std::string png = bytes::png_file(width, 9, 8, 2, rows);
        // The expected samples come from decoding the input PNG itself, so the output must match
        // it sample for sample.
        const Decoded in = bytes::decode(png);
        // The empty string runs the default mode; the other run adds --no-linear, and both must
        // give back the input.
        for (const char *mode : {"", " --no-linear"}) {
            const std::string command = std::string("bandpass --centre 550 --bandwidth 100000") + mode;
            EXPECT_EQ(bytes::decode(run_on(dir, png, "in.png", command, "out.png")).samples, in.samples)
                << command << ", width " << width;
        }
    }
}

TEST(FileValues, GreyInGreyOutForEachFormat) {
    TempDir dir;
    // A 9 x 9 grey image at 8 bits, every sample 0x50.
    const std::string grey8 = bytes::png_file(9, 9, 8, 0, std::vector<std::string>(9, std::string(9, '\x50')));
    // Three 16-bit grey samples, including both ends of the range: they must come out at 16 bits
    // (IHDR bytes 0x10 and 0x00) and unchanged.
    const std::string grey16 = bytes::png_file(3, 1, 16, 0, {bytes::be16_row({1, 40000, 65535})});
    // Two grey-plus-alpha pixels of level 0x50, one opaque and one fully clear.
    const std::string grey_alpha = bytes::png_file(2, 1, 8, 4, {std::string("\x50\xFF\x50\x00", 4)});

    // IHDR byte 9 is the colour type, and 0 means the output stayed grey.
    EXPECT_EQ(
        bytes::png_chunks(run_on(dir, grey8, "in.png", "bandpass --centre 500 --bandwidth 40", "out.png"))[0].data[9],
        0)
        << "grey PNG";
    const std::string wide = run_on(dir, grey16, "in.png", "saturation --strength 50", "out.png");
    EXPECT_EQ(bytes::png_chunks(wide)[0].data.substr(8, 2), std::string("\x10\x00", 2)) << "16-bit grey PNG";
    EXPECT_EQ(bytes::decode(wide).samples, (std::vector<uint16_t>{1, 40000, 65535}));
    // jpeg_sampling gives one entry per component, so a size of 1 means the JPEG is
    // single-component grey.
    EXPECT_EQ(bytes::jpeg_sampling(run_on(dir, grey8, "in.png", "saturation --strength 50", "out.jpg")).size(), 1u)
        << "one-component JPEG";
    // JPEG has no alpha, so the clear pixel is composited over the default background; the default
    // is white by the next test, so the result stays grey.
    EXPECT_EQ(bytes::jpeg_sampling(run_on(dir, grey_alpha, "in.png", "saturation --strength 5", "out.jpg")).size(), 1u)
        << "grey over a grey background stays grey";
    EXPECT_EQ(
        bytes::jpeg_sampling(run_on(dir, grey_alpha, "in.png", "saturation --strength 5 --background red", "out.jpg"))
            .size(),
        3u)
        << "grey over red needs colour";
}

// An RGBA image goes to JPEG, which has no alpha, so each block must come out composited over the
// chosen background: white when none is given, as the first case shows.
TEST(FileValues, TransparencyCompositedOverTheBackground) {
    TempDir dir;
    // Three flat 8 x 8 blocks: half-transparent orange, clear blue, opaque green.
    const uint8_t blocks[3][4] = {{200, 100, 0, 128}, {0, 0, 255, 0}, {10, 200, 30, 255}};
    std::vector<std::string> rows;
    for (int y = 0; y < 8; ++y) {
        std::string row;
        // Each pixel takes 4 bytes, and x / 8 picks the block, so columns 0 to 7, 8 to 15 and 16
        // to 23 hold the three colours.
        for (int x = 0; x < 24; ++x) row.append(reinterpret_cast<const char *>(blocks[x / 8]), 4);
        rows.push_back(row);
    }
    const std::string png = bytes::png_file(24, 8, 8, 6, rows);
    // (c a + background (255 - a)) / 255, rounded.
    const struct {
        const char *option;
        int expected[3][3];
    } cases[] = {
        {"", {{227, 177, 127}, {255, 255, 255}, {10, 200, 30}}},
        {"--background black", {{100, 50, 0}, {0, 0, 0}, {10, 200, 30}}},
        {"--background '#ff0000'", {{227, 50, 0}, {255, 0, 0}, {10, 200, 30}}},
    };
    // Two levels of tolerance cover the JPEG colour conversion that these RGB outputs go through.
    for (const auto &c : cases) {
        const std::string command = std::string("saturation --strength 0 --quality 100 ") + c.option;
        const Decoded out = bytes::decode(run_on(dir, png, "in.png", command, "out.jpg"));
        ASSERT_EQ(out.channels, 3);
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out.at(b * 8 + 4, 4, k), c.expected[b][k], 2) << c.option << " block " << b;
    }
}

// The grey-plus-alpha version of the previous test: a grey background keeps a one-channel JPEG,
// whose flat blocks come back exactly, while a coloured background forces RGB.
TEST(FileValues, GreyTransparencyCompositedExactly) {
    TempDir dir;
    // Three grey blocks of level 200, with alpha 128, 0 and 255.
    const std::string png = bytes::png_file(24, 8, 8, 4, grey_blocks({{200, 128}, {200, 0}, {200, 255}}, 8));
    // (v a + background (255 - a)) / 255, rounded; grey JPEG keeps flat blocks exactly.
    const struct {
        const char *option;
        int expected[3];
    } cases[] = {
        {"", {227, 255, 200}},
        {"--background black", {100, 0, 200}},
        {"--background '#404040'", {132, 64, 200}},
    };
    for (const auto &c : cases) {
        const std::string command = std::string("saturation --strength 0 --quality 100 ") + c.option;
        const Decoded out = bytes::decode(run_on(dir, png, "in.png", command, "out.jpg"));
        ASSERT_EQ(out.channels, 1) << c.option;
        for (int b = 0; b < 3; ++b) EXPECT_EQ(out.at(b * 8 + 4, 4, 0), c.expected[b]) << c.option << " block " << b;
    }
    // Over a colour, grey becomes RGB.
    const Decoded red =
        bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0 --quality 100 --background red", "out.jpg"));
    ASSERT_EQ(red.channels, 3);
    // Over red, G and B are (200 x 128 + 0) / 255 = 100.4, giving 100, while R matches the white
    // case, 227.
    const int over_red[3][3] = {{227, 100, 100}, {255, 0, 0}, {200, 200, 200}};
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(red.at(b * 8 + 4, 4, k), over_red[b][k], 2) << "block " << b;
}

TEST(FileValues, InterlacedPngReadInFull) {
    // Adam7: seven passes over sub-images, each stored as its own rows.
    TempDir dir;
    // The image is wider than the step of every pass, so each of the seven passes has columns.
    const uint32_t width = 11, height = 70;  // more rows than one part
    const auto sample = [](uint32_t x, uint32_t y, uint32_t k) {
        return static_cast<char>((x * 23 + y * 41 + k * 97) % 256);
    };
    // The Adam7 starting column and row of each pass.
    const uint32_t start_x[] = {0, 4, 0, 2, 0, 1, 0}, start_y[] = {0, 0, 4, 0, 2, 0, 1};
    // The Adam7 column and row step of each pass.
    const uint32_t step_x[] = {8, 8, 4, 4, 2, 2, 1}, step_y[] = {8, 8, 8, 4, 4, 2, 2};
    std::string raw;
    for (int pass = 0; pass < 7; ++pass)
        for (uint32_t y = start_y[pass]; y < height; y += step_y[pass]) {
            std::string row;
            for (uint32_t x = start_x[pass]; x < width; x += step_x[pass])
                for (uint32_t k = 0; k < 3; ++k) row += sample(x, y, k);
            // Each stored row starts with filter byte 0 (None). A pass row with no columns would
            // be stored as nothing at all, not even a filter byte.
            if (!row.empty()) raw += '\0' + row;
        }
    std::string ihdr;
    bytes::put32(ihdr, width);
    bytes::put32(ihdr, height);
    // Bit depth 8, colour type 2 (RGB), compression 0, filter method 0, and interlace method 1,
    // which is Adam7.
    ihdr += std::string("\x08\x02\x00\x00\x01", 5);
    // The file is put together by hand from the signature, IHDR, one deflated IDAT and IEND, so
    // the interlace byte set above is the one the tool reads.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + bytes::png_chunk("IHDR", ihdr) +
                            bytes::png_chunk("IDAT", bytes::deflated(raw)) + bytes::png_chunk("IEND", "");
    std::vector<uint16_t> expected;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < 3; ++k) expected.push_back(static_cast<uint8_t>(sample(x, y, k)));
    EXPECT_EQ(bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0", "out.png")).samples, expected);
}

TEST(FileValues, EveryRowFilterUnfiltered) {
    // Two rows: the first stored as it is, the second with each of the four
    // filters, its bytes worked out beforehand (Python, the PNG rules).
    TempDir dir;
    // Each layout gives its colour type, bit depth, the bytes per row, the first row, the second
    // row, and the second row's stored bytes under filters 1 to 4.
    const struct {
        const char *name;
        int colour_type, depth;
        std::size_t bytes;
        const char *first, *second, *filtered[4];  // filtered: Sub, Up, Average, Paeth
    } layouts[] = {
        {"grey8",
         0,
         8,
         5,
         "\x0A\xC8\x1E\xFA\x00",
         "\xFF\x01\x80\x4D\x09",
         {"\xFF\x02\x7F\xCD\xBC", "\xF5\x39\x62\x53\x09", "\xFA\x1E\x71\x90\xE3", "\xF5\x02\x7F\x53\x09"}},
        {"ga8",
         4,
         8,
         6,
         "\x0A\xC8\x1E\xFA\x00\x07",
         "\xFF\x01\x80\x4D\x09\x5A",
         {"\xFF\x01\x81\x4C\x89\x0D", "\xF5\x39\x62\x53\x09\x53", "\xFA\x9D\xF2\xD0\xC9\x30",
          "\xF5\x39\x81\x4C\x89\x53"}},
        {"rgb8",
         2,
         8,
         9,
         "\x0A\xC8\x1E\xFA\x00\x07\x63\x62\x61",
         "\xFF\x01\x80\x4D\x09\x5A\x03\xF0\x3C",
         {"\xFF\x01\x80\x4E\x08\xDA\xB6\xE7\xE2", "\xF5\x39\x62\x53\x09\x53\xA0\x8E\xDB",
          "\xFA\x9D\x71\x51\x09\x17\xAB\xBB\xDF", "\xF5\x39\x62\x4E\x09\xDA\xB6\x8E\xDB"}},
        {"rgba8",
         6,
         8,
         8,
         "\x0A\xC8\x1E\xFA\x00\x07\x63\x62",
         "\xFF\x01\x80\x4D\x09\x5A\x03\xF0",
         {"\xFF\x01\x80\x4D\x0A\x59\x83\xA3", "\xF5\x39\x62\x53\x09\x53\xA0\x8E", "\xFA\x9D\x71\xD0\x8A\x56\x92\x99",
          "\xF5\x39\x62\x53\x0A\x59\x83\xA3"}},
        {"rgb16",
         2,
         16,
         12,
         "\x12\x34\xAB\xCD\xFF\x00\x01\x02\x80\x7F\x55\xAA",
         "\xFE\xDC\x00\x01\x7F\x80\xC3\x3C\x10\x20\xEE\x11",
         {"\xFE\xDC\x00\x01\x7F\x80\xC5\x60\x10\x1F\x6F\x91", "\xEC\xA8\x55\x34\x80\x80\xC2\x3A\x90\xA1\x99\x67",
          "\xF5\xC2\xAB\x9B\x00\x80\x44\xCD\xD0\xE0\x84\x7C", "\xEC\xA8\x55\x34\x80\x80\xC5\x60\x10\x1F\x99\x67"}},
        {"rgba16",
         6,
         16,
         16,
         "\x12\x34\xAB\xCD\xFF\x00\x01\x02\x80\x7F\x55\xAA\x00\x01\x02\x03",
         "\xFE\xDC\x00\x01\x7F\x80\xC3\x3C\x10\x20\xEE\x11\x09\x08\x07\x06",
         {"\xFE\xDC\x00\x01\x7F\x80\xC3\x3C\x12\x44\xEE\x10\x8A\x88\x44\xCA",
          "\xEC\xA8\x55\x34\x80\x80\xC2\x3A\x90\xA1\x99\x67\x09\x07\x05\x03",
          "\xF5\xC2\xAB\x9B\x00\x80\xC3\x3B\x51\x73\xC4\xBC\xCA\xC8\xA5\xE7",
          "\xEC\xA8\x55\x34\x80\x80\xC2\x3A\x12\x44\xEE\x10\x09\x88\x44\xCA"}},
    };
    for (const auto &l : layouts) {
        // Maps the colour type to samples per pixel: 0 gives 1, 4 gives 2, 2 gives 3, and any
        // other (6 here) gives 4.
        const int channels = l.colour_type == 0 ? 1 : l.colour_type == 4 ? 2 : l.colour_type == 2 ? 3 : 4;
        const std::size_t sample_bytes = static_cast<std::size_t>(l.depth / 8);
        // Pixels per row come from the byte count: rgb16 is 12 / 2 / 3 = 2, grey8 is 5 / 1 / 1 =
        // 5.
        const uint32_t width = static_cast<uint32_t>(l.bytes / sample_bytes / static_cast<std::size_t>(channels));
        const std::string first(l.first, l.bytes), second(l.second, l.bytes);
        std::vector<uint16_t> expected;
        // The expected samples are both rows read plainly, two bytes big-endian per sample at 16
        // bits; every filter must decode back to these.
        for (const std::string &row : {first, second})
            for (std::size_t i = 0; i < l.bytes; i += sample_bytes)
                expected.push_back(static_cast<uint16_t>(sample_bytes == 2 ? uint8_t(row[i]) << 8 | uint8_t(row[i + 1])
                                                                           : uint8_t(row[i])));
        // Filter types 1 to 4 are Sub, Up, Average and Paeth. The first row is stored with filter
        // 0, so the filters that look at the row above see known bytes.
        for (int type = 1; type <= 4; ++type) {
            std::string ihdr;
            bytes::put32(ihdr, width);
            // The image is two rows high.
            bytes::put32(ihdr, 2);
            ihdr += static_cast<char>(l.depth);
            ihdr += static_cast<char>(l.colour_type);
            // Compression method, filter method and interlace method are all 0.
            ihdr += std::string(3, '\0');
            // The stream is filter byte 0 and the first row, then the filter type byte and the
            // second row in its filtered form.
            const std::string raw =
                std::string(1, '\0') + first + static_cast<char>(type) + std::string(l.filtered[type - 1], l.bytes);
            const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + bytes::png_chunk("IHDR", ihdr) +
                                    bytes::png_chunk("IDAT", bytes::deflated(raw)) + bytes::png_chunk("IEND", "");
            EXPECT_EQ(bytes::decode(run_on(dir, png, "in.png", "saturation --strength 0", "out.png")).samples, expected)
                << l.name << ", filter " << type;
        }
    }
}

// The first four rows (40 pixels) are the same in both images; only the larger image has 300 more
// pixels below them. Every command must give those 40 pixels the same result in both, while the
// output colour types show which path each one took.
TEST(FileValues, FewColoursComeOutAsTheStreamedPathWouldGiveThem) {
    // The same 40 colours alone (palette path) and beside 300 others (streamed):
    // each colour must come out the same either way.
    TempDir dir;
    // The colour of pixel i; k selects the channel.
    const auto colour = [](uint32_t i, uint32_t k) { return static_cast<char>((i * 67 + k * 151 + i * i * k) % 256); };
    std::vector<std::string> few_rows, many_rows;
    for (uint32_t y = 0; y < 4; ++y) {
        std::string row;
        for (uint32_t x = 0; x < 10; ++x)
            for (uint32_t k = 0; k < 3; ++k) row += colour(y * 10 + x, k);
        few_rows.push_back(row);
        // The rows are pushed to both images, so they form the top of the larger one.
        many_rows.push_back(row);
    }
    for (uint32_t y = 0; y < 30; ++y) {
        std::string row;
        for (uint32_t x = 0; x < 10; ++x)
            for (uint32_t k = 0; k < 3; ++k) row += static_cast<char>((x * 25 + k * 90 + y * 7) % 256 ^ (y * 8));
        many_rows.push_back(row);
    }
    const std::string few = bytes::png_file(10, 4, 8, 2, few_rows), many = bytes::png_file(10, 34, 8, 2, many_rows);
    for (const char *command :
         {"saturation --strength 60", "hue --strength -70 --poles 45,200", "bandpass --centre 520 --bandwidth 80"}) {
        const Decoded a = bytes::decode(run_on(dir, few, "few.png", command, "few-out.png"));
        const Decoded b = bytes::decode(run_on(dir, many, "many.png", command, "many-out.png"));
        ASSERT_EQ(a.channels, 3);
        ASSERT_EQ(b.channels, 3);
        // 40 pixels of 3 samples make 120, so only the shared top rows of the larger image are
        // compared.
        EXPECT_EQ(a.samples, std::vector<uint16_t>(b.samples.begin(), b.samples.begin() + 120)) << command;
        // IHDR colour type: 3 for the palette output of the small image and 2 for the RGB output
        // of the large one.
        EXPECT_EQ(bytes::png_chunks(read_text(dir.path() / "few-out.png"))[0].data[9], 3) << "palette";
        EXPECT_EQ(bytes::png_chunks(read_text(dir.path() / "many-out.png"))[0].data[9], 2) << "RGB";
    }
}

// The palette holds at most 256 colours: an image of exactly 256 goes out
// as a palette of 256, one of 257 as RGB; both with every pixel as it was.
TEST(FileValues, PaletteUpTo256ColoursAndNotBeyond) {
    TempDir dir;
    // 255 and 256 distinct colours must go out as a palette, and 257 as RGB.
    for (const uint32_t count : {255u, 256u, 257u}) {
        std::string row;
        std::vector<uint16_t> samples;
        for (uint32_t i = 0; i < count; ++i) {
            // The first sample, i, makes colours 0 to 255 distinct. For i = 256 the unsigned 255 -
            // i wraps to 255 after % 256, and (256 x 7) % 256 would be 0, which repeats pixel 0
            // (0, 255, 0); the 7 makes the 257th colour (0, 255, 7), a new one.
            const uint32_t rgb[3] = {i % 256, (255 - i) % 256, i == 256 ? 7u : (i * 7) % 256};
            for (const uint32_t v : rgb) {
                row += static_cast<char>(v);
                samples.push_back(static_cast<uint16_t>(v));
            }
        }
        const std::string png = bytes::png_file(count, 1, 8, 2, {row});
        const std::string out = run_on(dir, png, "in.png", "saturation --strength 0", "out.png");
        const std::vector<bytes::Chunk> chunks = bytes::png_chunks(out);
        // Colour type 3 is expected for a palette and 2 for RGB.
        const bool palette = count <= 256;
        EXPECT_EQ(chunks[0].data[9], palette ? 3 : 2) << count << " colours";
        const std::vector<std::string> plte = bytes::chunks_of(chunks, "PLTE");
        EXPECT_EQ(plte.size(), palette ? 1u : 0u) << count;
        // The guard keeps the index in range when the PLTE count check above has already failed.
        if (palette && !plte.empty()) {
            // Each palette entry takes three bytes, so the palette holds exactly one entry per
            // colour.
            EXPECT_EQ(plte[0].size(), 3 * count);
        }
        EXPECT_EQ(bytes::decode(out).samples, samples) << count;
    }
}

TEST(FileValues, JpegSubsamplingFollowsTheInput) {
    TempDir dir;
    // Sample i is i x 7 mod 256 over all 32 x 16 x 3 samples, so neighbouring pixels differ.
    std::vector<uint8_t> rgb(32 * 16 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 % 256);
    // The two JPEG inputs are named by the sampling the cases below expect of them at these
    // qualities.
    const std::string jpeg444 = bytes::stb_jpeg(32, 16, rgb, 95), jpeg420 = bytes::stb_jpeg(32, 16, rgb, 80);
    // A flat PNG, 32 pixels of 3 bytes per row.
    std::vector<std::string> rows(16, std::string(96, '\x40'));
    const std::string png = bytes::png_file(32, 16, 8, 2, rows);
    using Factors = std::vector<std::pair<int, int>>;
    // Horizontal and vertical sampling factors for each component, luma first: 4:2:0 gives luma
    // (2, 2), and 4:2:2 gives (2, 1).
    const Factors s444 = {{1, 1}, {1, 1}, {1, 1}}, s422 = {{2, 1}, {1, 1}, {1, 1}}, s420 = {{2, 2}, {1, 1}, {1, 1}};
    // JPEG inputs keep their own sampling whatever --quality says; PNG inputs get 4:4:4 by default
    // and at quality 90, but 4:2:0 at 89. --subsampling overrides both.
    const struct {
        const std::string *input;
        const char *name, *options;
        Factors expected;
    } cases[] = {
        {&jpeg444, "in.jpg", "", s444},
        {&jpeg444, "in.jpg", "--quality 60", s444},
        {&jpeg420, "in.jpg", "--quality 95", s420},
        {&jpeg420, "in.jpg", "--subsampling 444", s444},
        {&png, "in.png", "", s444},
        {&png, "in.png", "--quality 89", s420},
        {&png, "in.png", "--quality 90", s444},
        {&png, "in.png", "--subsampling 422", s422},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(bytes::jpeg_sampling(
                      run_on(dir, *c.input, c.name, std::string("hue --strength 10 ") + c.options, "out.jpg")),
                  c.expected)
            << c.name << " " << c.options;
    }
    // A 4:2:2 input stays 4:2:2.
    const std::string jpeg422 = run_on(dir, png, "in.png", "hue --strength 10 --subsampling 422", "422.jpg");
    EXPECT_EQ(bytes::jpeg_sampling(run_on(dir, jpeg422, "in.jpg", "hue --strength 10", "out.jpg")), s422);
}

TEST(FileValues, JpegLackingOnlyItsEndIsReadWithAWarning) {
    TempDir dir;
    std::vector<uint8_t> rgb(48 * 40 * 3);
    // i x 13 mod 251 gives varied samples that do not repeat along a row.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13 % 251);
    const std::string whole = bytes::stb_jpeg(48, 40, rgb, 90);
    // The last two bytes must be the end marker, FF D9, so that cutting them off removes only that
    // marker.
    ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
    // The output of the whole file is the reference; the file without its end marker must give the
    // same bytes.
    const std::string reference = run_on(dir, whole, "whole.jpg", "saturation --strength 20", "out.png");

    const fs::path no_end = dir.write("no-end.jpg", whole.substr(0, whole.size() - 2));
    ToolRun run =
        run_qova("saturation --strength 20 " + quoted(no_end) + " -o " + quoted(dir.path() / "out.png"), dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("no-end.jpg: warning: the file lacks its end marker; the image data is whole"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_text(dir.path() / "out.png"), reference) << "the same pixels as the whole file";

    // Cutting 40 bytes from the end, or half the file, loses image data: that must fail with exit
    // 1 and leave no output.
    for (const std::size_t cut : {whole.size() - 40, whole.size() / 2}) {
        // The output is removed before each run so the exists check below sees only this run.
        fs::remove(dir.path() / "out.png");
        const fs::path cut_file = dir.write("cut.jpg", whole.substr(0, cut));
        run = run_qova("saturation --strength 20 " + quoted(cut_file) + " -o " + quoted(dir.path() / "out.png"),
                       dir.path());
        EXPECT_EQ(run.exit_code, 1) << cut;
        EXPECT_NE(run.err.find("cut.jpg: file ends early (truncated JPEG)"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.png"));
    }
}

TEST(FileValues, AnimatedPngRefusedByName) {
    TempDir dir;
    // Builds an APNG: acTL with the frame count, an fcTL for each frame, and an fdAT holding the
    // second frame's data.
    std::string actl, fctl0, fctl1, fdat;
    bytes::put32(actl, 2);  // frames
    bytes::put32(actl, 0);  // plays
    const auto frame_control = [](uint32_t sequence) {
        std::string c;
        // Sequence number, then width 2, height 1, and offsets 0 and 0.
        for (uint32_t v : {sequence, 2u, 1u, 0u, 0u}) bytes::put32(c, v);  // sequence, size, offset
        // The delay numerator; the put16 below is its denominator.
        bytes::put16(c, 1);
        bytes::put16(c, 10);        // delay
        c += std::string(2, '\0');  // dispose, blend
        return c;
    };
    fctl0 = frame_control(0);
    fctl1 = frame_control(1);
    // fdAT begins with its own sequence number, 2, after the fcTL chunks numbered 0 and 1. Its
    // data is filter byte 0 and the two pixels 0x10 and 0x20.
    bytes::put32(fdat, 2);
    fdat += bytes::deflated(std::string("\0\x10\x20", 3));
    const std::string row(2, '\x30');
    // fcTL 0 is passed together with acTL, so the image in IDAT is the first frame; fcTL 1 and
    // fdAT make the second frame.
    const std::string animated =
        bytes::png_file(2, 1, 8, 0, {row}, bytes::png_chunk("acTL", actl) + bytes::png_chunk("fcTL", fctl0),
                        bytes::png_chunk("fcTL", fctl1) + bytes::png_chunk("fdAT", fdat));
    const fs::path in = dir.write("moving.png", animated);
    const ToolRun run =
        run_qova("saturation --strength 10 " + quoted(in) + " -o " + quoted(dir.path() / "out.png"), dir.path());
    // The file must be refused by name, with its frame count, and leave no output.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("moving.png: animated PNG (2 frames): only still images can be processed"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out.png"));

    // One frame that is the image itself is a still image.
    std::string one = actl;
    // Byte 3 is the low byte of acTL's big-endian frame count, so setting it to 1 declares a
    // single frame.
    one[3] = 1;
    // With only fcTL 0 and no fdAT, the one frame is the IDAT image, so the output must be its two
    // pixels of 0x30.
    const std::string still =
        bytes::png_file(2, 1, 8, 0, {row}, bytes::png_chunk("acTL", one) + bytes::png_chunk("fcTL", fctl0));
    EXPECT_EQ(bytes::decode(run_on(dir, still, "still.png", "saturation --strength 10", "out.png")).samples,
              (std::vector<uint16_t>{0x30, 0x30}));
}

}  // namespace
