// qova lut: an operation, or a chain of them, written as a 3D LUT that video
// and grading tools apply: a .cube file (ffmpeg's lut3d, OBS, DaVinci
// Resolve, Premiere) or a Hald CLUT PNG (ImageMagick's -hald-clut, G'MIC,
// RawTherapee, darktable). The lattice of colours goes through the same
// in-memory call as a picture's pixels.
#ifndef QOVA_TOOLS_LUT_COMMAND_H
#define QOVA_TOOLS_LUT_COMMAND_H

#include "pipeline/operation.h"
#include "pipeline/prepared_operation.h"
#include "status/status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qova::tool {

enum class LutFormat { Cube, Hald };

struct LutRequest {
    std::string output;  // as typed: .cube or .png
    LutFormat format = LutFormat::Cube;
    int points = 33;  // a .cube's points per side; a Hald CLUT's level squared
};

// The format an output name asks for; a UsageError if it names none.
LutFormat check_lut_output(const std::string &output);

// The chain's result at each point of the lattice of `points` per side, red
// fastest, then green, then blue: 16-bit RGB samples, each point at
// round(i * 65535 / (points - 1)).
Result<std::vector<uint16_t>> lattice_through(const Chain &chain, const std::shared_ptr<const ChromaTable> &table,
                                              int points);

// Writes the LUT; returns the exit status, problems said as "qova: OUT: ...".
int run_lut(const Chain &chain, const std::shared_ptr<const ChromaTable> &table, const LutRequest &request,
            const std::string &title);

}  // namespace qova::tool

#endif
