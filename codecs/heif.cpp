// HEIC and AVIF through libheif, whole images: the primary image is decoded
// at open (HEVC and AV1 frames have no rows to stream), with its rotation and
// mirroring applied, and written back from gathered rows. 10- and 12-bit
// samples are scaled to 16 bits and back; the file's colour, given as an ICC
// profile or as nclx codes, EXIF and XMP travel with the pixels.
#include "colour/icc.h"
#include "detail/hevc_decoder.h"
#include "raster.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace qova::codecs {

using colour::Primaries;
using colour::rgb_icc_profile;
using colour::TransferCurve;

namespace {

// libheif wants its library set up once per user; the count is its own.
struct HeifLibrary {
    HeifLibrary() { heif_init(nullptr); }
    ~HeifLibrary() { heif_deinit(); }
};

// The ftyp box's brands: the major one first.
std::vector<std::string> file_brands(std::FILE *file) {
    // Reads at most 256 bytes, so brands that lie further into the box are not seen, then rewinds
    // so that libheif later parses the stream from its first byte.
    unsigned char head[256];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fseek(file, 0, SEEK_SET);
    // Fewer than 16 bytes cannot hold the box's size, type, major brand and minor version, so no
    // brands are reported.
    if (got < 16) return {};
    // The box size is the big-endian 32-bit value in the first four bytes, clipped to what was
    // read; a size of 24 gives the major brand plus the two compatible brands at offsets 16 and
    // 20. A size under 20 leaves the major brand alone.
    const std::size_t size = std::min<std::size_t>(
        got, (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3]);
    std::vector<std::string> brands{std::string(reinterpret_cast<char *>(head) + 8, 4)};
    for (std::size_t at = 16; at + 4 <= size; at += 4) brands.emplace_back(reinterpret_cast<char *>(head) + at, 4);
    return brands;
}

// Brands are compared as whole four-character strings.
bool has(const std::vector<std::string> &brands, const char *brand) {
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

// libheif reads through these from the caller's FILE.
struct FileSource {
    // The whole length of the stream, measured once at open; source_wait compares libheif's
    // requests against it.
    std::FILE *file;
    int64_t size;
};

int64_t source_position(void *user) { return static_cast<int64_t>(std::ftell(static_cast<FileSource *>(user)->file)); }

// libheif treats 0 as success, so a short read of any size reports failure.
int source_read(void *data, size_t size, void *user) {
    return std::fread(data, 1, size, static_cast<FileSource *>(user)->file) == size ? 0 : 1;
}

int source_seek(int64_t position, void *user) {
    return std::fseek(static_cast<FileSource *>(user)->file, static_cast<long>(position), SEEK_SET) == 0 ? 0 : 1;
}

// The file is present in full from the start, so every position up to its size counts as reached
// and anything past it as beyond the end.
heif_reader_grow_status source_wait(int64_t target, void *user) {
    return target <= static_cast<FileSource *>(user)->size ? heif_reader_grow_status_size_reached
                                                           : heif_reader_grow_status_size_beyond_eof;
}

// The nclx codes as a profile, or why they cannot be held in one.
Result<std::vector<uint8_t>> nclx_profile(const heif_color_profile_nclx &nclx) {
    TransferCurve curve;
    switch (nclx.transfer_characteristics) {
    case heif_transfer_characteristic_unspecified:
    // An unspecified transfer is taken as the sRGB curve, matching is_srgb's view of it.
    case heif_transfer_characteristic_IEC_61966_2_1: curve.kind = TransferCurve::Kind::Srgb; break;
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    // BT.709, BT.601 and both BT.2020 codes share one curve kind, so all four map to the same
    // profile curve.
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: curve.kind = TransferCurve::Kind::Bt709; break;
    case heif_transfer_characteristic_linear: curve = {TransferCurve::Kind::Power, 1.0}; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: curve = {TransferCurve::Kind::Power, 2.2}; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: curve = {TransferCurve::Kind::Power, 2.8}; break;
    default:
        return Status::input("its colour is coded with transfer " + std::to_string(nclx.transfer_characteristics) +
                             " (HDR), which has no ICC equivalent: colours were read as sRGB");
    }
    // The chromaticities are those libheif fills into the nclx structure, so the profile follows
    // whatever primaries code the file named.
    const Primaries primaries = {nclx.color_primary_white_x, nclx.color_primary_white_y, nclx.color_primary_red_x,
                                 nclx.color_primary_red_y,   nclx.color_primary_green_x, nclx.color_primary_green_y,
                                 nclx.color_primary_blue_x,  nclx.color_primary_blue_y};
    // The description records both codes; primaries 9 with transfer 14, for instance, are named
    // "HEIF nclx 9/14".
    return rgb_icc_profile(
        primaries, curve,
        "HEIF nclx " + std::to_string(nclx.color_primaries) + "/" + std::to_string(nclx.transfer_characteristics));
}

// True when both codes are BT.709/sRGB or unspecified; the reader then keeps the codes but makes
// no profile.
bool is_srgb(const heif_color_profile_nclx &nclx) {
    const bool primaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                           nclx.color_primaries == heif_color_primaries_unspecified;
    const bool transfer = nclx.transfer_characteristics == heif_transfer_characteristic_IEC_61966_2_1 ||
                          nclx.transfer_characteristics == heif_transfer_characteristic_unspecified;
    return primaries && transfer;
}

class HeifReader final : public RasterReader {
public:
    ~HeifReader() override {
        if (image_) heif_image_release(image_);
        if (handle_) heif_image_handle_release(handle_);
        if (context_) heif_context_free(context_);
    }

    // Decodes the whole primary image before returning; on false, error_ holds the reason and no
    // rows can be read.
    bool open(std::FILE *file, const ReadLimits &limits) {
        const std::vector<std::string> brands = file_brands(file);
        // Only the major brand decides AVIF; every other file is reported as HEIC.
        const bool av1 = !brands.empty() && (brands[0] == "avif" || brands[0] == "avis");
        info_.format = av1 ? FileFormat::Avif : FileFormat::Heic;
        // Sequence brands anywhere in the list refuse the file before libheif parses it.
        if (has(brands, "avis") || has(brands, "msf1") || has(brands, "hevs")) {
            error_ =
                std::string(av1 ? "animated AVIF" : "HEIF image sequence") + ": only still images can be processed";
            return false;
        }
        // The stream length comes from seeking to its end, so the FILE must be seekable.
        if (std::fseek(file, 0, SEEK_END) != 0) return fail("cannot seek in the input");
        source_ = {file, static_cast<int64_t>(std::ftell(file))};
        std::fseek(file, 0, SEEK_SET);
        context_ = heif_context_alloc();
        if (!context_) return fail("out of memory");
        // When a lease is obtained its decoder is registered with this context; without one
        // libheif uses the decoders it has.
        hevc_ = HevcDecoderLease::acquire();
        if (hevc_) heif_register_decoder(context_, hevc_->plugin());
        // libheif's own cap on each side (32768) would refuse sizes the
        // pixel limit allows, with a message of its own; the limit decides.
        heif_context_set_maximum_image_size_limit(
            context_, static_cast<int>(std::min<uint64_t>(limits.max_pixels, INT32_MAX - 1) + 1));
        // Version 1 of the reader interface; the table is static so that it stays valid for as
        // long as the context reads through it.
        static const heif_reader kReader = {1, source_position, source_read, source_seek, source_wait};
        if (!check(heif_context_read_from_reader(context_, &kReader, &source_, nullptr), "unreadable HEIF"))
            return false;
        // More than one top-level image is refused; a file with none fails at the primary-handle
        // step below.
        const int images = heif_context_get_number_of_top_level_images(context_);
        if (images > 1) {
            error_ = "HEIF file of " + std::to_string(images) + " images: only single images can be processed";
            return false;
        }
        if (!check(heif_context_get_primary_image_handle(context_, &handle_), "HEIF without a primary image"))
            return false;
        // Negative sizes are clamped to zero before size_problem judges them.
        const int width = heif_image_handle_get_width(handle_), height = heif_image_handle_get_height(handle_);
        error_ =
            size_problem(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0)), limits);
        if (!error_.empty()) return false;
        info_.width = width;
        info_.height = height;
        // Three or four channels only: decode asks for RGB, so grey files come out as RGB.
        info_.channels = heif_image_handle_has_alpha_channel(handle_) ? 4 : 3;
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle_);
        // Any depth above 8 is held in 16-bit samples: a 10-bit image gets bit_depth 16, with its
        // coded bits kept separately after decode.
        info_.bit_depth = bits > 8 ? 16 : 8;
        // libheif holds the decoded planes and their interleaved copy whole.
        const uint64_t samples = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) *
                                 static_cast<uint64_t>(info_.channels);
        error_ = memory_problem(samples * static_cast<uint64_t>(info_.bit_depth / 8) * 2, limits);
        if (!error_.empty()) return false;
        // Metadata is read from the handle before decoding, so its warnings come before any damage
        // warning.
        read_metadata();
        return decode();
    }

    bool decode_rows(int rows, uint16_t *out) override {
        // Rows are handed out in order only, continuing from next_row_.
        if (rows < 0 || next_row_ + rows > info_.height) return fail("more rows than the image has");
        const std::size_t samples = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
        for (int r = 0; r < rows; ++r, ++next_row_, out += samples) {
            // stride_ is libheif's byte distance between rows, which may exceed the row's own
            // samples.
            const uint8_t *row = plane_ + static_cast<std::size_t>(next_row_) * static_cast<std::size_t>(stride_);
            if (info_.bit_depth == 8) {
                for (std::size_t i = 0; i < samples; ++i) out[i] = row[i];
            } else {
                // Little-endian words of coded_bits, to 16 bits rounded.
                const uint32_t top = (1u << info_.coded_bits) - 1;
                for (std::size_t i = 0; i < samples; ++i) {
                    const uint32_t v = std::min<uint32_t>(uint32_t{row[2 * i]} | uint32_t{row[2 * i + 1]} << 8, top);
                    // With 10 coded bits top is 1023: 1023 becomes 65535 and 512 becomes (512 *
                    // 65535 + 511) / 1023 = 32800.
                    out[i] = static_cast<uint16_t>((v * 65535 + top / 2) / top);
                }
            }
            // Done after scaling, so alpha and colour share the 16- or 8-bit range that max_value
            // gives.
            if (premultiplied_) unpremultiply(out);
        }
        return true;
    }

private:
    void read_metadata() {
        Metadata &meta = info_.metadata;
        // At most 16 block ids are fetched for each kind of metadata.
        heif_item_id ids[16];
        const int exif = heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", ids, 16);
        if (exif > 0) {
            // Only the first EXIF block is used.
            std::vector<uint8_t> block = metadata_block(ids[0]);
            // A 4-byte offset to the TIFF header leads the block.
            if (block.size() >= 4) {
                // The leading offset is big-endian; an offset of 0 skips just the four bytes. An
                // offset reaching past the block leaves the EXIF empty.
                const std::size_t skip = 4 + (std::size_t{block[0]} << 24 | std::size_t{block[1]} << 16 |
                                              std::size_t{block[2]} << 8 | block[3]);
                if (skip < block.size())
                    meta.exif.assign(block.begin() + static_cast<std::ptrdiff_t>(skip), block.end());
            }
            // The pixels come out already turned, so the orientation tag is set to normal; a
            // writer that honours it would otherwise turn them again.
            set_exif_orientation_normal(meta.exif);
        }
        const int mime = heif_image_handle_get_list_of_metadata_block_IDs(handle_, "mime", ids, 16);
        for (int i = 0; i < std::min(mime, 16); ++i) {
            const char *type = heif_image_handle_get_metadata_content_type(handle_, ids[i]);
            // Only the first block typed as RDF/XML is kept as XMP.
            if (type && std::strcmp(type, "application/rdf+xml") == 0 && meta.xmp.empty()) {
                const std::vector<uint8_t> xmp = metadata_block(ids[i]);
                meta.xmp.assign(xmp.begin(), xmp.end());
            }
        }
        const std::size_t icc = heif_image_handle_get_raw_color_profile_size(handle_);
        if (icc > 0) {
            meta.icc_profile.resize(icc);
            // A profile that cannot be fetched is dropped rather than kept in part.
            if (heif_image_handle_get_raw_color_profile(handle_, meta.icc_profile.data()).code != heif_error_Ok)
                meta.icc_profile.clear();
        }
        // libheif may hand back a profile with its error (values it does not
        // take): freed either way.
        heif_color_profile_nclx *nclx = nullptr;
        // nclx codes are consulted only when there is no ICC profile.
        if (meta.icc_profile.empty() &&
            heif_image_handle_get_nclx_color_profile(handle_, &nclx).code == heif_error_Ok && nclx) {
            // The raw codes are kept even when a profile is made from them, so that an AVIF writer
            // can pass them on as they came.
            meta.nclx = Metadata::Nclx{static_cast<uint16_t>(nclx->color_primaries),
                                       static_cast<uint16_t>(nclx->transfer_characteristics)};
            if (!is_srgb(*nclx)) {
                Result<std::vector<uint8_t>> profile = nclx_profile(*nclx);
                if (profile.ok()) {
                    meta.icc_profile = std::move(profile).value();
                } else {
                    // The colours stay as decoded and the message reaches the caller as a warning,
                    // not an error.
                    warnings_.push_back(profile.status().message());
                }
            }
        }
        if (nclx) heif_nclx_color_profile_free(nclx);
    }

    std::vector<uint8_t> metadata_block(heif_item_id id) {
        // Sized first from libheif's report, then filled; an error leaves the block empty.
        std::vector<uint8_t> bytes(heif_image_handle_get_metadata_size(handle_, id));
        if (heif_image_handle_get_metadata(handle_, id, bytes.data()).code != heif_error_Ok) bytes.clear();
        return bytes;
    }

    bool decode() {
        const bool alpha = info_.channels == 4, deep = info_.bit_depth == 16;
        // 16-bit output uses little-endian interleaved words, which decode_rows reads low byte
        // first.
        const heif_chroma chroma =
            deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        if (!check(heif_decode_image(handle_, &image_, heif_colorspace_RGB, chroma, nullptr), "unreadable HEIF image"))
            return false;
        plane_ = heif_image_get_plane_readonly(image_, heif_channel_interleaved, &stride_);
        // The plane's real coded depth, such as 10 or 12; a deep image must report more than 8 and
        // at most 16 bits or it is refused.
        const int bits = heif_image_get_bits_per_pixel_range(image_, heif_channel_interleaved);
        if (!plane_ || heif_image_get_width(image_, heif_channel_interleaved) != info_.width ||
            heif_image_get_height(image_, heif_channel_interleaved) != info_.height ||
            (deep && (bits <= 8 || bits > 16)))
            return fail("unreadable HEIF image");
        // coded_bits sets the scale decode_rows uses to reach 16 bits.
        if (deep) info_.coded_bits = bits;
        // Premultiplied colour is divided back row by row in decode_rows.
        premultiplied_ = alpha && heif_image_handle_is_premultiplied_alpha(handle_);
        // Damage the decoder concealed.
        std::string damage = hevc_ ? hevc_->damage() : "";
        if (damage.empty()) {
            // The last warning alone: libheif 1.15 writes every warning from
            // the one asked for on, whatever room it is told of, and each
            // message is kept only until the next is written.
            const int count = heif_image_get_decoding_warnings(image_, 0, nullptr, 0);
            heif_error warning{};
            if (count > 0 && heif_image_get_decoding_warnings(image_, count - 1, &warning, 1) == 1)
                damage = text_of(warning);
        }
        if (!damage.empty()) warnings_.push_back("damaged image data, concealed by the decoder (" + damage + ")");
        return true;
    }

    // Colours divided back by alpha, so operators see them as they are.
    void unpremultiply(uint16_t *row) const {
        const uint32_t most = info_.max_value();
        for (int32_t x = 0; x < info_.width; ++x, row += 4) {
            const uint32_t a = row[3];
            for (int c = 0; c < 3; ++c)
                row[c] = static_cast<uint16_t>(a ? std::min((row[c] * most + a / 2) / a, most) : 0);
        }
    }

    static std::string text_of(const heif_error &e) {
        // A null message becomes empty, and trailing whitespace is trimmed so the text sits inside
        // the reader's own messages.
        std::string message = e.message ? e.message : "";
        while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
        return message;
    }

    bool check(heif_error e, const char *what) {
        if (e.code == heif_error_Ok) return true;
        const std::string message = text_of(e);
        // Gives "what: libheif's message", or "what" alone when libheif gives no text.
        error_ = std::string(what) + (message.empty() ? "" : ": " + message);
        return false;
    }

    bool fail(const char *message) {
        error_ = message;
        return false;
    }

    // Declared first, so it is destroyed last: heif_deinit runs only after the destructor body has
    // freed the image, handle and context.
    HeifLibrary library_;
    std::unique_ptr<HevcDecoderLease> hevc_;  // released after the context, which may hold its decoders
    FileSource source_{nullptr, 0};
    heif_context *context_ = nullptr;
    heif_image_handle *handle_ = nullptr;
    heif_image *image_ = nullptr;
    // Points into image_'s memory and is valid only while image_ lives.
    const uint8_t *plane_ = nullptr;
    int stride_ = 0;
    bool premultiplied_ = false;
    int32_t next_row_ = 0;
};

heif_error write_to_file(heif_context *, const void *data, size_t size, void *user) {
    // The user pointer is the output FILE; a short write reports an encoding error and leaves
    // errno for encoder_failure to read.
    if (std::fwrite(data, 1, size, static_cast<std::FILE *>(user)) == size)
        return {heif_error_Ok, heif_suberror_Unspecified, ""};
    return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "cannot write"};
}

// Gathers rows, then encodes them with their metadata in finish().
class HeifWriter final : public RasterWriter {
public:
    ~HeifWriter() override {
        if (image_) heif_image_release(image_);
        if (encoder_) heif_encoder_release(encoder_);
        if (context_) heif_context_free(context_);
    }

    bool open(std::FILE *file, FileFormat format, const RasterInfo &info, const EncodeOptions &options) {
        file_ = file;
        info_ = info;
        // Grey and other depths are expected to be converted by the caller before this writer is
        // opened.
        if ((info.bit_depth != 8 && info.bit_depth != 16) || (info.channels != 3 && info.channels != 4))
            return fail("HEIF takes 8- or 16-bit RGB or RGBA");
        // 16-bit samples go to HEIC at 10 bits, which every HEVC decoder
        // reads, or at 12 when they came from 12 or are to lose least
        // (--lossless). AVIF takes 12: libheif's AV1 encoder picks a profile
        // that cannot hold 10-bit 4:2:0 or 4:4:4 (libaom stops the process).
        const bool av1 = av1_ = format == FileFormat::Avif;
        // 8-bit input stays 8; 16-bit input goes to 12 bits for AVIF, lossless output or 12-bit
        // sources, and to 10 otherwise.
        bits_ = info.bit_depth == 8 ? 8 : av1 || options.lossless || info.coded_bits == 12 ? 12 : 10;
        context_ = heif_context_alloc();
        if (!context_) return fail("out of memory");
        if (heif_context_get_encoder_for_format(context_, av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder_)
                .code != heif_error_Ok)
            return fail(av1 ? "no AV1 encoder in libheif" : "no HEVC encoder in libheif");
        heif_encoder_set_lossy_quality(encoder_, options.quality);
        // Measured on a 12-megapixel photo at the default quality 50: x265's
        // "medium" takes 4.9 s for 534 kB, "fast" 4.2 s for 535 kB, libheif's
        // "slow" 8.3 s for 496 kB (at quality 90: 4.7 s against 9.7 s, for
        // 2% more bytes). AV1 stays at libheif's speed (6): 3.3 s for 196 kB,
        // against 13.8 s for 186 kB at speed 4 and 1.4 s for 212 kB at 8.
        if (!av1) heif_encoder_set_parameter_string(encoder_, "preset", "medium");
        lossless_ = options.lossless;
        if (lossless_) {
            // Every sample kept: full chroma, and RGB coded as RGB (see finish).
            heif_encoder_set_lossless(encoder_, 1);
            heif_encoder_set_parameter_string(encoder_, "chroma", "444");
        } else if (options.sampling.known()) {
            // Horizontal factor 1 gives 4:4:4, factors {2,1} give 4:2:2, and anything else, such
            // as {2,2}, gives 4:2:0.
            const char *chroma = options.sampling.h == 1 ? "444" : options.sampling.v == 1 ? "422" : "420";
            heif_encoder_set_parameter_string(encoder_, "chroma", chroma);
        }
        const bool alpha = info.channels == 4, deep = bits_ > 8;
        const heif_chroma chroma =
            deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        // The plane is made at bits_, so the encoder receives the reduced depth rather than 16
        // bits.
        if (heif_image_create(info.width, info.height, heif_colorspace_RGB, chroma, &image_).code != heif_error_Ok ||
            heif_image_add_plane(image_, heif_channel_interleaved, info.width, info.height, bits_).code !=
                heif_error_Ok)
            return fail("out of memory");
        plane_ = heif_image_get_plane(image_, heif_channel_interleaved, &stride_);
        if (!plane_) return fail("out of memory");
        row_samples_ = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels);
        const Metadata &meta = info.metadata;
        // IPTC and comments are dropped with a warning, while EXIF and XMP are written in
        // complete.
        if (!meta.iptc.empty()) warnings_.push_back("IPTC was left out: HEIF does not hold it");
        if (meta.has_comments()) warnings_.push_back("comments were left out: HEIF does not hold them");
        return true;
    }

    bool encode_rows(int rows, const uint16_t *in) override {
        if (rows < 0 || next_row_ + rows > info_.height) return fail("more rows than the image has");
        const uint32_t top = (1u << bits_) - 1;
        for (int r = 0; r < rows; ++r, ++next_row_, in += row_samples_) {
            uint8_t *row = plane_ + static_cast<std::size_t>(next_row_) * static_cast<std::size_t>(stride_);
            // 8-bit input is narrowed as it stands, so its samples must already lie in 0-255.
            if (bits_ == 8) {
                for (std::size_t i = 0; i < row_samples_; ++i) row[i] = static_cast<uint8_t>(in[i]);
            } else {
                for (std::size_t i = 0; i < row_samples_; ++i) {
                    // At 10 bits top is 1023: 65535 becomes 1023 and 32800 becomes 512, which
                    // decode_rows turns back into 32800.
                    const uint32_t v = (in[i] * top + 32767) / 65535;  // 16 bits to coded_bits, rounded
                    row[2 * i] = static_cast<uint8_t>(v);
                    row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        return true;
    }

    bool complete() override {
        // Every row must have been stored; encoding happens only here, from the whole gathered
        // image.
        if (next_row_ != info_.height)
            return fail(
                ("only " + std::to_string(next_row_) + " of " + std::to_string(info_.height) + " rows were written")
                    .c_str());
        const Metadata &meta = info_.metadata;
        // AVIF keeps nclx codes as they came; HEIC gets the profile made from
        // them, as libheif leaves HEIC's nclx box out for macOS's sake.
        heif_color_profile_nclx *nclx = nullptr;
        // Source nclx codes are reused only for AVIF; HEIC takes the ICC profile the reader made
        // from them.
        const bool own_codes = meta.nclx && av1_;
        if (own_codes || lossless_) {
            nclx = heif_nclx_color_profile_alloc();
            if (!nclx) return fail("out of memory");
            if (own_codes) {
                heif_nclx_color_profile_set_color_primaries(nclx, meta.nclx->primaries);
                heif_nclx_color_profile_set_transfer_characteristics(nclx, meta.nclx->transfer);
            }
            // Lossless: no conversion to luma and chroma to round.
            if (lossless_) heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_RGB_GBR);
            heif_image_set_nclx_color_profile(image_, nclx);
        }
        // An ICC profile is attached only when the codes are not carried instead.
        const bool icc = !own_codes && !meta.icc_profile.empty();
        if (icc) heif_image_set_raw_color_profile(image_, "prof", meta.icc_profile.data(), meta.icc_profile.size());
        heif_encoding_options *options = heif_encoding_options_alloc();
        if (!options) return fail("out of memory");
        options->output_nclx_profile = nclx;
        // Two colr boxes are asked for only when both an nclx and an ICC profile are present,
        // which can happen only for lossless output.
        options->save_two_colr_boxes_when_ICC_and_nclx_available = nclx && icc;
        // The pixels are not rotated: the EXIF orientation becomes the
        // file's own rotation and mirroring, which HEIF readers follow.
        const int orientation = exif_orientation(meta.exif);
        std::vector<uint8_t> exif = meta.exif;
        if (orientation > 1) {
            // The EXIF values 2-8 are passed straight through as libheif's orientation enum.
            options->image_orientation = static_cast<heif_orientation>(orientation);
            set_exif_orientation_normal(exif);  // else viewers honouring EXIF too would turn it twice
        }
        heif_image_handle *handle = nullptr;
        heif_error e = heif_context_encode_image(context_, image_, encoder_, options, &handle);
        heif_encoding_options_free(options);
        // The nclx structure is freed once encoding is done, on success or failure.
        if (nclx) heif_nclx_color_profile_free(nclx);
        if (e.code != heif_error_Ok) return fail(e.message);
        if (!exif.empty() && e.code == heif_error_Ok)
            e = heif_context_add_exif_metadata(context_, handle, exif.data(), static_cast<int>(exif.size()));
        if (!meta.xmp.empty() && e.code == heif_error_Ok)
            e = heif_context_add_XMP_metadata(context_, handle, meta.xmp.data(), static_cast<int>(meta.xmp.size()));
        // The handle is only needed to attach metadata; the context keeps the encoded image.
        heif_image_handle_release(handle);
        if (e.code != heif_error_Ok) return fail(e.message);
        // Version 1 of the writer interface, writing through write_to_file to file_.
        heif_writer writer = {1, write_to_file};
        e = heif_context_write(context_, &writer, file_);
        // fail always returns false, so the result is true only when the write succeeded.
        return e.code == heif_error_Ok || fail(e.message);
    }

private:
    bool fail(const char *message) {
        // errno is read at failure time, so a failed fwrite in write_to_file can show up in the
        // message.
        error_ = encoder_failure(file_, errno, message);
        return false;
    }

    HeifLibrary library_;
    std::unique_ptr<HevcDecoderLease> hevc_;  // released after the context, which may hold its decoders
    std::FILE *file_ = nullptr;
    RasterInfo info_;
    // The coded depth chosen in open: 8, 10 or 12.
    int bits_ = 8;
    bool av1_ = false, lossless_ = false;
    heif_context *context_ = nullptr;
    heif_encoder *encoder_ = nullptr;
    heif_image *image_ = nullptr;
    uint8_t *plane_ = nullptr;
    int stride_ = 0;
    int32_t next_row_ = 0;
};

}  // namespace

// Construction and open go through open_codec, with reader failures marked as input errors.
Result<std::unique_ptr<RasterReader>> open_heif_reader(std::FILE *file, const ReadLimits &limits) {
    return open_codec<HeifReader, RasterReader>(Status::Code::Input, file, limits);
}

Result<std::unique_ptr<RasterWriter>> open_heif_writer(std::FILE *file, FileFormat format, const RasterInfo &info,
                                                       const EncodeOptions &options) {
    // Writer failures are marked as output errors.
    return open_codec<HeifWriter, RasterWriter>(Status::Code::Output, file, format, info, options);
}

}  // namespace qova::codecs
