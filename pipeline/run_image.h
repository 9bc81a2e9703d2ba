// One image from a source to a destination: opened, its colours read, each
// band through the stages (stages.h) or, for an image of few colours, its
// colours through the operation and its pixels written as their indices
// (few_colours.h), and the writer finished.
#ifndef QOVA_PIPELINE_RUN_IMAGE_H
#define QOVA_PIPELINE_RUN_IMAGE_H

#include "codecs/formats.h"
#include "layout.h"
#include "operation.h"
#include "prepared_operation.h"
#include "stages.h"
#include "status/status.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qova::pipeline {

// Where an image is read from, from its start whenever asked: an image of
// few colours is read twice.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual Result<std::unique_ptr<codecs::RasterReader>> open() = 0;
};

// An image in a seekable stream (a file, standard input once staged, bytes
// in memory), sniffed by its first bytes. The stream stays the caller's.
class StreamSource final : public ImageSource {
public:
    StreamSource(std::FILE *stream, codecs::ReadLimits limits) : stream_(stream), limits_(std::move(limits)) {}
    Result<std::unique_ptr<codecs::RasterReader>> open() override;

private:
    std::FILE *stream_;
    codecs::ReadLimits limits_;
};

// Where the result goes: a writer of `format` on `file` with `encode`;
// `name` is the output's name in messages.
struct Destination {
    codecs::FileFormat format = codecs::FileFormat::Png;
    std::FILE *file = nullptr;
    codecs::EncodeOptions encode;
    std::string name;
};

struct RunSettings {
    Background background;     // under transparent pixels, for writers without alpha
    bool strip = false;        // metadata: keep only the colour description and orientation
    bool assume_srgb = false;  // bandpass: take the image's colours as sRGB whatever it says
    // Threads, and rows per band for writers that take bands of any height.
    StageSettings stages;
};

// Where one image's time went, in seconds (summed over threads).
struct JobTiming {
    double read = 0;     // decoding
    double operate = 0;  // the in-memory call: mapping to the planes, the operator, and back
    double write = 0;    // the writer's layout, encoding and writing
    double total = 0;    // the whole job, opening and closing files included
};

struct RunReport {
    std::vector<std::string> warnings;  // what was wrong but did not stop the run
    JobTiming timing;                   // read, operate and write added to
};

// Runs each step of `chain` in turn (the band filter with `table`; no step:
// the image as it is) over the image `reader` reads, as `source` opened it, into a writer for `to`, in the
// layout that writer accepts; an image read twice is opened again from
// `source`. The band filter reads the image's colours through its profile
// unless told to assume sRGB. The writer is finished; committing or removing the file is
// the caller's. The first failure: the source's, the writer's (naming
// `to.name`) or the operator's.
Status run_image(ImageSource &source, std::unique_ptr<codecs::RasterReader> reader, const Chain &chain,
                 const std::shared_ptr<const ChromaTable> &table, const Destination &to, const RunSettings &settings,
                 RunReport *report);

// What an image's pixels are, as `info` describes them; with `assume_srgb`,
// taken as sRGB whatever the file says.
PixelColours colours_of(const codecs::RasterInfo &info, bool assume_srgb);

}  // namespace qova::pipeline

#endif
