// The host plug-ins loaded as their hosts load them, run through the hosts'
// own programs (vips, gegl, libvips' GObject introspection binding), their
// outputs decoded by stb_image and compared with the tool's, pixel for pixel.
#include "support/file_bytes.h"
#include "support/host_command.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

#include "pipeline/operation.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <sys/wait.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A shell command with the modules where their hosts look for them.
HostRun host(const std::string &command, const TempDir &dir, const std::string &env = "") {
    return run_host_line("VIPSHOME='" QOVA_VIPSHOME "' GEGL_PATH='" QOVA_GEGL_PATH "' " + env + " " + command, dir);
}

bytes::Decoded decoded(const fs::path &file) { return bytes::decode(read_text(file)); }

// What a command prints on standard output and standard error together.
std::string printed(const std::string &command, const TempDir &dir) {
    const fs::path said = dir.path() / "printed.txt";
    const std::string line =
        "VIPSHOME='" QOVA_VIPSHOME "' GEGL_PATH='" QOVA_GEGL_PATH "' " + command + " > '" + said.string() + "' 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << command;
    return read_text(said);
}

// The text from the line that starts (after spaces) with `start` up to the
// next such line: one option's or argument's entry in a help.
std::string entry(const std::string &help, const std::string &start) {
    std::istringstream lines(help);
    std::string found;
    bool in = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t text = line.find_first_not_of(" \t");
        const bool starts = text != std::string::npos && line.compare(text, start.size(), start) == 0;
        const bool next = text == 0 || (text != std::string::npos && text < 6 && line[text] == '-');
        if (in && !starts && next) break;
        if (starts && !in) in = true;
        if (in) found += line + "\n";
    }
    // Help wrapped over lines reads as one.
    std::string joined;
    for (const char c : found)
        if (!(std::isspace(static_cast<unsigned char>(c)) && !joined.empty() && joined.back() == ' '))
            joined += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    return joined;
}

// One operation as each front end spells it.
struct Spelling {
    std::string tool, vips, gegl, python;
};

const Spelling kOperations[] = {
    {"saturation --strength 37", "qova_saturation IN OUT 37", "qova:saturation strength=37", "Saturation(37)"},
    {"hue --strength -55", "qova_hue IN OUT -- -55", "qova:hue strength=-55", "Hue(-55)"},
    {"hue --strength 40 --poles 30,210.5", "qova_hue --poles '30 210.5' IN OUT 40",
     "qova:hue strength=40 poles='30 210.5'", "Hue(40, poles=[30, 210.5])"},
    // Poles written with commas where the row above has spaces, and back.
    {"hue --strength 30 --poles '100 300.5'", "qova_hue --poles 100,300.5 IN OUT 30",
     "qova:hue strength=30 poles=100,300.5", "Hue(30, poles='100,300.5')"},
    {"bandpass --centre 520 --bandwidth 60", "qova_bandpass IN OUT 520 60", "qova:bandpass centre=520 bandwidth=60",
     "Bandpass(520, 60)"},
    {"bandpass --centre 600 --bandwidth 80 --order 3 --no-linear", "qova_bandpass --order 3 --no-linear IN OUT 600 80",
     "qova:bandpass centre=600 bandwidth=80 order=3 linear=false", "Bandpass(600, 80, order=3, linear=False)"},
};

std::string replaced(std::string s, const std::string &what, const std::string &with) {
    for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.replace(at, what.size(), with);
    return s;
}

// The front ends' outputs for one input and operation; Python's where the
// module is built.
struct Outputs {
    bytes::Decoded tool, vips, gegl, python;
};

Outputs run_all(const TempDir &dir, const fs::path &in, const Spelling &op, int depth, const std::string &env = "") {
    const fs::path tool = dir.path() / "tool.png", vips = dir.path() / "vips.png", gegl = dir.path() / "gegl.png";
    for (const fs::path &p : {tool, vips, gegl}) fs::remove(p);
    const ToolRun t = run_qova(op.tool + " " + quoted(in) + " -o " + quoted(tool), dir.path(), false);
    EXPECT_EQ(t.exit_code, 0) << t.err;
    const HostRun v = host("vips " + replaced(replaced(op.vips, "IN", quoted(in)), "OUT", quoted(vips)), dir, env);
    EXPECT_EQ(v.status, 0) << op.vips << ": " << v.err;
    const HostRun g = host("gegl " + quoted(in) + " -- " + op.gegl + " png-save path=" + quoted(gegl) +
                               " bitdepth=" + std::to_string(depth),
                           dir, env);
    EXPECT_EQ(g.status, 0) << op.gegl << ": " << g.err;
    // Nothing said but libpng's own notes on what png-save writes.
    std::string said;
    std::istringstream lines(g.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("libpng warning: ", 0) != 0) said += line + "\n";
    EXPECT_TRUE(said.empty()) << op.gegl << ": " << g.err;
    Outputs out{decoded(tool), decoded(vips), decoded(gegl), {}};
#ifdef QOVA_PYTHON
    const fs::path python = dir.path() / "python.png";
    fs::remove(python);
    const HostRun p = host("PYTHONPATH='" QOVA_PYTHONPATH "' " QOVA_PYTHON " -c \"import qova; qova.transform_file('" +
                               in.string() + "', '" + python.string() + "', qova." + op.python + ")\"",
                           dir);
    EXPECT_EQ(p.status, 0) << op.python << ": " << p.err;
    out.python = decoded(python);
#endif
    return out;
}

// Grey pictures GEGL writes as RGB: each of its channels is the grey.
void expect_same(const bytes::Decoded &want, const bytes::Decoded &got, const std::string &what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    const bool spread = want.channels <= 2 && got.channels == want.channels + 2;
    ASSERT_TRUE(got.channels == want.channels || spread) << what << ": " << got.channels << " channels";
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int k = 0; k < got.channels; ++k) {
                const int from = spread ? (k < 3 ? 0 : 1) : k;
                ASSERT_EQ(got.at(x, y, k), want.at(x, y, from)) << what << " at " << x << ", " << y << ", " << k;
            }
}

TEST(Plugins, SamePixelsAsTheTool) {
    const TempDir dir;
    for (const int depth : {8, 16})
        for (const int channels : {1, 2, 3, 4}) {
            const fs::path in =
                dir.write("in.png", bytes::noise_png(61, 37, channels, depth, static_cast<unsigned>(depth + channels)));
            for (const Spelling &op : kOperations) {
                const std::string what =
                    op.tool + ", " + std::to_string(channels) + " channels, " + std::to_string(depth) + " bits";
                const Outputs out = run_all(dir, in, op, depth);
                expect_same(out.tool, out.vips, "vips " + what);
                expect_same(out.tool, out.gegl, "gegl " + what);
#ifdef QOVA_PYTHON
                expect_same(out.tool, out.python, "python " + what);
#endif
            }
        }
}

// One thread or four, strips or tiles: the same pixels. A rotation after the
// operation (through libvips' GObject introspection) asks for columns of the
// image rather than strips.
TEST(Plugins, AnyThreadsAnyChunks) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(523, 311, 3, 8, 3));
    for (const Spelling &op : kOperations) {
        const Outputs one = run_all(dir, in, op, 8, "VIPS_CONCURRENCY=1 GEGL_THREADS=1");
        const Outputs many = run_all(dir, in, op, 8, "VIPS_CONCURRENCY=4 GEGL_THREADS=2");
        expect_same(one.tool, one.vips, op.tool + ": vips, one thread");
        expect_same(one.tool, many.vips, op.tool + ": vips, four threads");
        expect_same(one.tool, one.gegl, op.tool + ": gegl, one thread");
        expect_same(one.tool, many.gegl, op.tool + ": gegl, two threads");
    }
    const fs::path tool = dir.path() / "tool.png", rotated = dir.path() / "rotated.png";
    ASSERT_EQ(run_qova("hue --strength 40 --poles 30,210.5 " + quoted(in) + " -o " + quoted(tool), dir.path(), false)
                  .exit_code,
              0);
    const HostRun r =
        host("/usr/bin/python3 " QOVA_TESTS_SOURCE_DIR "/rotated.py " + quoted(in) + " " + quoted(rotated), dir,
             "VIPS_CONCURRENCY=4");
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes::Decoded want = decoded(tool), got = decoded(rotated);
    ASSERT_EQ(got.width, want.height);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            for (int k = 0; k < 3; ++k)  // turned 90 degrees clockwise: (x, y) shows (y, H - 1 - x)
                ASSERT_EQ(got.at(x, y, k), want.at(y, want.height - 1 - x, k)) << x << ", " << y;
}

// An ICC profile of lcms's making: ProPhoto's primaries for RGB, D50 white
// for grey, both with a 1.8 power curve.
std::string prophoto_icc(bool grey) {
    cmsCIExyY white = {0.3457, 0.3585, 1};
    cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = grey ? cmsCreateGrayProfile(&white, curve) : cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string icc(size, '\0');
    cmsSaveProfileToMem(profile, &icc[0], &size);
    cmsCloseProfile(profile);
    return icc;
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A picture in ProPhoto RGB is filtered by its true colours, as the tool does.
TEST(Plugins, BandFilterReadsTheProfile) {
    const TempDir dir;
    const std::string icc = prophoto_icc(false);
    std::string png = bytes::noise_png(64, 16, 3, 8, 9);
    const std::string iccp = bytes::png_chunk("iCCP", std::string("icc\0\0", 5) + bytes::deflated(icc));
    png.insert(8 + 25, iccp);  // after the signature and IHDR
    const fs::path in = dir.write("in.png", png);
    const Spelling op = *std::find_if(std::begin(kOperations), std::end(kOperations),
                                      [](const Spelling &o) { return o.tool.rfind("bandpass", 0) == 0; });
    const fs::path tool = dir.path() / "tool.png", vips = dir.path() / "vips.png", untagged = dir.path() / "u.png";
    ASSERT_EQ(run_qova(op.tool + " " + quoted(in) + " -o " + quoted(tool), dir.path(), false).exit_code, 0);
    ASSERT_EQ(
        run_qova(op.tool + " --assume-srgb " + quoted(in) + " -o " + quoted(untagged), dir.path(), false).exit_code, 0);
    ASSERT_EQ(host("vips " + replaced(replaced(op.vips, "IN", quoted(in)), "OUT", quoted(vips)), dir).status, 0);
    expect_same(decoded(tool), decoded(vips), "ProPhoto through its profile");
    EXPECT_NE(decoded(tool).samples, decoded(untagged).samples) << "the profile changes the result";
}

// The band filter on tagged PNGs, 8 and 16 bits, grey + alpha, RGB and
// RGBA: every host reads the tag as the tool does. gAMA and cHRM as
// ImageMagick writes them (sRGB's, rounded), and a linear gAMA with wide
// primaries (libvips' loader drops both chunks, so only GEGL is asked); an
// ICC profile for every host.
TEST(Plugins, BandFilterReadsTaggedPngsAsTheToolDoes) {
    const TempDir dir;
    const auto chrm = [](std::vector<uint32_t> v) {
        std::string data;
        for (const uint32_t x : v) data += be32(x);
        return bytes::png_chunk("cHRM", data);
    };
    struct Tag {
        const char *name;
        std::function<std::string(bool grey)> chunks;
        bool vips;
    } tags[] = {
        {"ImageMagick's gAMA and cHRM",
         [&](bool) {
             return bytes::png_chunk("gAMA", be32(45455)) +
                    chrm({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
         },
         true},
        {"linear gAMA, wide cHRM",
         [&](bool) {
             return bytes::png_chunk("gAMA", be32(100000)) + chrm({34570, 35850, 73470, 26530, 15960, 84040, 3660, 10});
         },
         false},
        {"ICC profile",
         [](bool grey) {
             return bytes::png_chunk("iCCP", std::string("icc\0\0", 5) + bytes::deflated(prophoto_icc(grey)));
         },
         true},
    };
    const Spelling band{"bandpass --centre 520 --bandwidth 60", "qova_bandpass IN OUT 520 60",
                        "qova:bandpass centre=520 bandwidth=60", "Bandpass(520, 60)"};
    for (const Tag &tag : tags)
        for (const int depth : {8, 16})
            for (const int channels : {2, 3, 4}) {
                std::string png = bytes::noise_png(41, 23, channels, depth, static_cast<unsigned>(depth * channels));
                png.insert(8 + 25, tag.chunks(channels <= 2));  // after the signature and IHDR
                const fs::path in = dir.write("in.png", png);
                const std::string what =
                    std::string(tag.name) + ", " + std::to_string(channels) + " channels, " + std::to_string(depth);
                const Outputs out = run_all(dir, in, band, depth);
                if (tag.vips) expect_same(out.tool, out.vips, "vips, " + what);
                expect_same(out.tool, out.gegl, "gegl, " + what);
#ifdef QOVA_PYTHON
                expect_same(out.tool, out.python, "python, " + what);
#endif
                if (!tag.vips || channels <= 2) continue;
                // The tag changes the result, where it is not sRGB's own.
                const fs::path plain = dir.path() / "plain.png";
                ASSERT_EQ(
                    run_qova(band.tool + " --assume-srgb " + quoted(in) + " -o " + quoted(plain), dir.path(), false)
                        .exit_code,
                    0);
                EXPECT_EQ(decoded(plain).samples == out.tool.samples, std::string(tag.name) != "ICC profile") << what;
            }
}

// Each module file carries the band filter's table: copied alone into a
// folder of its own (as libvips and GEGL document for third-party modules,
// with no share/ folder anywhere near), it filters as the tool does.
TEST(Plugins, AModuleFileAloneFiltersBands) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(61, 37, 3, 8, 5));
    const fs::path vips_home = dir.path() / "vips", gegl_path = dir.path() / "gegl";
    const fs::path vips_folder = vips_home / fs::path(QOVA_VIPS_MODULE).parent_path().lexically_relative(QOVA_VIPSHOME);
    fs::create_directories(vips_folder);
    fs::create_directories(gegl_path);
    fs::copy_file(QOVA_VIPS_MODULE, vips_folder / fs::path(QOVA_VIPS_MODULE).filename());
    fs::copy_file(QOVA_GEGL_MODULE, gegl_path / fs::path(QOVA_GEGL_MODULE).filename());
    const fs::path tool = dir.path() / "tool.png", vips = dir.path() / "vips.png", gegl = dir.path() / "gegl.png";
    ASSERT_EQ(run_qova("bandpass --centre 520 --bandwidth 60 " + quoted(in) + " -o " + quoted(tool), dir.path(), false)
                  .exit_code,
              0);
    const fs::path err = dir.path() / "err.txt";
    const std::string gegl_own = std::string(QOVA_GEGL_PATH).substr(std::string(QOVA_GEGL_PATH).find(':'));
    const std::string vips_run = "VIPSHOME=" + quoted(vips_home) + " vips qova_bandpass " + quoted(in) + " " +
                                 quoted(vips) + " 520 60 2> " + quoted(err);
    EXPECT_EQ(std::system(vips_run.c_str()), 0) << read_text(err);
    const std::string gegl_run = "GEGL_PATH=" + quoted(gegl_path) + gegl_own + " gegl " + quoted(in) +
                                 " -- qova:bandpass centre=520 bandwidth=60 png-save bitdepth=8 path=" + quoted(gegl) +
                                 " 2> " + quoted(err);
    EXPECT_EQ(std::system(gegl_run.c_str()), 0) << read_text(err);
    EXPECT_EQ(read_text(err), "");
    expect_same(decoded(tool), decoded(vips), "vips module alone");
    expect_same(decoded(tool), decoded(gegl), "gegl module alone");
}

// Each output row needs only its input row: libvips' command line may then
// read a file top to bottom as it writes, instead of decoding it whole into
// memory first.
TEST(Plugins, LibvipsMayStreamTheFiles) {
    const TempDir dir;
    for (const char *name : {"qova_saturation", "qova_hue", "qova_bandpass"}) {
        const HostRun usage = host(std::string("sh -c 'vips ") + name + " 1>&2'", dir);
        EXPECT_NE(usage.err.find("operation flags: sequential"), std::string::npos) << name << "\n" << usage.err;
    }
}

// What the operators cannot take: one clear line from the host, no crash.
// libvips fails the command; GEGL's command line reports and carries on
// (it exits 0 even for a missing input), writing nothing for a refused
// operation.
TEST(Plugins, BadInputIsOneClearLine) {
    const TempDir dir;
    const fs::path in = dir.write("in.png", bytes::noise_png(16, 8, 3, 8, 1));
    const fs::path out = dir.path() / "out.png", f = dir.path() / "f.v", lab = dir.path() / "lab.v";
    ASSERT_EQ(host("vips cast " + quoted(in) + " " + quoted(f) + " float", dir).status, 0);
    ASSERT_EQ(host("vips colourspace " + quoted(in) + " " + quoted(lab) + " lab", dir).status, 0);
    ASSERT_EQ(host("vips cast " + quoted(lab) + " " + quoted(dir.path() / "lab8.v") + " uchar", dir).status, 0);
    ASSERT_EQ(host("vips Lab2LabQ " + quoted(lab) + " " + quoted(dir.path() / "labq.v"), dir).status, 0);
    struct Case {
        std::string command, says;
    } vips_cases[] = {
        {"vips qova_saturation " + quoted(in) + " " + quoted(out) + " 400", "strength"},
        {"vips qova_hue --poles '30 400' " + quoted(in) + " " + quoted(out) + " 10",
         "qova_hue: poles: '400' is not between 0 and 360 degrees"},
        {"vips qova_hue --poles 30,400 " + quoted(in) + " " + quoted(out) + " 10",
         "qova_hue: poles: '400' is not between 0 and 360 degrees"},
        {"vips qova_hue --poles '30.25' " + quoted(in) + " " + quoted(out) + " 10",
         "qova_hue: poles: '30.25' is not a number of degrees with at most one decimal"},
        {"vips qova_hue --poles '30;40' " + quoted(in) + " " + quoted(out) + " 10",
         "qova_hue: poles: '30;40' is not a number of degrees with at most one decimal"},
        {"vips qova_bandpass " + quoted(in) + " " + quoted(out) + " 520 0", "bandwidth"},
        {"vips qova_saturation " + quoted(f) + " " + quoted(out) + " 10",
         "qova_saturation: takes 8-bit (uchar) or 16-bit (ushort) images, not float"},
        {"vips qova_bandpass " + quoted(dir.path() / "labq.v") + " " + quoted(out) + " 520 60",
         "qova_bandpass: the image is coded (labq): decode it first with vips decode IN OUT"},
        {"vips qova_hue " + quoted(dir.path() / "lab8.v") + " " + quoted(out) + " 10",
         "qova_hue: takes RGB or grey images, not lab: convert with vips colourspace IN OUT srgb"},
    };
    for (const Case &c : vips_cases) {
        const HostRun r = host(c.command, dir);
        EXPECT_GT(r.status, 0) << c.command;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.command << "\n" << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.command;
    }
    const HostRun g =
        host("gegl " + quoted(in) + " -- qova:hue strength=10 poles='30 400' png-save path=" + quoted(out), dir);
    EXPECT_EQ(g.status, 0) << "GEGL's command line exits 0 on every problem";
    EXPECT_NE(g.err.find("qova:hue: poles: '400' is not between 0 and 360 degrees"), std::string::npos) << g.err;
    EXPECT_EQ(g.err.find("qova:hue:"), g.err.rfind("qova:hue:")) << "said once:\n" << g.err;
    EXPECT_FALSE(fs::exists(out)) << "nothing drawn for a refused operation";
}

}  // namespace

// Each front end's help offers each parameter of the operation's
// description under its name, with its range and its default.
TEST(Plugins, EveryHelpSaysWhatTheDescriptionSays) {
    const TempDir dir;
    using Type = qova::ParameterInfo::Type;
    for (const qova::OperatorInfo &op : qova::operators()) {
        const std::string tool = printed(std::string(QOVA_TOOL) + " " + op.name + " --help", dir);
        const std::string vips = printed(std::string("vips qova_") + op.name, dir);
        const std::string gegl = printed(std::string("gegl --info qova:") + op.name, dir);
        EXPECT_NE(gegl.find(op.title), std::string::npos) << gegl;
        for (const qova::ParameterInfo &p : op.parameters) {
            const std::string name = p.name, what = std::string(op.name) + " " + name;
            const bool shown = p.type == Type::Whole && p.max - p.min <= qova::kWidestRangeShown;
            const std::string range = std::to_string(p.min) + ".." + std::to_string(p.max);
            const std::string fallback = std::to_string(p.fallback);
            // The tool: --NAME (a flag on by default: --no-NAME).
            const std::string t = entry(tool, "--" + std::string(p.type == Type::Flag ? "no-" : "") + name);
            ASSERT_FALSE(t.empty()) << what << "\n" << tool;
            if (shown) {
                EXPECT_NE(t.find(range), std::string::npos) << what << ": " << t;
            }
            if (p.required) {
                EXPECT_NE(t.find("required)"), std::string::npos) << what << ": " << t;
            }
            if (!p.required && p.type == Type::Whole) {
                EXPECT_NE(t.find("default " + fallback + ")"), std::string::npos) << what << ": " << t;
            }
            // libvips: its own lines for the range and the default; the
            // required ones in its usage line.
            const std::string v = entry(vips, p.type == Type::Flag ? "no-" + name : name);
            ASSERT_FALSE(v.empty()) << what << "\n" << vips;
            if (p.type == Type::Whole) {
                EXPECT_NE(v.find("min: " + std::to_string(p.min) + ", max: " + std::to_string(p.max)),
                          std::string::npos)
                    << what << ": " << v;
                EXPECT_NE(v.find("default: " + fallback), std::string::npos) << what << ": " << v;
            }
            const std::string usage = entry(vips, std::string("qova_") + op.name + " in out");
            EXPECT_EQ(usage.find(" " + name + " ") != std::string::npos, p.required) << what << ": " << usage;
            // GEGL: its own default; the range in the help.
            const std::string g = entry(gegl, name + " ");
            ASSERT_FALSE(g.empty()) << what << "\n" << gegl;
            if (shown) {
                EXPECT_NE(g.find(range), std::string::npos) << what << ": " << g;
            }
            const std::string gegl_default = p.type == Type::Flag    ? (p.fallback ? "TRUE" : "FALSE")
                                             : p.type == Type::Poles ? ""
                                                                     : fallback;
            EXPECT_NE(g.find("(default: " + gegl_default), std::string::npos) << what << ": " << g;
        }
    }
}
