/*
 * Checks a plot's output name and then draws the plot. check_plot_output turns the name into a
 * format, or throws a UsageError. run_plot reads each input not already reported and gathers
 * colour statistics from all of them into one shared vector. It then draws a single figure into an
 * output file, which is committed only if drawing succeeds. Inputs that fail are reported on
 * standard error and skipped, and the exit status is 1 whenever an input is left out or the figure
 * cannot be written.
 */
#include "plot_command.h"

#include "arguments.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "plot/figure.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace qova::tool {

namespace fs = std::filesystem;
using files::FilePointer;
using files::open_input;
using files::OutputFile;

plot::PlotFormat check_plot_output(const std::string &output, const char *option) {
    if (output.empty()) throw UsageError(std::string(option) + " needs a file name (.svg, .pdf or .png), not ''");
    if (output == "-")
        throw UsageError(std::string(option) +
                         " -: a plot is written to a file, not to standard output; name one "
                         "(.svg, .pdf or .png)");
    const auto format = plot::plot_format_for(output);
    if (!format) throw UsageError(output + ": unknown plot format (name it .svg, .pdf or .png)");
    std::error_code ec;
    // Making the name absolute gives a bare name such as "out.png" the current directory as its
    // folder instead of an empty path; the error_code overload makes a failed check count as "does
    // not exist" rather than throw.
    const fs::path folder = fs::absolute(output).parent_path();
    if (!fs::is_directory(folder, ec))
        throw UsageError(output + ": its folder " + fs::path(output).parent_path().string() + " does not exist");
    return *format;
}

int run_plot(const Chain &chain, const std::shared_ptr<const ChromaTable> &table, const PlotRequest &request) {
    // One Statistics entry per element of chain, handed to every gather call so all readable
    // inputs feed the same figure.
    std::vector<plot::Statistics> stats(chain.size());
    std::vector<std::string> counted;
    for (const std::string &name : request.inputs) {
        // These are skipped without a message, but since they never reach counted they still add
        // to missing below.
        if (std::find(request.already_failed.begin(), request.already_failed.end(), name) !=
            request.already_failed.end())
            continue;
        std::vector<std::string> warnings;
        Status status;
        // "-" is passed as an empty path, the case the error message below calls standard input.
        Result<FilePointer> file = open_input(name == "-" ? fs::path() : fs::path(name));
        if (!file.ok()) {
            status = file.status();
        } else {
            Result<std::unique_ptr<codecs::RasterReader>> reader =
                codecs::open_reader(file.value().get(), request.limits);
            status = reader.ok() ? plot::gather(*reader.value(), chain, table, request.assume_srgb, request.threads,
                                                &stats, &warnings)
                                 : reader.status();
        }
        // Warnings are printed even for an input that then fails.
        for (const std::string &w : warnings) std::cerr << "qova: " << name << ": warning: " << w << "\n";
        if (status.ok())
            counted.push_back(name);
        else
            std::cerr << "qova: " << (name == "-" ? "standard input" : name) << ": " << status.message() << "\n";
    }
    // For example, three inputs with one unreadable give missing 1: the figure is drawn from two
    // and the run returns 1.
    const std::size_t missing = request.inputs.size() - counted.size();
    // With inputs given but none readable, no output file is created; with no inputs at all,
    // missing is 0 and the figure is drawn with null statistics.
    if (missing > 0 && counted.empty()) {
        // One input's own line says it all; of several, say that nothing was drawn.
        if (request.inputs.size() > 1)
            std::cerr << "qova: " << request.output << ": not drawn: none of the images could be read\n";
        return 1;
    }
    const std::string subject = plot::subject(counted.size(), counted.empty() ? "" : counted.front(), stats.front());
    Status drawn;
    Result<std::unique_ptr<OutputFile>> out = OutputFile::create(fs::absolute(request.output));
    if (!out.ok()) {
        drawn = out.status();
    } else {
        drawn = plot::draw_figure(chain, table, counted.empty() ? nullptr : &stats, subject, request.format,
                                  out.value()->stream());
        // The file is committed only after a successful draw, so a failed draw does not commit a
        // partial picture.
        if (drawn.ok()) drawn = out.value()->commit();
    }
    if (!drawn.ok()) {
        std::cerr << "qova: " << request.output << ": " << drawn.message() << "\n";
        return 1;
    }
    if (missing == 0) return 0;
    std::cerr << "qova: " << request.output << ": drawn from " << counted.size() << " of " << request.inputs.size()
              << " images, leaving out those that could not be read\n";
    return 1;
}

}  // namespace qova::tool
