// qova lut: the lattice laid out as each format has it (checked against
// literals and a second decoder), a chain as one LUT, and requests refused
// in one line.
#include "support/file_bytes.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

// An operation that changes nothing, at two points per side: the corners of
// the cube, red fastest.
TEST(Lut, CubeHoldsTheLatticeRedFastest) {
    const TempDir dir;
    const fs::path out = dir.path() / "id.cube";
    const ToolRun run = run_qova("lut saturation --strength 0 --size 2 -o " + quoted(out), dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_text(out),
              "# Made by qova lut\n"
              "TITLE \"saturation strength=0\"\n"
              "LUT_3D_SIZE 2\n"
              "DOMAIN_MIN 0.0 0.0 0.0\n"
              "DOMAIN_MAX 1.0 1.0 1.0\n"
              "0.000000 0.000000 0.000000\n"
              "1.000000 0.000000 0.000000\n"
              "0.000000 1.000000 0.000000\n"
              "1.000000 1.000000 0.000000\n"
              "0.000000 0.000000 1.000000\n"
              "1.000000 0.000000 1.000000\n"
              "0.000000 1.000000 1.000000\n"
              "1.000000 1.000000 1.000000\n");
}

// A Hald CLUT of level 2 is 8 x 8 pixels: the 4 x 4 x 4 lattice (levels 0,
// 65535 / 3, 2 * 65535 / 3, 65535) row after row, red fastest.
TEST(Lut, HaldHoldsTheLatticeRowAfterRow) {
    const TempDir dir;
    const fs::path out = dir.path() / "id.png";
    const ToolRun run = run_qova("lut hue --strength 0 --level 2 -o " + quoted(out), dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const bytes::Decoded hald = bytes::decode(read_text(out));
    ASSERT_EQ(hald.width, 8);
    ASSERT_EQ(hald.height, 8);
    ASSERT_EQ(hald.channels, 3);
    const uint16_t level[4] = {0, 21845, 43690, 65535};
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(hald.at(i % 8, i / 8, 0), level[i % 4]) << i;
        EXPECT_EQ(hald.at(i % 8, i / 8, 1), level[i / 4 % 4]) << i;
        EXPECT_EQ(hald.at(i % 8, i / 8, 2), level[i / 16]) << i;
    }
}

// The lattice's corners through a chain: pure red loses saturation to
// -100% (grey of its mean, 85 / 255 of full scale), then hue has nothing
// to turn; white and black stay.
TEST(Lut, AChainIsOneLut) {
    const TempDir dir;
    const fs::path out = dir.path() / "chain.cube";
    const ToolRun run =
        run_qova("lut saturation --strength -100 + hue --strength 50 --size 2 -o " + quoted(out), dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = read_text(out);
    EXPECT_NE(text.find("TITLE \"saturation strength=-100 + hue strength=50\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n0.000000 0.000000 0.000000\n0.333333 0.333333 0.333333\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1.000000 1.000000 1.000000\n"), std::string::npos) << text;
}

TEST(Lut, BadRequestsAreOneLine) {
    const TempDir dir;
    const std::string out = quoted(dir.path() / "look.cube");
    const struct {
        std::string args, message;
    } cases[] = {
        {"lut hue --strength 30 -o " + quoted(dir.path() / "look.tif"),
         "look.tif: a LUT is written as .cube (a 3D LUT) or .png (a Hald CLUT)"},
        {"lut hue --strength 30 --size 1 -o " + out, "--size must be between 2 and 256, not 1"},
        {"lut hue --strength 30 --level 4 -o " + out, "--level sets a Hald CLUT (.png); a .cube takes --size"},
        {"lut hue --strength 30 --size 9 -o " + quoted(dir.path() / "h.png"),
         "--size sets a .cube; a Hald CLUT (.png) takes --level"},
        {"lut hue --strength 30 --level 17 -o " + quoted(dir.path() / "h.png"),
         "--level must be between 2 and 16, not 17"},
        {"lut hue --strength 130 -o " + out, "strength must be between -100 and 100, not 130"},
        {"lut", "no command given after 'lut' (commands: saturation, hue, bandpass)"},
        {"hue --strength 30 + lut hue --strength 20 -o " + out, "lut is not a step of a chain"},
    };
    for (const auto &c : cases) {
        const ToolRun run = run_qova(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 2) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "look.cube")) << c.args;
    }
}

}  // namespace
