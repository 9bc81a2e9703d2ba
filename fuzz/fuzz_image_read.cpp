// The tool's reading of PNG, JPEG, TIFF, WebP, HEIC and AVIF files on arbitrary bytes, all the way
// through: decode part by part (metadata, chunks after the image data and
// animation checks included), map to an operator's planes, run the operator
// on one to three threads, map back and encode with the input's metadata,
// flattened over a background for JPEG or through the image's few colours for
// PNG, or as TIFF, WebP, HEIC or AVIF (small images only: their encoders are
// slow). Nothing may crash, leak
// or read out of bounds; a bad file must end in a reported error.
#include "host/zenk_host.h"
#include "pipeline/run_image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace codecs = qova::codecs;
namespace pipeline = qova::pipeline;

namespace {
std::FILE *g_sink = nullptr;
std::shared_ptr<const qova::ChromaTable> g_table;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_sink = std::fopen("/dev/null", "wb");
    if (!g_sink) std::abort();
    auto table = qova::load_table(QOVA_DATA_DIR "/cie_table.txt");
    if (!table.ok()) std::abort();
    g_table = table.value();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!in) return 0;
    codecs::ReadLimits limits;
    limits.max_pixels = 1u << 20;  // keeps each run small; the limit itself is part of what is tested
    pipeline::StreamSource source(in, limits);
    auto reader = source.open();
    if (reader.ok()) {
        const codecs::RasterInfo info = reader.value()->info();
        if (info.width <= 0 || info.height <= 0 || info.channels < 1 || info.channels > 4) std::abort();
        // The band filter goes through the file's own colours, if not sRGB.
        const qova::Operation op =
            size & 1 ? qova::Operation::saturation(25) : qova::Operation::bandpass(550, 100, 2, data[0] & 1);
        const bool jpeg = (size & 2) != 0;
        const bool small = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) <= 4096;
        const codecs::FileFormat format = jpeg       ? codecs::FileFormat::Jpeg
                                          : size & 4 ? codecs::FileFormat::Tiff
                                          : size & 8 ? codecs::FileFormat::Webp
                                          : size & 16 && small
                                              ? (data[0] & 4 ? codecs::FileFormat::Avif : codecs::FileFormat::Heic)
                                              : codecs::FileFormat::Png;
        pipeline::RunSettings settings;
        settings.background = pipeline::Background{static_cast<uint16_t>(data[0] * 257), 0, 65535};
        settings.strip = data[0] & 2;
        // One to three threads, over parts of a few rows, so that the threads
        // meet at their parts often.
        settings.stages.band_rows = 1 + data[size - 1] % 8;
        settings.stages.threads = 1u + static_cast<unsigned>(size % 3);
        pipeline::RunReport report;
        const qova::Status status =
            pipeline::run_image(source, std::move(reader).value(), {op}, g_table,
                                pipeline::Destination{format, g_sink, {80, {}, false}, "out"}, settings, &report);
        // Only what the reader or a format's limits refuse may fail: JPEG
        // holds 65500 pixels a side, WebP 16383.
        const int32_t side = std::max(info.width, info.height);
        const bool too_large = (jpeg && side > 65500) || (format == codecs::FileFormat::Webp && side > 16383);
        if (!status.ok() && status.message().rfind("cannot encode", 0) == 0 && !too_large) std::abort();
    }
    std::fclose(in);
    return 0;
}
