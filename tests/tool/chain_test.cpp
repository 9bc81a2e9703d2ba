// Operations joined with + run in one pass: the same pixels as running the
// steps one after another through lossless files (PNG at the input's
// depth), decoded by stb_image; and a chain typed wrongly is refused in one
// line before any work.
#include "support/file_bytes.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Three steps used in every chain; hue's poles include a fractional degree, 210.5.
const std::string kSaturation = "saturation --strength 35";
const std::string kHue = "hue --strength -40 --poles 30,210.5";
const std::string kBandpass = "bandpass --centre 560 --bandwidth 80 --order 3";

// Any failed run fails the test, showing the arguments and standard error; the ASSERT returns only
// from this helper.
void run_ok(const TempDir &dir, const std::string &args) {
    const ToolRun run = run_qova(args, dir.path());
    ASSERT_EQ(run.exit_code, 0) << args << "\n" << run.err;
}

// The steps one after another, each run writing a PNG the next one reads;
// the last output's pixels.
bytes::Decoded one_by_one(const TempDir &dir, const fs::path &in, const std::vector<std::string> &steps) {
    fs::path from = in;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        // Step k writes stepK.png, which step k+1 reads; later chains overwrite these names.
        const fs::path to = dir.path() / ("step" + std::to_string(k) + ".png");
        run_ok(dir, steps[k] + " " + quoted(from) + " -o " + quoted(to));
        from = to;
    }
    return bytes::decode(read_text(from));
}

bytes::Decoded chained(const TempDir &dir, const fs::path &in, const std::vector<std::string> &steps,
                       const std::string &options = "") {
    std::string line;
    // Joins the steps with ' + ', so {a, b} becomes 'a + b'; a single step gives no +.
    for (const std::string &step : steps) line += (line.empty() ? "" : " + ") + step;
    const fs::path out = dir.path() / "chain.png";
    // Options go after the last step and before the input, where the chain's own options belong.
    run_ok(dir, line + " " + options + " " + quoted(in) + " -o " + quoted(out));
    return bytes::decode(read_text(out));
}

TEST(Chain, SamePixelsAsTheStepsOneAfterAnother) {
    const TempDir dir;
    struct Input {
        std::string name;
        std::string png;
    } inputs[] = {
        {"rgb8.png", bytes::noise_png(67, 41, 3, 8, 5)},
        {"rgba16.png", bytes::noise_png(53, 29, 4, 16, 6)},
        {"grey-alpha8.png", bytes::noise_png(31, 17, 2, 8, 7)},
    };
    // All nine ordered pairs of the three steps, a step with itself included, then two three-step
    // chains.
    std::vector<std::vector<std::string>> chains;
    for (const std::string &a : {kSaturation, kHue, kBandpass})
        for (const std::string &b : {kSaturation, kHue, kBandpass}) chains.push_back({a, b});
    chains.push_back({kBandpass, kSaturation, kHue});
    // The second three-step chain uses other settings, among them bandpass with --no-linear.
    chains.push_back({"hue --strength 60", kSaturation, "bandpass --centre 600 --bandwidth 120 --no-linear"});
    for (const Input &input : inputs) {
        const fs::path in = dir.write(input.name, input.png);
        for (const auto &steps : chains) {
            // Both paths run for every input and chain; chain.png is rewritten each time.
            const bytes::Decoded want = one_by_one(dir, in, steps), got = chained(dir, in, steps);
            std::string what = input.name + ":";
            for (const std::string &s : steps) what += " [" + s + "]";
            ASSERT_EQ(got.channels, want.channels) << what;
            EXPECT_EQ(got.samples, want.samples) << what;
            // A grey-alpha input has two channels and is only checked for sameness; a colour input
            // must come out changed, so equal results cannot come from both paths doing nothing.
            if (got.channels >= 3) {  // greys keep their hue and saturation
                EXPECT_NE(got.samples, bytes::decode(input.png).samples) << what << ": the chain changed nothing";
            }
        }
    }
}

// An image of few colours goes through its colours, and a JPEG is decoded
// once: both give what the steps give one after another.
TEST(Chain, FewColoursAndJpegAsTheStepsGiveThem) {
    const TempDir dir;
    std::vector<std::string> rows;
    // Red steps 0, 40, 80, 120 with x and green 200, 170, 140 with y, with blue fixed at 90:
    // twelve colours over 240 pixels.
    for (int y = 0; y < 12; ++y) {
        std::string row;
        for (int x = 0; x < 20; ++x)
            row += {static_cast<char>(40 * (x % 4)), static_cast<char>(200 - 30 * (y % 3)), 90};
        rows.push_back(row);
    }
    const fs::path few = dir.write("few.png", bytes::png_file(20, 12, 8, 2, rows));
    const std::vector<std::string> steps = {kHue, kSaturation};
    EXPECT_EQ(chained(dir, few, steps).samples, one_by_one(dir, few, steps).samples);

    // An all-zero 48 by 32 three-channel JPEG.
    const fs::path jpeg = dir.write("in.jpg", bytes::stb_jpeg(48, 32, std::vector<uint8_t>(48 * 32 * 3, 0), 95));
    // Hue at strength 0 turns the JPEG into a PNG of its decoded pixels, so the one-by-one path
    // starts from one decode, as the chain does.
    run_ok(dir, "hue --strength 0 " + quoted(jpeg) + " -o " + quoted(dir.path() / "decoded.png"));
    // The JPEG decoded once, as a PNG of its pixels, through the steps.
    EXPECT_EQ(chained(dir, jpeg, steps).samples, one_by_one(dir, dir.path() / "decoded.png", steps).samples);
}

TEST(Chain, MistypedChainsAreRefusedInOneLine) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(8, 8, 3, 8, 1));
    const std::string out = quoted(dir.path() / "out.png");
    // Each case: the arguments and a piece of the message they must print.
    struct Case {
        std::string args, says;
    } cases[] = {
        {"saturation --strength 20 + " + quoted(in) + " -o " + out, "unknown command"},
        {"saturation --strength 20 + -o " + out, "unknown option '-o'"},
        {"+ hue --strength 20 " + quoted(in) + " -o " + out, "+ joins two operations: give one before it"},
        {"saturation --strength 20 + + hue " + quoted(in) + " -o " + out,
         "+ joins two operations: give one between two +"},
        {"saturation --strength 20 " + quoted(in) + " -o " + out + " +", "+ joins two operations: give one after it"},
        {"saturation --strength 20 " + quoted(in) + " + hue -o " + out,
         "in.png goes after the last operation of a chain"},
        {"saturation --strength 20 -o " + out + " + hue " + quoted(in), "-o goes after the last operation of a chain"},
        {"saturation --strength 20 --quality 80 + hue " + quoted(in) + " -o " + out,
         "--quality goes after the last operation of a chain"},
        {"saturation --strenght 20 + hue " + quoted(in) + " -o " + out, "did you mean '--strength'?"},
        {"saturation --strength 101 + hue " + quoted(in) + " -o " + out, "--strength must be between -100 and 100"},
        {"bandpass --centre 500 --bandwidth 50 --table a.txt + bandpass --centre 600 --bandwidth 50 --table b.txt " +
             quoted(in) + " -o " + out,
         "--table names two tables; a run takes one"},
        {"demo + hue " + quoted(in) + " -o " + out, "unknown command 'demo' (commands: saturation, hue, bandpass)"},
        {"hue --strength 30 + demo", "demo runs on its own, not in a chain"},
        // A plot after + would draw a picture where the image was asked for.
        {"hue --strength 30 + plot hue --strength 20 " + quoted(in) + " -o " + out, "plot is not a step of a chain"},
        {"plot hue --strength 30 + plot saturation --strength 20 -o " + out, "plot is not a step of a chain"},
    };
    // Every case must exit 2 with the expected words in exactly one line of standard error, and
    // must leave no out.png behind.
    for (const Case &c : cases) {
        const ToolRun run = run_qova(c.args, dir.path());
        EXPECT_EQ(run.exit_code, 2) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args << "\n" << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out.png")) << c.args;
    }
    // After --, a + is a file name like any other.
    const ToolRun named = run_qova("saturation --strength 20 -o " + out + " -- +", dir.path());
    EXPECT_EQ(named.exit_code, 1) << named.err;
    EXPECT_NE(named.err.find("qova: +: "), std::string::npos) << named.err;
}

}  // namespace
