/*
 * Runs one image job. The input is read from a caller's ImageSource, or else from a StreamSource
 * over a file, standard input or bytes. Its header picks the output format and encoding options,
 * and only then is the output opened and the pipeline run. The output is committed only after a
 * successful run and, under fail_on_warnings, only when there were no warnings. Job::run turns
 * thrown exceptions into an operator failure and times the whole job.
 */
#include "job.h"

#include "input_file.h"
#include "output_file.h"

#include <chrono>
#include <memory>
#include <new>
#include <optional>

namespace qova::files {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

codecs::EncodeOptions encode_options(const codecs::RasterInfo &input, codecs::FileFormat format,
                                     const JobOptions &options) {
    codecs::EncodeOptions encode = options.encode;
    // With no subsampling asked for, a JPEG input's own is kept; a PNG input leaves it unknown for
    // the encoder.
    if (!encode.sampling.known() && input.format == codecs::FileFormat::Jpeg) encode.sampling = input.chroma_sampling;
    const bool jpeg_again =
        format == codecs::FileFormat::Jpeg && input.format == codecs::FileFormat::Jpeg && input.quality > 0;
    // Example: a JPEG read at quality 85 and written as JPEG keeps 85, and the same input written
    // as PNG gets default_quality(Png). A JPEG input whose quality is 0 also gets the default.
    encode.quality = options.quality ? *options.quality : jpeg_again ? input.quality : codecs::default_quality(format);
    return encode;
}

namespace {

class Job {
public:
    Job(const JobRequest &request, const JobOperation &operation, const JobOptions &options,
        const RowProgress &rows_done)
        : request_(request), operation_(operation), options_(options), rows_done_(rows_done) {}

    JobResult run() {
        const auto started = std::chrono::steady_clock::now();
        try {
            // bad_alloc is caught before std::exception, which it derives from, so that it gets
            // its own message.
            result_.status = process();
        } catch (const std::bad_alloc &) {
            result_.status = Status::failure(Status::Code::Operator, "out of memory");
        } catch (const std::exception &e) {
            result_.status = Status::failure(Status::Code::Operator, e.what());
        }
        // Set after process has copied the pipeline's timing, so the total also covers opening the
        // files and committing.
        result_.timing.total = seconds_since(started);
        return result_;
    }

private:
    bool to_bytes() const { return request_.output_bytes != nullptr; }

    std::string output_name() const {
        if (to_bytes()) return request_.shown_output.empty() ? "the output" : request_.shown_output;
        if (request_.output.empty()) return "standard output";
        return request_.shown_output.empty() ? request_.output.string() : request_.shown_output;
    }

    // The output's format: as asked, else by its name, else the input's for
    // streams and bytes.
    Result<codecs::FileFormat> output_format(const codecs::RasterInfo &info) const {
        // Example: "out.JPG" is chosen by its extension. "/dev/stdout" with no known extension
        // takes the input's format. A regular "out.xyz" is an error.
        if (request_.format) return *request_.format;
        const bool named = !to_bytes() && !request_.output.empty();
        if (named) {
            if (const auto by_name = format_for(request_.output)) return *by_name;
        }
        if (!named || is_stream_target(request_.output)) return info.format;
        return Status::bad_argument("cannot write " + output_name() + ": unknown output format (use " +
                                    codecs::written_extensions() +
                                    (options_.format_option.empty() ? "" : ", or " + options_.format_option) + ")");
    }

    Result<std::unique_ptr<OutputFile>> open_output() const {
        if (to_bytes()) return OutputFile::to_bytes(request_.output_bytes);
        if (request_.output.empty()) return {OutputFile::standard_output()};
        Result<std::unique_ptr<OutputFile>> file =
            OutputFile::create(request_.output, {options_.replace_protected, options_.force_option});
        if (!file.ok()) return file.status().about("cannot create " + output_name());
        return file;
    }

    Status process() {
        std::error_code same_error;
        // The check applies only to a named input file. equivalent() fails with an error code, and
        // so returns false, when the output does not exist yet, so new outputs pass.
        const bool from_file = !request_.input_source && !request_.input_bytes && !request_.input.empty();
        if (from_file && !to_bytes() && !request_.output.empty() &&
            std::filesystem::equivalent(request_.input, request_.output, same_error))
            return Status::bad_argument("refusing to overwrite the input with its own output");
        // Declared outside the if so they outlive `source`, which points into `stream`; `stream`
        // is destroyed before the file it reads is closed.
        FilePointer input;
        std::optional<pipeline::StreamSource> stream;
        pipeline::ImageSource *source = request_.input_source;
        if (!source) {
            Result<FilePointer> opened =
                request_.input_bytes ? open_bytes(*request_.input_bytes) : open_input(request_.input);
            if (!opened.ok()) return opened.status();
            input = std::move(opened).value();
            source = &stream.emplace(input.get(), options_.limits);
        }
        // The input is opened and its format resolved before the output is opened, so a bad input
        // or format never creates an output.
        Result<std::unique_ptr<codecs::RasterReader>> reader = source->open();
        if (!reader.ok()) return reader.status();
        const codecs::RasterInfo info = reader.value()->info();
        const Result<codecs::FileFormat> format = output_format(info);
        if (!format.ok()) return format.status();
        Result<std::unique_ptr<OutputFile>> out = open_output();
        if (!out.ok()) return out.status();

        const pipeline::Destination to{format.value(), out.value()->stream(),
                                       encode_options(info, format.value(), options_), output_name()};
        pipeline::RunSettings settings = options_.run;
        // The caller's row callback replaces any progress in the run settings.
        settings.stages.progress = rows_done_;
        pipeline::RunReport report;
        Status status = pipeline::run_image(*source, std::move(reader).value(), operation_.steps, operation_.table, to,
                                            settings, &report);
        // Warnings and timing are kept even when the run failed.
        result_.warnings = std::move(report.warnings);
        result_.timing = report.timing;
        if (!status.ok()) return status;
        if (options_.fail_on_warnings && !result_.warnings.empty()) {
            // The first warning becomes the error and is removed from the list so it is not
            // reported twice. The output is left uncommitted.
            std::string first = result_.warnings.front();
            result_.warnings.erase(result_.warnings.begin());
            return Status::output(first + "; not written (--fail)");
        }
        // The commit publishes the output; a failure there is reported under the output's name.
        return out.value()->commit().about(output_name());
    }

    // References to the caller's objects. They stay valid because run_job builds the Job and runs
    // it within one call.
    const JobRequest &request_;
    const JobOperation &operation_;
    const JobOptions &options_;
    const RowProgress &rows_done_;
    JobResult result_;
};

}  // namespace

std::optional<codecs::FileFormat> format_for(const std::filesystem::path &output) {
    // extension() keeps the dot, so "photo.png" passes ".png"; a name with no extension passes an
    // empty string.
    return codecs::format_of_extension(output.extension().string());
}

std::optional<codecs::FileFormat> format_named(const std::string &name) { return codecs::format_of_name(name); }

JobResult run_job(const JobRequest &request, const JobOperation &operation, const JobOptions &options,
                  const RowProgress &rows_done) {
    return Job(request, operation, options, rows_done).run();
}

}  // namespace qova::files
