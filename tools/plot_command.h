// qova plot, and --plot on the operator commands: the picture of an
// operation, over the colours of any images given.
#ifndef QOVA_TOOLS_PLOT_COMMAND_H
#define QOVA_TOOLS_PLOT_COMMAND_H

#include "codecs/raster.h"
#include "pipeline/operation.h"
#include "pipeline/prepared_operation.h"
#include "plot/canvas.h"

#include <string>
#include <vector>

namespace qova::tool {

struct PlotRequest {
    std::vector<std::string> inputs;                  // as typed; may be none
    std::string output;                               // as typed
    plot::PlotFormat format = plot::PlotFormat::Png;  // as check_plot_output() found it
    bool assume_srgb = false;                         // bandpass: take every file's colours as sRGB
    unsigned threads = 1;
    codecs::ReadLimits limits;
    std::vector<std::string> already_failed;  // inputs the run beside it has reported: left out quietly
};

// The format the plot's output name asks for; a UsageError if it names none
// or its folder does not exist.
plot::PlotFormat check_plot_output(const std::string &output, const char *option);

// Counts the inputs' colours and draws the picture of each step of `chain`
// (the band filter with its `table`) from those that could be read, each
// step over the colours as the steps before it left them. Problems are reported as "qova: NAME: problem", and a picture that
// leaves inputs out says how many; returns the exit status (1 if any input
// was left out).
int run_plot(const Chain &chain, const std::shared_ptr<const ChromaTable> &table, const PlotRequest &request);

}  // namespace qova::tool

#endif
