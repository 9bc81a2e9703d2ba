/*
 * Runs one operator over one image from a reader into a writer, by one of two routes.
 * run_operation works out the writer's layout, tries the few-colour route when the writer takes
 * indexed rows and the input could have few colours, and otherwise calls transform. transform
 * drives a FileRun that builds a mapping per thread through mapping_for and calls run_operator on
 * each part. Operator failure texts reach the job through a thread-local string that the handler
 * installed by capture_operator_errors fills. Timings and the writer's and reader's warnings are
 * added to the caller's report.
 */
#include "transform.h"

#include "detail/kept_buffers.h"

#include "few_colours.h"
#include "linear_light.h"
#include "qova.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace qova::pipeline {

namespace {

// The operators' ZENK_Error texts of the job running on this thread.
thread_local std::string t_operator_errors;

// The operators call this with each failure text. Several texts from one call are joined with ";
// ". The string is thread_local, so only the job on this thread sees them.
void collect_operator_error(const char *text) {
    if (!t_operator_errors.empty()) t_operator_errors += "; ";
    t_operator_errors += text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void add_warnings(std::vector<std::string> &to, const std::vector<std::string> &warnings) {
    to.insert(to.end(), warnings.begin(), warnings.end());
}

}  // namespace

// Picks the operator's entry point from the kind and the fields that kind uses. It returns the
// operator's status, where 0 means success, and QOVA_REJECTED for a kind outside the switch.
int run_operator(const Operation &op, ImageDescriptor *in, ImageDescriptor *out) {
    switch (op.kind) {
    case OperatorKind::Saturation: return QOVA_SatuVariation(in, out, op.strength);
    case OperatorKind::Hue:
        if (op.poles.empty()) return QOVA_HuePolarisation(in, out, op.strength);
        {
            // The copy is made on every call, so the shared const Operation is never reordered
            // while other threads are reading it.
            std::vector<int> poles = op.poles;  // the operator sorts them in place
            return QOVA_HuePolarisation1(in, out, op.strength, poles.data(), static_cast<int>(poles.size()));
        }
    case OperatorKind::Bandpass:
        // With a loaded table the filter uses it. Without one, the filter reads its own table
        // file.
        if (op.table) return QOVA_XYZfilterTable(in, out, op.centre, op.bandwidth, op.order, op.table->data());
        return QOVA_XYZfilter(in, out, op.centre, op.bandwidth, op.order);
    }
    return QOVA_REJECTED;
}

std::unique_ptr<PlaneMapping> mapping_for(const Operation &op) {
    if (op.kind == OperatorKind::Bandpass) return std::make_unique<ColourMapping>(op.linear, op.colours);
    // The saturation operator neither reads the hue nor changes it.
    if (op.kind == OperatorKind::Saturation) return std::make_unique<HsiMapping>(HsiMapping::Hue::LeftOut);
    return std::make_unique<HsiMapping>();
}

std::shared_ptr<const std::vector<ChromaEntry>> load_table(const std::string &path, std::string *error) {
    // Only the first QOVA_TABLE_SIZE - 1 entries must be read. The table is still allocated at
    // full size, so the filter can index its last entry.
    constexpr int kNeeded = QOVA_TABLE_SIZE - 1;  // 360..698 nm: the last entry is never compared
    std::error_code ec;
    // Existence and readability are checked first, so the message names the file and gives the
    // system's reason instead of only a short record count.
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = path + ": table file not found";
        return nullptr;
    }
    if (std::FILE *readable = std::fopen(path.c_str(), "r")) {
        std::fclose(readable);
    } else {  // said here, as the loader would say it on standard output
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto table = std::make_shared<std::vector<ChromaEntry>>(QOVA_TABLE_SIZE);
    const int records = QOVA_readtable(path.c_str(), table->data());
    // A negative count from the loader is reported as 0. For example, 200 records read gives "200
    // records read, 339 needed".
    if (records < kNeeded) {
        *error = path + ": not a usable table (" + std::to_string(records < 0 ? 0 : records) + " records read, " +
                 std::to_string(kNeeded) + " needed)";
        return nullptr;
    }
    return table;
}

std::optional<std::string> transform(codecs::RasterReader &reader, codecs::RasterWriter &writer,
                                     const codecs::RasterInfo &output, const std::string &output_name,
                                     const Operation &operation, const pipeline::Background &background, RunShape shape,
                                     const RowProgress &rows_done, JobTiming *timing) {
    pipeline::FileRun::Settings settings;
    settings.output = output;
    settings.background = background;
    settings.part_rows = shape.part_rows;
    settings.threads = shape.threads;
    // Each call makes a fresh mapping, one per thread. The lambda holds `operation` by reference,
    // which holds because the run finishes inside this function.
    settings.new_mapping = [&operation] { return mapping_for(operation); };
    settings.progress = rows_done;
    pipeline::FileRun run(reader, writer, settings);

    // Each thread's operator messages, gathered where the job can see them.
    std::mutex lock;
    std::string operator_errors;
    // The callback can run on several threads at once. Each thread collects its texts in its own
    // thread-local string.
    const bool ok = run.run([&](ImageDescriptor &in, ImageDescriptor &out) {
        // Cleared before every call, so texts from an earlier call on this thread are not blamed
        // on this one.
        t_operator_errors.clear();
        const int status = run_operator(operation, &in, &out);
        if (status != 0 && !t_operator_errors.empty()) {
            const std::lock_guard<std::mutex> guard(lock);
            // Only the first failing call's texts are kept. Later failures on other threads are
            // dropped.
            if (operator_errors.empty()) operator_errors = t_operator_errors;
        }
        return status;
    });
    if (timing) {
        timing->read += run.timing().read;
        timing->operate += run.timing().operate;
        timing->write += run.timing().write;
    }
    if (ok) return std::nullopt;
    // A reader's message stands alone and a writer's is prefixed with the output's name. Any other
    // failure is the operator's: its gathered texts, or a plain message if it gave none.
    switch (run.failure()) {
    case pipeline::FileRun::Failure::Reader: return run.error();
    case pipeline::FileRun::Failure::Writer: return output_name + ": " + run.error();
    default: return operator_errors.empty() ? std::string("operator failed") : operator_errors;
    }
}

namespace {

// The few-colour strategy: the census, the colours through the operator as a
// one-row image, then every pixel written as its colour's index. *done tells
// whether the image had so few colours; either way `reader` is left at the
// start of the image.
std::optional<std::string> through_colours(std::unique_ptr<codecs::RasterReader> &reader, const OpenReader &reopen,
                                           const Operation &operation, const Destination &to,
                                           const codecs::RasterInfo &out_info, const RunSettings &settings,
                                           RunReport *report, bool *done) {
    std::string error;
    ColourCensus census;
    const RowProgress &rows_done = settings.rows_done;
    // Progress covers both passes. With 1000 rows, census row 500 reports 500 of 2000, and row 500
    // of the second pass reports 1500 of 2000.
    const auto first_pass = [&](int64_t rows, int64_t total) {
        if (rows_done) rows_done(rows, 2 * total);
    };
    const auto census_started = std::chrono::steady_clock::now();
    if (!census.take(*reader, settings.shape.part_rows, first_pass, &error)) return error;
    report->timing.read += seconds_since(census_started);
    // The old reader is released before the input is opened again. The reopen happens even when
    // the census does not fit, so the banded route in run_operation starts from the first row.
    reader.reset();
    reader = reopen(&error);
    if (!reader) return error;
    if (!census.fits()) return std::nullopt;

    const codecs::RasterInfo &info = reader->info();
    // The census's colours become a one-row image. That image goes through the ordinary transform
    // on a single thread with no progress callback, and the results are collected in memory.
    const std::unique_ptr<codecs::RasterReader> colours = colour_row_reader(info, census.row());
    CollectingWriter results(colours->info());
    if (auto problem = transform(*colours, results, colours->info(), to.name, operation, settings.background,
                                 RunShape{settings.shape.part_rows, 1}, {}, &report->timing))
        return problem;
    codecs::RasterInfo layout = info;
    layout.metadata = out_info.metadata;
    // The palette is made from the transformed colours. Each pixel is then written as its colour's
    // index in the census.
    layout.palette = packed_colours(info, results.samples());

    const auto write_started = std::chrono::steady_clock::now();
    const std::unique_ptr<codecs::RasterWriter> writer =
        codecs::open_writer(to.format, to.file, layout, to.encode, &error);
    if (!writer) return "cannot encode " + to.name + ": " + error;
    const auto second_pass = [&](int64_t rows, int64_t total) {
        if (rows_done) rows_done(total + rows, 2 * total);
    };
    if (!write_through_colours(*reader, census, *writer, settings.shape.part_rows, second_pass, &error))
        return writer->error().empty() ? error : to.name + ": " + error;
    if (!writer->finish()) return to.name + ": " + writer->error();
    report->timing.write += seconds_since(write_started);
    add_warnings(report->warnings, writer->warnings());
    *done = true;
    return std::nullopt;
}

}  // namespace

// `operation` is taken by value because read_colours_of may set its colour conversion, and the
// caller's copy is left untouched.
std::optional<std::string> run_operation(std::unique_ptr<codecs::RasterReader> reader, const OpenReader &reopen,
                                         Operation operation, const Destination &to, const RunSettings &settings,
                                         RunReport *report) {
    const codecs::RasterInfo info = reader->info();
    if (operation.kind == OperatorKind::Bandpass && !settings.assume_srgb) {
        // The filter's wavelengths hold for sRGB primaries: other files are
        // converted to them and back.
        if (auto note = read_colours_of(info, &operation)) report->warnings.push_back(*note);
    }
    const codecs::WriterAccepts &accepts = codecs::writer_accepts(to.format);
    codecs::RasterInfo out_info = output_layout(info, accepts, settings.background);
    if (settings.strip) out_info.metadata.strip();

    bool done = false;
    // `done` stays false when the census found too many colours. The code then falls through to
    // the banded route with the reopened reader.
    if (accepts.indexed && few_colours_possible(info)) {
        if (auto problem = through_colours(reader, reopen, operation, to, out_info, settings, report, &done))
            return problem;
    }
    if (!done) {
        std::string error;
        const std::unique_ptr<codecs::RasterWriter> writer =
            codecs::open_writer(to.format, to.file, out_info, to.encode, &error);
        if (!writer) return "cannot encode " + to.name + ": " + error;
        if (auto problem = transform(*reader, *writer, out_info, to.name, operation, settings.background,
                                     settings.shape, settings.rows_done, &report->timing))
            return problem;
        if (!writer->finish()) return to.name + ": " + writer->error();
        add_warnings(report->warnings, writer->warnings());
    }
    // The reader's warnings come after the writer's, on either route.
    add_warnings(report->warnings, reader->warnings());
    return std::nullopt;
}

std::optional<std::string> read_colours_of(const codecs::RasterInfo &input, Operation *operation) {
    std::string note;
    // `note` is non-empty only when something the input says about its colours could not be
    // honoured. The caller adds it as a warning.
    operation->colours = colour::ColourConversion::make(input.metadata.colour_description(), input.is_grey(),
                                                        operation->linear, input.max_value(), &note);
    if (note.empty()) return std::nullopt;
    return note;
}

void capture_operator_errors() { zenk::set_error_handler(collect_operator_error); }

void keep_buffers_between_runs(bool keep) { kept::keep_between_runs(keep); }

}  // namespace qova::pipeline
