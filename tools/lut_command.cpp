/*
 * Turns a chain into a LUT file. check_lut_output picks the format from the output's extension.
 * lattice_through fills a cube of evenly spaced 16-bit RGB points and runs the prepared steps over
 * it in place through a Context. run_lut writes those samples as .cube text or as a Hald PNG into
 * an OutputFile that is committed only when writing succeeded.
 */
#include "lut_command.h"

#include "arguments.h"
#include "codecs/raster.h"
#include "files/output_file.h"
#include "pipeline/apply.h"

#include <cctype>
#include <cstdio>
#include <iostream>

namespace qova::tool {

namespace {

std::string lower_extension(const std::string &name) {
    // Takes the text after the last dot, lowercased, so "Grade.CUBE" gives "cube"; a name without
    // a dot gives "".
    const std::size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The .cube text: a title, the size, then one line per point, red fastest.
Status write_cube(std::FILE *file, const std::vector<uint16_t> &samples, int points, const std::string &title) {
    std::fprintf(file,
                 "# Made by qova lut\nTITLE \"%s\"\nLUT_3D_SIZE %d\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n",
                 title.c_str(), points);
    // Values are printed as fractions of 65535 to six places: 32768 becomes 0.500008. The i + 2
    // bound stops at the last whole triple.
    for (std::size_t i = 0; i + 2 < samples.size(); i += 3)
        std::fprintf(file, "%.6f %.6f %.6f\n", samples[i] / 65535.0, samples[i + 1] / 65535.0,
                     samples[i + 2] / 65535.0);
    return Status();
}

// A Hald CLUT of level L is an L^3 x L^3 image whose pixels, row after row,
// are the lattice of L^2 points per side in the lattice's own order.
Status write_hald(std::FILE *file, const std::vector<uint16_t> &samples, int points) {
    // The level is the smallest whose square reaches points. For a Hald CLUT, points is set to
    // level * level, so level 8 gives 64 points and a 512 x 512 image holding all 64^3 = 262144
    // lattice points.
    int level = 1;
    while (level * level < points) ++level;
    codecs::RasterInfo info;
    info.width = info.height = level * level * level;
    info.channels = 3;
    info.bit_depth = 16;
    info.metadata.srgb_intent = 0;
    Result<std::unique_ptr<codecs::RasterWriter>> writer = codecs::open_png_writer(file, info);
    if (!writer.ok()) return writer.status();
    // All rows go to the writer in one call, straight from the lattice in its own order.
    if (Status written = writer.value()->write_rows(info.height, samples.data()); !written.ok()) return written;
    return writer.value()->finish();
}

}  // namespace

LutFormat check_lut_output(const std::string &output) {
    const std::string ext = lower_extension(output);
    if (ext == "cube") return LutFormat::Cube;
    if (ext == "png") return LutFormat::Hald;
    throw UsageError(output + ": a LUT is written as .cube (a 3D LUT) or .png (a Hald CLUT)");
}

Result<std::vector<uint16_t>> lattice_through(const Chain &chain, const std::shared_ptr<const ChromaTable> &table,
                                              int points) {
    const std::size_t n = static_cast<std::size_t>(points);
    std::vector<uint16_t> samples(n * n * n * 3);
    // Rounds i * 65535 / (points - 1) to nearest by adding half the divisor. At 33 points,
    // level(1) = (65535 + 16) / 32 = 2048 and level(32) = 65535. points must be at least 2 or the
    // divisor is zero.
    const auto level = [points](std::size_t i) {
        return static_cast<uint16_t>((i * 65535 + static_cast<std::size_t>(points - 1) / 2) /
                                     static_cast<std::size_t>(points - 1));
    };
    for (std::size_t i = 0, at = 0; i < n * n * n; ++i) {
        samples[at++] = level(i % n);
        samples[at++] = level(i / n % n);
        samples[at++] = level(i / (n * n));
    }
    PreparedSteps steps;
    for (const Operation &op : chain) {
        Result<std::shared_ptr<const PreparedOperation>> prepared = PreparedOperation::make(op, table);
        if (!prepared.ok()) return prepared.status();
        steps.push_back(std::move(prepared).value());
    }
    Context context;
    // The lattice is viewed as 16-bit, three-channel pixels, points * points by points of them
    // (n^3 in all). apply writes each result back over its own input samples.
    const Pixels lattice = Pixels::words(samples.data(), points * points, points, 3, 16);
    if (Status done = context.apply(steps, lattice, lattice); !done.ok()) return done;
    return samples;
}

int run_lut(const Chain &chain, const std::shared_ptr<const ChromaTable> &table, const LutRequest &request,
            const std::string &title) {
    const auto fail = [&request](const Status &why) {
        std::cerr << "qova: " << request.output << ": " << why.message() << "\n";
        return 1;
    };
    // The lattice is computed before the output is created, so a chain that fails to prepare
    // leaves no file behind.
    const Result<std::vector<uint16_t>> samples = lattice_through(chain, table, request.points);
    if (!samples.ok()) return fail(samples.status());
    const Result<std::unique_ptr<files::OutputFile>> out = files::OutputFile::create(request.output);
    if (!out.ok()) return fail(out.status());
    const Status written = request.format == LutFormat::Cube
                               ? write_cube(out.value()->stream(), samples.value(), request.points, title)
                               : write_hald(out.value()->stream(), samples.value(), request.points);
    if (!written.ok()) return fail(written);
    if (const Status committed = out.value()->commit(); !committed.ok()) return fail(committed);
    return 0;
}

}  // namespace qova::tool
