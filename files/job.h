// One image through one operation, from an input (a file, standard input or
// encoded bytes) to an output (a file, standard output or bytes).
#ifndef QOVA_FILES_JOB_H
#define QOVA_FILES_JOB_H

#include "codecs/formats.h"
#include "pipeline/run_image.h"
#include "status/status.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qova::files {

using pipeline::Background;
using pipeline::JobTiming;
using pipeline::RowProgress;

struct JobOptions {
    // A chroma subsampling that overrides the input JPEG's, and --lossless.
    codecs::EncodeOptions encode;
    // Else a JPEG input's own for JPEG output, or the format's default.
    std::optional<int> quality;
    bool fail_on_warnings = false;  // --fail: a file with any warning is not written
    codecs::ReadLimits limits;
    // Background, metadata, colours, threads and bands of each image; the
    // progress is run_job's `rows_done`.
    pipeline::RunSettings run;
    bool replace_protected = false;  // --force: replace an existing output the user may not write
    // How the caller names a format explicitly, for the unknown-format
    // message; empty where the output's name alone decides.
    std::string format_option = "--format";
    // How the caller allows a write-protected output to be replaced, for its
    // message; empty where it cannot.
    std::string force_option = "--force";
};

struct JobRequest {
    std::filesystem::path input;   // empty: standard input (or `input_bytes`)
    std::filesystem::path output;  // empty: standard output (or `output_bytes`)
    // The output format; else the output name's, or the input's on standard output.
    std::optional<codecs::FileFormat> format;
    std::string shown_output;  // the output's name as the user typed it, for messages
    // An encoded image in memory to read instead of a file, and where to put
    // the result instead of a file: both the caller's, for the job's length.
    const std::string *input_bytes = nullptr;
    std::string *output_bytes = nullptr;
    // An image held in memory (pipeline/held_image.h) to read instead of a
    // file or bytes: the caller's, for the job's length.
    pipeline::ImageSource *input_source = nullptr;
};

struct JobResult {
    Status status;                      // what failed, without the input's name
    std::vector<std::string> warnings;  // what was wrong but did not stop the job
    JobTiming timing;
};

// The operations, one after another, and what they need at run time, for
// every job of a run.
struct JobOperation {
    Chain steps;
    std::shared_ptr<const ChromaTable> table;  // the band filter's
};

// JPEG subsampling as asked, else the input JPEG's, else by quality. The
// quality as asked, else a JPEG input's own when JPEG is written again (so a
// re-encoded photo keeps its size), else the output format's default.
codecs::EncodeOptions encode_options(const codecs::RasterInfo &input, codecs::FileFormat format,
                                     const JobOptions &options);

// The format an output name asks for by its extension (any case).
std::optional<codecs::FileFormat> format_for(const std::filesystem::path &output);
// The format a --format value names.
std::optional<codecs::FileFormat> format_named(const std::string &name);

// Runs the steps (none: writes the input as it is); on failure leaves no output file behind. `rows_done`
// follows the rows read.
JobResult run_job(const JobRequest &request, const JobOperation &operation, const JobOptions &options,
                  const RowProgress &rows_done = {});

}  // namespace qova::files

#endif
