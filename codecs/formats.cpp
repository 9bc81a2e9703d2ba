// The formats the codecs know: names, extensions, what each writer accepts,
// and the choice of reader by a file's first bytes.
#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qova::codecs {

namespace {

// One row of the format table; every lookup below walks the table in order and takes the first
// match.
struct FormatEntry {
    FileFormat format;
    const char *name;
    std::vector<const char *> extensions;  // the first is the one written
    std::vector<const char *> names;       // what --format takes
    WriterAccepts accepts;
    int default_quality;
};

// JPEG holds 8-bit grey or RGB; WebP 8-bit RGB with or without alpha; HEIC
// and AVIF RGB at 8 or 16 bits, with or without alpha; PNG and TIFF every
// layout, PNG palettes and low-bit grey too. The lossy formats' qualities are
// what their encoders are tuned for.
const std::vector<FormatEntry> &formats() {
    // The order matters: format_list prints formats in this order, and entry falls back to the
    // first row, PNG, for a format not listed.
    static const std::vector<FormatEntry> kFormats = {
        {FileFormat::Png, "PNG", {".png"}, {"png"}, {16, true, true, true}, 90},
        {FileFormat::Jpeg, "JPEG", {".jpg", ".jpeg", ".jpe", ".jfif"}, {"jpg", "jpeg"}, {8, true, false, false}, 90},
        {FileFormat::Tiff, "TIFF", {".tif", ".tiff"}, {"tif", "tiff"}, {16, true, true, false}, 90},
        {FileFormat::Webp, "WebP", {".webp"}, {"webp"}, {8, false, true, false}, 90},
        {FileFormat::Heic, "HEIC", {".heic", ".heif", ".hif"}, {"heic", "heif"}, {16, false, true, false}, 50},
        {FileFormat::Avif, "AVIF", {".avif"}, {"avif"}, {16, false, true, false}, 50},
    };
    return kFormats;
}

// The ISO media brands of still images and sequences in HEVC or AV1.
bool is_heif_brand(const unsigned char *brand) {
    // Checked against the 4 bytes after "ftyp", the major brand of an ISO media file; compatible
    // brands later in the box are not looked at.
    static const char *const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                          "hevs", "mif1", "msf1", "mif2", "avif", "avis"};
    for (const char *b : kBrands)
        if (std::memcmp(brand, b, 4) == 0) return true;
    return false;
}

// Never fails: a format missing from the table gets PNG's name, extension, limits and quality.
const FormatEntry &entry(FileFormat format) {
    for (const FormatEntry &e : formats())
        if (e.format == format) return e;
    return formats().front();
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

const char *format_name(FileFormat format) { return entry(format).name; }
const char *format_extension(FileFormat format) { return entry(format).extensions.front(); }
const WriterAccepts &writer_accepts(FileFormat format) { return entry(format).accepts; }
int default_quality(FileFormat format) { return entry(format).default_quality; }

// Compared with the leading dot and case-insensitively: ".JPEG" matches JPEG, but "jpeg" without
// the dot gives nullopt.
std::optional<FileFormat> format_of_extension(std::string extension) {
    extension = lower(extension);
    for (const FormatEntry &e : formats())
        for (const char *x : e.extensions)
            if (extension == x) return e.format;
    return std::nullopt;
}

std::optional<FileFormat> format_of_name(std::string name) {
    name = lower(name);
    for (const FormatEntry &e : formats())
        for (const char *n : e.names)
            if (name == n) return e.format;
    return std::nullopt;
}

// Builds "PNG, JPEG, TIFF, WebP, HEIC or AVIF": a comma before each name but the first, "or"
// before the last.
std::string format_list() {
    std::string list;
    for (std::size_t i = 0; i < formats().size(); ++i)
        list += (i == 0 ? "" : i + 1 == formats().size() ? " or " : ", ") + std::string(formats()[i].name);
    return list;
}

// Every name --format takes, comma-separated, with JPEG's and TIFF's two names each.
std::string format_names() {
    std::string list;
    for (const FormatEntry &e : formats())
        for (const char *n : e.names) list += (list.empty() ? "" : ", ") + std::string(n);
    return list;
}

// Only the first extension per format, the one written: ".png, .jpg, .tif, .webp, .heic, .avif".
std::string written_extensions() {
    std::string list;
    for (const FormatEntry &e : formats()) list += (list.empty() ? "" : ", ") + std::string(e.extensions.front());
    return list;
}

Result<std::unique_ptr<RasterWriter>> open_writer(FileFormat format, std::FILE *file, const RasterInfo &info,
                                                  const EncodeOptions &options) {
    switch (format) {
    case FileFormat::Png: return open_png_writer(file, info);
    // JPEG's writer gets only the quality and sampling from the options.
    case FileFormat::Jpeg: return open_jpeg_writer(file, info, JpegOptions{options.quality, options.sampling});
    case FileFormat::Tiff: return open_tiff_writer(file, info);
    case FileFormat::Webp: return open_webp_writer(file, info, options);
    // HEIC and AVIF share one writer, told which to produce by the format passed on.
    case FileFormat::Heic:
    case FileFormat::Avif: return open_heif_writer(file, format, info, options);
    }
    return Status::output("unknown format");
}

Result<std::unique_ptr<RasterReader>> open_reader(std::FILE *file, const ReadLimits &limits) {
    // Twelve bytes cover the longest signature checked: WebP needs "RIFF" at 0 and "WEBP" at 8,
    // and HEIF needs "ftyp" at 4 and a brand at 8.
    unsigned char magic[12] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    // Rewinds so the chosen reader sees the file from its first byte; input that cannot seek, such
    // as a pipe, is refused here.
    if (std::fseek(file, 0, SEEK_SET) != 0) return Status::input("cannot seek in the input");
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got >= 8 && std::equal(magic, magic + 8, kPng)) return open_png_reader(file, limits);
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return open_jpeg_reader(file, limits);
    // Little-endian "II" or big-endian "MM", followed by 42 for classic TIFF or 43 for BigTIFF.
    if (got >= 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                     std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0))
        return open_tiff_reader(file, limits);
    if (got == 12 && std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WEBP", 4) == 0)
        return open_webp_reader(file, limits);
    if (got == 12 && std::memcmp(magic + 4, "ftyp", 4) == 0 && is_heif_brand(magic + 8))
        return open_heif_reader(file, limits);
    // A short read that matches no signature gets the same message as unknown content; only a
    // zero-byte read is called empty.
    return Status::input(got == 0 ? "empty file" : "not an image the tool reads (" + format_list() + ")");
}

}  // namespace qova::codecs
