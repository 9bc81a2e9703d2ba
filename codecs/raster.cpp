// Limits on what a reader may take, and the default band functions.
#include "formats.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qova::codecs {

// Returns a refusal message, or an empty string when the size is acceptable. The per-side bound is
// tested first, so the product is computed only when both sides fit in 32 bits and it cannot wrap.
// For example, 40000 x 30000 is 1.2e9 pixels, which is above the default 1e9, so it is refused.
std::string size_problem(uint64_t width, uint64_t height, const ReadLimits &limits) {
    const std::string size = "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width == 0 || height == 0) return size + " has no pixels";
    // Either side above 2^32 would overflow the product; no limit allows it.
    if (width > UINT32_MAX || height > UINT32_MAX || width * height > limits.max_pixels)
        return size + " is above the limit of " + std::to_string(limits.max_pixels) + " pixels";
    return "";
}

// The message rounds sizes up to whole MiB, so 3,000,000 bytes reads as 3 MiB. memory_hint is
// appended to the message exactly as it is, with no separator added.
std::string memory_problem(uint64_t bytes, const ReadLimits &limits) {
    if (bytes <= limits.max_memory) return "";
    const auto mib = [](uint64_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(static_cast<double>(n) / (1 << 20)));
        return std::string(text);
    };
    return "decoding needs " + mib(bytes) + " of memory, above the limit of " + mib(limits.max_memory) +
           limits.memory_hint;
}

// The limit is computed on the first call and cached in a function-local static. pages is divided
// by 4 before it is multiplied by the page size, which keeps the product small. For example, 8 GiB
// of RAM gives the 2 GiB cap, and 4 GiB gives 1 GiB. When sysconf cannot report either value, the
// cap itself is used.
uint64_t default_memory_limit() {
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        const uint64_t cap = uint64_t{2} << 30;
        if (pages <= 0 || page <= 0) return cap;
        return std::min(cap, static_cast<uint64_t>(pages) / 4 * static_cast<uint64_t>(page));
    }();
    return limit;
}

namespace {

// Opens the file with default limits and sizes samples for the whole image (width x height x
// channels words). It then decodes every row in a single read_rows call, so info is already filled
// even when decoding fails.
Status read_whole(std::FILE *f, RasterInfo *info, std::vector<uint16_t> *samples) {
    Result<std::unique_ptr<RasterReader>> opened = open_reader(f, ReadLimits{});
    if (!opened.ok()) return opened.status();
    RasterReader &reader = *opened.value();
    *info = reader.info();
    samples->resize(static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height) *
                    static_cast<std::size_t>(info->channels));
    if (Status read = reader.read_rows(info->height, samples->data()); !read.ok()) return read;
    return Status();
}

}  // namespace

Status read_image_file(const std::string &path, RasterInfo *info, std::vector<uint16_t> *samples) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return Status::input("cannot open " + path);
    // The stream is closed whatever read_whole returns, and its status is passed on unchanged.
    Status status = read_whole(f, info, samples);
    std::fclose(f);
    return status;
}

namespace {

// A band kept as it came, for writers that do all their work in write_rows.
struct SampleBand final : EncodedBand {
    std::vector<uint16_t> samples;
};

}  // namespace

// Default for readers that decode only words. Each row goes through a reused buffer of width x
// channels words, and each word is narrowed to its low byte, so the result holds only for samples
// already within 0..255. row_bytes is the stride between output rows and may be larger than a
// row's samples.
bool RasterReader::decode_rows8(int rows, uint8_t *out, std::ptrdiff_t row_bytes) {
    const auto samples = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
    std::vector<uint16_t> words(samples);
    for (int r = 0; r < rows; ++r) {
        if (!decode_rows(1, words.data())) return false;
        uint8_t *to = out + r * row_bytes;
        for (std::size_t i = 0; i < samples; ++i) to[i] = static_cast<uint8_t>(words[i]);
    }
    return true;
}

// Copies rows x row_samples_ words so the caller may reuse `in` at once. It reads no writer state
// besides row_samples_, which is what lets it run on any thread.
std::unique_ptr<EncodedBand> RasterWriter::encode_band(int32_t first_row, int rows, const uint16_t *in) const {
    auto band = std::make_unique<SampleBand>();
    band->first_row = first_row;
    band->rows = rows;
    band->samples.assign(in, in + static_cast<std::size_t>(rows) * row_samples_);
    return band;
}

// The downcast holds only for bands made by the default encode_band, so a writer that overrides
// one of the two must override the other.
bool RasterWriter::store_band(EncodedBand &band) {
    return encode_rows(band.rows, static_cast<SampleBand &>(band).samples.data());
}

// An error flag on the stream takes precedence over the codec's message. saved_errno is passed in
// because errno may have changed since the failed write.
std::string encoder_failure(std::FILE *file, int saved_errno, const char *codec_message) {
    if (file && std::ferror(file)) return std::string("cannot write: ") + std::strerror(saved_errno);
    return codec_message;
}

}  // namespace qova::codecs
