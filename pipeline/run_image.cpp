/*
 * Runs one image from a reader to a writer. run_image prepares each step of the chain against the
 * image's own colours and picks the output layout the destination's writer accepts. It tries the
 * few-colours path when the writer takes indexed pixels; otherwise, or if that path leaves the
 * image undone, the bands go through the stages with EncodingWork. EncodingWork applies the steps
 * in place and encodes each band on the operate threads, then writes the encoded bands in order.
 * Warnings from preparation, the writer and the reader are gathered into the report.
 */
#include "run_image.h"

#include "few_colours.h"

#include <algorithm>
#include <chrono>

namespace qova::pipeline {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void add_warnings(std::vector<std::string> &to, const std::vector<std::string> &warnings) {
    to.insert(to.end(), warnings.begin(), warnings.end());
}

// Each band through the in-memory call, in place, then in the writer's
// layout to the writer's band encoding; written in order.
class EncodingWork final : public BandWork {
public:
    EncodingWork(const PreparedSteps &steps, codecs::RasterWriter &writer, const codecs::RasterInfo &input,
                 const codecs::RasterInfo &output, const Background &background, const std::string &name)
        : steps_(steps), writer_(writer), input_(input), output_(output), background_(background), name_(name) {}

    Status operate(OperateThread &thread, Band &band) override {
        const auto started = std::chrono::steady_clock::now();
        const Pixels pixels =
            Pixels::words(band.samples.data(), input_.width, band.rows, input_.channels, input_.bit_depth);
        if (!steps_.empty()) {
            // The same Pixels as input and output makes the steps work in place on the band's own
            // words; with no steps the samples go on untouched.
            if (Status applied = thread.context.apply(steps_, pixels, pixels); !applied.ok()) return applied;
        }
        band.applied = seconds_since(started);
        const uint16_t *rows = band.samples.data();
        // Only when the writer wants other channels or another depth is the band converted, into
        // the thread's scratch, which keeps its capacity from band to band; otherwise the decoded
        // words are encoded as they are.
        if (output_.channels != input_.channels || output_.bit_depth != input_.bit_depth) {
            thread.scratch.resize(static_cast<std::size_t>(band.rows) * static_cast<std::size_t>(input_.width) *
                                  static_cast<std::size_t>(output_.channels));
            convert_layout(RawRows{band.samples.data(), band.rows, input_.width, input_.channels}, input_,
                           RawRows{thread.scratch.data(), band.rows, input_.width, output_.channels}, output_,
                           background_);
            rows = thread.scratch.data();
        }
        band.encoded = writer_.encode_band(band.first_row, band.rows, rows);
        // Swapping with an empty vector releases the storage, which clear() would keep.
        std::vector<uint16_t>().swap(band.samples);  // while it waits to be written, the band holds no more
        if (!band.encoded) return Status::output(name_ + ": out of memory");
        return Status();
    }

    Status write(Band &band) override {
        // Summed here, where bands are written one at a time, so the operate threads need no lock
        // for it.
        applied_ += band.applied;
        const Status written = writer_.write_band(*band.encoded);
        band.encoded.reset();
        return written.about(name_);
    }

    double applied() const { return applied_; }

private:
    const PreparedSteps &steps_;
    codecs::RasterWriter &writer_;
    const codecs::RasterInfo &input_, &output_;
    const Background &background_;
    const std::string &name_;
    double applied_ = 0;
};

Status through_stages(codecs::RasterReader &reader, const PreparedSteps &steps, const Destination &to,
                      const codecs::RasterInfo &out_info, const RunSettings &settings, RunReport *report) {
    const Result<std::unique_ptr<codecs::RasterWriter>> opened = open_writer(to.format, to.file, out_info, to.encode);
    if (!opened.ok()) return opened.status().about("cannot encode " + to.name);
    codecs::RasterWriter &writer = *opened.value();
    EncodingWork work(steps, writer, reader.info(), out_info, settings.background, to.name);
    // A writer that fixes its band height gets that height; otherwise the height comes from the
    // memory budget for this width, capped by the settings.
    const int band_rows =
        writer.band_rows() > 0 ? writer.band_rows() : band_rows_for(reader.info().width, settings.stages.band_rows);
    StageTiming timing;
    StageSettings stages = settings.stages;
    stages.band_rows = band_rows;
    Status status = run_stages(reader, work, stages, &timing);
    report->timing.read += timing.decode;
    report->timing.operate += work.applied();
    // The operate stage's time includes encode_band, so what was not spent applying the steps
    // counts as writing: 3.0 s in the operate stage with 2.2 s applied adds 0.8 s to write,
    // besides the write stage's own time.
    report->timing.write += timing.operate - work.applied() + timing.write;
    if (!status.ok()) return status;
    // HEIC and AVIF encode the whole image here: its time is the encoding's.
    const auto finishing = std::chrono::steady_clock::now();
    const Status finished = writer.finish();
    report->timing.write += std::chrono::duration<double>(std::chrono::steady_clock::now() - finishing).count();
    if (!finished.ok()) return finished.about(to.name);
    add_warnings(report->warnings, writer.warnings());
    return Status();
}

}  // namespace

Result<std::unique_ptr<codecs::RasterReader>> StreamSource::open() {
    // Rewound on each open, because an image of few colours is opened twice from the same stream.
    if (std::fseek(stream_, 0, SEEK_SET) != 0) return Status::input("cannot seek in the input");
    return codecs::open_reader(stream_, limits_);
}

PixelColours colours_of(const codecs::RasterInfo &info, bool assume_srgb) {
    PixelColours pixels;
    // With assume_srgb the description stays empty, and PreparedOperation::make then builds no
    // conversion, so the samples are read as sRGB.
    if (!assume_srgb) pixels.description = info.metadata.colour_description();
    pixels.grey = info.is_grey();
    pixels.max = info.max_value();
    return pixels;
}

namespace {

// Each step made ready for an image described by `info`.
Result<PreparedSteps> prepare_steps(const Chain &chain, const std::shared_ptr<const ChromaTable> &table,
                                    const codecs::RasterInfo &info, const RunSettings &settings, RunReport *report) {
    PreparedSteps steps;
    std::vector<std::string> notes;
    for (const Operation &operation : chain) {
        Result<std::shared_ptr<const PreparedOperation>> prepared =
            PreparedOperation::make(operation, table, colours_of(info, settings.assume_srgb));
        if (!prepared.ok()) return prepared.status();
        const std::string &note = prepared.value()->note();
        // Steps that set aside the description for the same reason give one warning, not one per
        // step.
        if (!note.empty() && std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
        steps.push_back(std::move(prepared).value());
    }
    add_warnings(report->warnings, notes);
    return steps;
}

}  // namespace

Status run_image(ImageSource &source, std::unique_ptr<codecs::RasterReader> reader, const Chain &chain,
                 const std::shared_ptr<const ChromaTable> &table, const Destination &to, const RunSettings &settings,
                 RunReport *report) {
    const codecs::RasterInfo info = reader->info();
    const Result<PreparedSteps> prepared = prepare_steps(chain, table, info, settings, report);
    if (!prepared.ok()) return prepared.status();
    const codecs::WriterAccepts &accepts = codecs::writer_accepts(to.format);
    codecs::RasterInfo out_info = output_layout(info, accepts, settings.background);
    // Only the output's copy of the metadata is stripped; `info`, which the steps were prepared
    // from, keeps its colour description.
    if (settings.strip) out_info.metadata.strip();

    bool done = false;
    // through_colours may leave `done` false, and the image then still goes through the stages
    // below.
    if (accepts.indexed && few_colours_possible(info)) {
        FewColours few{source, prepared.value(), to, out_info, settings.stages.band_rows, settings.stages.progress};
        if (Status status = through_colours(few, reader, report, &done); !status.ok()) return status;
    }
    if (!done) {
        if (Status status = through_stages(*reader, prepared.value(), to, out_info, settings, report); !status.ok())
            return status;
    }
    // The reader's warnings are added after whichever path ran.
    add_warnings(report->warnings, reader->warnings());
    return Status();
}

}  // namespace qova::pipeline
