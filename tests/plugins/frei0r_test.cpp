// The frei0r filters loaded by their hosts' own programs (ffmpeg, GStreamer's
// gst-launch-1.0, MLT's melt) on RGBA PNG frames built byte by byte, their
// outputs decoded by stb_image and compared with the tool's, pixel for pixel.
#include "support/file_bytes.h"
#include "support/host_command.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A shell command with the filters where frei0r hosts look for them, and a
// GStreamer registry of the test's own (so that it sees the filters built now).
HostRun host(const std::string &command, const TempDir &dir, const std::string &env = "") {
    return run_host_line("FREI0R_PATH='" QOVA_FREI0R_PATH "' GST_REGISTRY='" + (dir.path() / "registry.bin").string() +
                             "' " + env + " " + command,
                         dir);
}

// One operation as the tool and each host spell it. A whole number v of the
// range lo..hi is the double (v - lo) / (hi - lo): strength 37 is
// 137 / 200 = 0.685, centre 520 is 140 / 318, bandwidth 60 is 58 / 398,
// order 3 is 11 / 16.
struct Spelling {
    std::string tool, filter, ffmpeg, gst, melt;
};

const Spelling kOperations[] = {
    {"saturation --strength 37", "saturation", "0.685", "strength=0.685", "strength=0.685"},
    {"hue --strength -55", "hue", "0.225", "strength=0.225", "strength=0.225"},
    {"hue --strength 40 --poles 30,210.5", "hue", "0.7|30 210.5", "strength=0.7 poles='30 210.5'",
     "strength=0.7 'poles=30 210.5'"},
    {"hue --strength 30 --poles '100 300.5'", "hue", "0.65|100 300.5", "strength=0.65 poles=100,300.5",
     "strength=0.65 poles=100,300.5"},
    {"bandpass --centre 520 --bandwidth 60", "bandpass", "0.440251572327044|0.145728643216080",
     "centre=0.440251572327044 bandwidth=0.145728643216080", "centre=0.440251572327044 bandwidth=0.145728643216080"},
    {"bandpass --centre 600 --bandwidth 80 --order 3 --no-linear", "bandpass",
     "0.691823899371069|0.195979899497487|0.6875|n",
     "centre=0.691823899371069 bandwidth=0.195979899497487 order=0.6875 linear=false",
     "centre=0.691823899371069 bandwidth=0.195979899497487 order=0.6875 linear=0"},
};

bytes::Decoded decoded(const fs::path &file) { return bytes::decode(read_text(file)); }

bytes::Decoded tool_output(const TempDir &dir, const fs::path &in, const std::string &op) {
    const fs::path out = dir.path() / "tool.png";
    const ToolRun t = run_qova(op + " " + quoted(in) + " -o " + quoted(out), dir.path(), false);
    EXPECT_EQ(t.exit_code, 0) << t.err;
    return decoded(out);
}

bytes::Decoded ffmpeg_output(const TempDir &dir, const fs::path &in, const Spelling &op, const std::string &env = "") {
    const fs::path out = dir.path() / "ffmpeg.png";
    const HostRun r = host("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(in) + " -vf 'frei0r=qova_" +
                               op.filter + ":" + op.ffmpeg + "' -pix_fmt rgba " + quoted(out),
                           dir, env);
    EXPECT_EQ(r.status, 0) << op.ffmpeg << ": " << r.err;
    EXPECT_EQ(r.err, "") << op.ffmpeg;
    return decoded(out);
}

bytes::Decoded gst_output(const TempDir &dir, const fs::path &in, const Spelling &op, const std::string &env = "") {
    const fs::path out = dir.path() / "gst.png";
    const HostRun r = host("gst-launch-1.0 -q filesrc location=" + quoted(in) +
                               " ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! frei0r-filter-qova-" + op.filter +
                               " " + op.gst + " ! videoconvert ! pngenc ! filesink location=" + quoted(out),
                           dir, env);
    EXPECT_EQ(r.status, 0) << op.gst << ": " << r.err;
    return decoded(out);
}

// melt renders at its profile's size: one of the frame's own (melt 7.12
// falls over a profile without a description).
bytes::Decoded melt_output(const TempDir &dir, const fs::path &in, const Spelling &op, int width, int height) {
    const fs::path out = dir.path() / "melt.png", profile = dir.path() / "profile.txt";
    std::ostringstream text;
    text << "description=frame\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << width << "\nheight=" << height
         << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << width
         << "\ndisplay_aspect_den=" << height << "\ncolorspace=709\n";
    dir.write("profile.txt", text.str());
    const HostRun r =
        host("melt -quiet -profile " + quoted(profile) + " " + quoted(in) + " out=0 -filter frei0r.qova_" + op.filter +
                 " " + op.melt + " -consumer avformat:" + quoted(out) + " vcodec=png pix_fmt=rgba real_time=0",
             dir);
    EXPECT_EQ(r.status, 0) << op.melt << ": " << r.err;
    return decoded(out);
}

void expect_same(const bytes::Decoded &want, const bytes::Decoded &got, const std::string &what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    ASSERT_EQ(got.channels, 4) << what;
    ASSERT_EQ(want.channels, 4) << what;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(got.at(x, y, k), want.at(x, y, k)) << what << " at " << x << ", " << y << ", " << k;
}

// What a command prints on standard output, each run of spaces one space.
std::string printed(const std::string &command, const TempDir &dir) {
    const fs::path said = dir.path() / "printed.txt";
    const HostRun r = host(command + " | tee '" + said.string() + "'", dir);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    std::string text, squeezed;
    text = read_text(said);
    for (const char c : text)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
}

// Each parameter as a host shows it (GStreamer asks a fresh filter for its
// values): its help with the range 0..1 stands for, and its default, which
// is the operation's own default laid over 0..1: strength 0 of -100..100 is
// 0.5, centre 550 of 380..698 is 170 / 318, bandwidth 100 of 2..400 is
// 98 / 398, order 2 of -8..8 is 10 / 16.
TEST(Frei0r, HostsShowTheParametersOfTheDescription) {
    const TempDir dir;
    const struct {
        std::string element, name, help, value;
    } cases[] = {
        {"saturation", "strength", "percent change of saturation (0..1 is -100..100 %, default 0.5)",
         "Double. Range: 0 - 1 Default: 0.5"},
        {"hue", "strength", "negative pushes away (0..1 is -100..100 %, default 0.5)",
         "Double. Range: 0 - 1 Default: 0.5"},
        {"hue", "poles", "(text: degrees separated by commas or spaces)", "String. Default: \"\""},
        {"bandpass", "centre", "the locus spans 380..698 (0..1 is 380..698 nm, default 0.534591)",
         "Double. Range: 0 - 1 Default: 0.5345912"},
        {"bandpass", "bandwidth", "(0..1 is 2..400 nm, default 0.246231)", "Double. Range: 0 - 1 Default: 0.2462312"},
        {"bandpass", "order", "(0..1 is -8..8, default 0.625)", "Double. Range: 0 - 1 Default: 0.625"},
        {"bandpass", "linear", "filtered by its true colours", "Boolean. Default: true"},
    };
    for (const auto &c : cases) {
        const std::string shown = printed("gst-inspect-1.0 frei0r-filter-qova-" + c.element, dir);
        const std::size_t at = shown.find("\n " + c.name + " : ");
        ASSERT_NE(at, std::string::npos) << c.element << " " << c.name << "\n" << shown;
        const std::size_t end = shown.find("\n", shown.find("\n", shown.find("\n", at + 1) + 1) + 1);
        const std::string entry = shown.substr(at, end - at);
        EXPECT_NE(entry.find(c.help), std::string::npos) << entry;
        EXPECT_NE(entry.find(c.value), std::string::npos) << entry;
    }
}

// ffmpeg lays out rows 64 bytes apart where frei0r expects them packed, so
// its frames are taken at a width of 16 pixels' multiple (the others go
// through GStreamer and melt, at an odd width).
TEST(Frei0r, EveryHostGivesTheToolsPixels) {
    const TempDir dir;
    const fs::path even = dir.write("even.png", bytes::noise_png(128, 37, 4, 8, 11));
    const fs::path odd = dir.write("odd.png", bytes::noise_png(137, 29, 4, 8, 12));
    for (const Spelling &op : kOperations) {
        expect_same(tool_output(dir, even, op.tool), ffmpeg_output(dir, even, op), "ffmpeg " + op.tool);
        const bytes::Decoded want = tool_output(dir, odd, op.tool);
        expect_same(want, gst_output(dir, odd, op), "gst-launch-1.0 " + op.tool);
        expect_same(want, melt_output(dir, odd, op, 137, 29), "melt " + op.tool);
    }
}

TEST(Frei0r, AnyThreadsTheSamePixels) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(129, 67, 4, 8, 13));
    for (const Spelling &op : {kOperations[2], kOperations[5]}) {
        const bytes::Decoded want = tool_output(dir, in, op.tool);
        for (const char *threads : {"1", "2", "5", "67", "200"})
            expect_same(want, gst_output(dir, in, op, std::string("QOVA_FREI0R_THREADS=") + threads),
                        op.tool + " on " + threads + " threads");
    }
}

// A value frei0r cannot mean is one line; the filter keeps what it had (a
// strength of 0 leaves every pixel as it was) and the host carries on.
TEST(Frei0r, BadValuesAreOneLineAndChangeNothing) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(64, 9, 4, 8, 14));
    const fs::path out = dir.path() / "out.png";
    const struct {
        std::string params, line;
    } cases[] = {
        {"30", "qova_hue: strength takes 0..1 (-100..100), not 30; left at 0\n"},
        {"nan", "qova_hue: strength takes 0..1 (-100..100), not nan; left at 0\n"},
        {"0.5|north", "qova_hue: poles: 'north' is not a number of degrees with at most one decimal; left at ''\n"},
        {"0.5|400", "qova_hue: poles: '400' is not between 0 and 360 degrees; left at ''\n"},
    };
    for (const auto &c : cases) {
        const HostRun r = host("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(in) +
                                   " -vf 'frei0r=qova_hue:" + c.params + "' -pix_fmt rgba " + quoted(out),
                               dir);
        EXPECT_EQ(r.status, 0) << c.params << ": " << r.err;
        EXPECT_EQ(r.err, c.line) << c.params;
        expect_same(decoded(in), decoded(out), c.params);
    }
}

}  // namespace

namespace {

// Colours every 5 levels (52 per channel, 140608 of them), as an 8-bit PNG
// built byte by byte.
fs::path colour_steps(const TempDir &dir) {
    std::vector<std::string> rows;
    for (int b = 0; b < 52; ++b) {
        std::string row;
        for (int g = 0; g < 52; ++g)
            for (int r = 0; r < 52; ++r)
                row += {static_cast<char>(r * 5), static_cast<char>(g * 5), static_cast<char>(b * 5)};
        rows.push_back(row);
    }
    return dir.write("colours.png", bytes::png_file(52 * 52, 52, 8, 2, rows));
}

struct Agreement {
    double within_one;  // share of pixels whose every channel is within one level
    int worst;          // the largest difference of a channel
};

Agreement agreement(const bytes::Decoded &want, const bytes::Decoded &got) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    int within = 0, worst = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            int pixel = 0;
            for (int k = 0; k < 3; ++k) pixel = std::max(pixel, std::abs(got.at(x, y, k) - want.at(x, y, k)));
            within += pixel <= 1;
            worst = std::max(worst, pixel);
        }
    return Agreement{static_cast<double>(within) / (want.width * want.height), worst};
}

// The bounds bench/lut_error.py measured over every 8-bit colour for
// saturation +30% (docs/video.md), here over colours every 5 levels: share
// within one level, worst channel.
TEST(Lut, FfmpegAndImageMagickApplyItWithinTheMeasuredBound) {
    const TempDir dir;
    const fs::path in = colour_steps(dir), out = dir.path() / "out.png";
    const bytes::Decoded exact = tool_output(dir, in, "saturation --strength 30");
    const struct {
        std::string lut, apply;
        double within_one;
        int worst;
    } cases[] = {
        {"--size 33 -o look.cube", "ffmpeg lut3d=file=look.cube:interp=trilinear", 0.93, 8},
        {"--size 33 -o look.cube", "ffmpeg lut3d=file=look.cube:interp=tetrahedral", 0.94, 7},
        {"--size 65 -o look.cube", "ffmpeg lut3d=file=look.cube:interp=tetrahedral", 0.99, 4},
        {"--level 8 -o look.png", "convert look.png", 0.99, 4},
        {"--level 12 -o look.png", "convert look.png", 0.999, 2},
    };
    for (const auto &c : cases) {
        const std::size_t o = c.lut.find("-o ") + 3;
        const std::string lut = c.lut.substr(0, o) + quoted(dir.path() / c.lut.substr(o));
        const ToolRun made = run_qova("lut saturation --strength 30 " + lut, dir.path(), false);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const std::string command =
            c.apply.rfind("ffmpeg", 0) == 0
                ? "ffmpeg -nostdin -loglevel error -y -i " + quoted(in) + " -vf '" + c.apply.substr(7) +
                      "' -pix_fmt rgb24 " + quoted(out)
                : "/usr/bin/convert " + quoted(in) + " look.png -hald-clut -depth 8 " + quoted(out);
        const HostRun r = host("cd " + quoted(dir.path()) + " && " + command, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const Agreement a = agreement(exact, decoded(out));
        EXPECT_GE(a.within_one, c.within_one) << c.lut << ", " << c.apply;
        EXPECT_LE(a.worst, c.worst) << c.lut << ", " << c.apply;
    }
}

}  // namespace
