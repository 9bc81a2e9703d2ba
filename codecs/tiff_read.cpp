// TIFF read through libtiff a band of rows at a time: strips by
// scanline, tiles a row of tiles at a time, separate planes a strip of each
// at a time. Grey (also low-bit and white-is-zero), palette, RGB and YCbCr
// JPEG-in-TIFF are read, with an alpha channel where there is one; what the
// codecs cannot hold (floating-point or signed samples, CMYK, several pages) is
// refused by name.
#include "codecs/raster.h"
#include "detail/exif_ifd.h"
#include "detail/tiff.h"
#include "temporary_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qova::codecs {

using namespace tiff;

namespace {

// Reads the first TIFF image through libtiff. open() checks the size, the page count and the
// layout, and start_reading then checks buffer sizes against the memory limit. After that,
// decode_rows pulls bands on demand through load_band and turns each row into output words with
// convert_row. band_first_ and band_rows_ record which rows band_ currently holds, and next_row_
// is the next row to hand out.
class TiffReader final : public RasterReader {
public:
    // tif_ is null when open_tiff failed, so only a handle that was actually opened is closed.
    ~TiffReader() override {
        if (tif_) TIFFClose(tif_);
    }

    // The size is checked before the directories are walked or buffers sized, so an oversized
    // header is refused early. Under the default 1e9-pixel limit, any side above INT32_MAX is
    // already refused by size_problem. The check on the next lines matters only when max_pixels
    // has been raised. A missing width or height tag reads as 0 and is refused as having no
    // pixels.
    bool open(std::FILE *file, const ReadLimits &limits) {
        file_ = file;
        info_.format = FileFormat::Tiff;
        tif_ = open_tiff(file, "rm", messages_);  // "m": no memory mapping
        if (!tif_) return fail("damaged or truncated TIFF: its directory cannot be read");
        const uint32_t width = field<uint32_t>(tif_, TIFFTAG_IMAGEWIDTH, 0);
        const uint32_t height = field<uint32_t>(tif_, TIFFTAG_IMAGELENGTH, 0);
        error_ = size_problem(width, height, limits);
        if (!error_.empty()) return false;
        if (width > INT32_MAX || height > INT32_MAX) return refuse("sides above 2^31 pixels");
        if (!check_pages() || !read_layout()) return false;
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);
        read_metadata();
        return start_reading(limits);
    }

    // band_rows_ starts at 0, so the first call always loads a band. Each row is then taken from
    // band_ at (next_row_ - band_first_) x row_bytes_. For example, with 16-row strips in separate
    // planes, row 37 loads rows 32..47 and is found 5 rows into the band.
    bool decode_rows(int rows, uint16_t *out) override {
        const std::size_t samples = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
        for (int r = 0; r < rows; ++r, out += samples) {
            if (next_row_ >= band_first_ + band_rows_ && !load_band()) return false;
            convert_row(band_.data() + static_cast<std::size_t>(next_row_ - band_first_) * row_bytes_, out);
            ++next_row_;
        }
        return true;
    }

private:
    // What is wrong in the codecs' words, libtiff's detail after it.
    bool fail(const std::string &message) {
        error_ = message + (messages_.detail.empty() ? "" : " (libtiff: " + messages_.detail + ")");
        return false;
    }

    // Pages beyond the first that are images of their own (not reduced copies).
    bool check_pages() {
        // Counts the directories that are not flagged as reduced images, so a page with its
        // thumbnail counts as one. The loop stops early if a directory cannot be selected.
        // Directory 0 is selected again afterwards because every later field read uses the current
        // directory.
        const tdir_t directories = TIFFNumberOfDirectories(tif_);
        int pages = 0;
        for (tdir_t d = 0; d < directories && TIFFSetDirectory(tif_, d); ++d)
            pages += (field<uint32_t>(tif_, TIFFTAG_SUBFILETYPE, 0) & FILETYPE_REDUCEDIMAGE) == 0;
        if (!TIFFSetDirectory(tif_, 0)) return fail("damaged or truncated TIFF: its directory cannot be read");
        if (pages > 1) {
            error_ = "multi-page TIFF (" + std::to_string(pages) + " pages): only single images can be processed";
            return false;
        }
        return true;
    }

    bool read_layout() {
        // Tags that are missing fall back to 1 bit, 1 sample, min-is-black, unsigned, uncompressed
        // and contiguous.
        bits_ = field<uint16_t>(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        samples_ = field<uint16_t>(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
        photometric_ = field<uint16_t>(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        const uint16_t format = field<uint16_t>(tif_, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        const uint16_t compression = field<uint16_t>(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        separate_ = field<uint16_t>(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
        if (format == SAMPLEFORMAT_IEEEFP) return refuse("floating-point samples");
        if (format != SAMPLEFORMAT_UINT) return refuse("signed samples");
        // For JPEG-compressed YCbCr, libtiff is asked to give RGB, so the rest of the reader
        // treats it as RGB. Uncompressed YCbCr keeps its photometric value and is refused by name
        // below.
        if (photometric_ == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
            TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // libjpeg converts
            photometric_ = PHOTOMETRIC_RGB;
        }
        const bool grey = photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE;
        const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
        if (!grey && !palette && photometric_ != PHOTOMETRIC_RGB) {
            static const struct {
                uint16_t photometric;
                const char *name;
            } kNames[] = {
                {PHOTOMETRIC_SEPARATED, "CMYK"},    {PHOTOMETRIC_YCBCR, "YCbCr without JPEG compression"},
                {PHOTOMETRIC_CIELAB, "CIE L*a*b*"}, {PHOTOMETRIC_ICCLAB, "ICC L*a*b*"},
                {PHOTOMETRIC_ITULAB, "ITU L*a*b*"},
            };
            for (const auto &n : kNames)
                if (n.photometric == photometric_) return refuse(n.name);
            return refuse("photometric interpretation " + std::to_string(photometric_));
        }
        const bool low_bits = bits_ == 1 || bits_ == 2 || bits_ == 4;
        // 1, 2 and 4 bits are accepted only for grey or palette images; RGB must be 8 or 16 bits.
        if (!(bits_ == 8 || bits_ == 16 || (low_bits && (grey || palette))))
            return refuse(std::to_string(bits_) + "-bit samples");
        colours_ = grey || palette ? 1 : 3;
        if (samples_ < colours_) return refuse("too few samples a pixel");
        if (palette && !read_palette()) return false;
        // One extra sample that is transparency becomes alpha; others are left out.
        uint16_t extra_count = 0;
        uint16_t *extra = nullptr;
        TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
        // Only the first extra sample can become alpha, and only at 8 or 16 bits, so low-bit
        // images never carry alpha. extra is checked for null before it is indexed.
        alpha_ = bits_ >= 8 && samples_ > colours_ && extra_count > 0 && extra &&
                 (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
        // For example, RGB with 5 samples whose first extra sample is alpha warns of 5 - 3 - 1 = 1
        // channel left out.
        if (samples_ > colours_ + (alpha_ ? 1 : 0))
            warnings_.push_back(std::to_string(samples_ - colours_ - (alpha_ ? 1 : 0)) +
                                " extra channels that are not transparency were left out");
        // extra[0] is read only when alpha_ is true, and alpha_ being true already implies extra
        // is non-null.
        premultiplied_ = alpha_ && extra[0] == EXTRASAMPLE_ASSOCALPHA;
        // Palette images expand to three colour words per pixel and are reported as 16-bit because
        // the colour map holds 16-bit values.
        info_.channels = static_cast<int>((palette ? 3 : colours_) + (alpha_ ? 1 : 0));
        info_.bit_depth = bits_ == 16 || palette ? 16 : 8;  // colour maps are 16-bit
        return true;
    }

    bool refuse(const std::string &what) {
        error_ = "TIFF with " + what + " is not supported";
        return false;
    }

    bool read_palette() {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || !r || !g || !b)
            return fail("palette TIFF without a colour map");
        // The map has 2^bits entries; for example, 8 bits gives 256 entries and 768 words. A
        // bits_-bit index is always below n, so the lookup in convert_row stays inside map_.
        const std::size_t n = std::size_t{1} << bits_;
        map_.resize(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            map_[i * 3] = r[i];
            map_[i * 3 + 1] = g[i];
            map_[i * 3 + 2] = b[i];
        }
        return true;
    }

    void read_metadata() {
        Metadata &meta = info_.metadata;
        meta.icc_profile = bytes_field(tif_, TIFFTAG_ICCPROFILE);
        const std::vector<uint8_t> xmp = bytes_field(tif_, TIFFTAG_XMLPACKET);
        meta.xmp.assign(xmp.begin(), xmp.end());
        // Photoshop's copy first: some writers leave the IPTC tag cut short.
        meta.iptc = iptc_from_photoshop(bytes_field(tif_, TIFFTAG_PHOTOSHOP));
        if (meta.iptc.empty()) meta.iptc = bytes_field(tif_, TIFFTAG_RICHTIFFIPTC);  // libtiff counts its bytes
        // Exif is gathered by reading the file directly through read_at, only for classic TIFF,
        // using the file's byte order and the offset of the current directory.
        if (!TIFFIsBigTIFF(tif_))
            meta.exif = exif_from_tiff(read_at(), TIFFIsBigEndian(tif_) != 0, TIFFCurrentDirOffset(tif_));
        const uint16_t orientation = field<uint16_t>(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // When there is no Exif, an orientation tag from 2 to 8 is still carried in a minimal Exif
        // block; the value 1 needs none.
        if (meta.exif.empty() && orientation > 1 && orientation <= 8) meta.exif = orientation_only_exif(orientation);
        float x = 0, y = 0;
        const uint16_t unit = field<uint16_t>(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Resolution is kept only when both axes lie within [1, 1e6). Values are rounded half up,
        // so 299.7 becomes 300. RESUNIT_NONE maps to an aspect ratio, centimetres to
        // per-centimetre, and any other unit to per-inch.
        if (TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &y) == 1 &&
            x >= 1 && y >= 1 && x < 1e6f && y < 1e6f) {
            const auto whole = [](float v) { return static_cast<uint32_t>(v + 0.5f); };
            meta.resolution = Resolution{unit == RESUNIT_CENTIMETER ? Resolution::Unit::PerCentimetre
                                         : unit == RESUNIT_NONE     ? Resolution::Unit::Aspect
                                                                    : Resolution::Unit::PerInch,
                                         whole(x), whole(y)};
        }
    }

    // Reads bytes anywhere in the file, leaving libtiff's position as it was.
    ReadAt read_at() const {
        // Saves the stream position, seeks to the offset and reads n bytes. It then clears the EOF
        // and error flags so a short read leaves no stdio state behind for libtiff, and seeks
        // back. The result is true only when both the read and the restore succeed. Offsets above
        // INT64_MAX are refused before the cast to off_t.
        return [file = file_](uint64_t offset, std::size_t n, uint8_t *out) {
            const off_t at = ftello(file);
            const bool ok = at >= 0 && offset <= static_cast<uint64_t>(INT64_MAX) &&
                            fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file) == n;
            std::clearerr(file);
            return fseeko(file, at, SEEK_SET) == 0 && ok;
        };
    }

    bool start_reading(const ReadLimits &limits) {
        tiled_ = TIFFIsTiled(tif_) != 0;
        const uint64_t pixel_bits = static_cast<uint64_t>(bits_) * (separate_ ? 1 : samples_);
        // unit_bytes_ is one row of a single plane (separate) or of all samples, rounded up to
        // whole bytes. For example, 10 pixels of 1-bit grey take (10 + 7) / 8 = 2 bytes, and 100
        // pixels of 16-bit contiguous RGB take 600.
        unit_bytes_ = static_cast<std::size_t>((static_cast<uint64_t>(info_.width) * pixel_bits + 7) /
                                               8);  // a row of one plane or all
        row_bytes_ = separate_ ? unit_bytes_ * samples_ : unit_bytes_;
        if (tiled_) {
            tile_width_ = field<uint32_t>(tif_, TIFFTAG_TILEWIDTH, 0);
            tile_height_ = field<uint32_t>(tif_, TIFFTAG_TILELENGTH, 0);
            // Tile heights are capped at 65536.
            if (tile_width_ == 0 || tile_height_ == 0 || tile_height_ > 65536)
                return fail("damaged TIFF: impossible tile size");
            if (TIFFTileSize64(tif_) == 0) return fail("damaged TIFF: impossible tile size");
            // A row of tiles is held at once, with a plane of it and a tile.
            const uint64_t band = uint64_t{tile_height_} * row_bytes_;
            // Counts a full row of tiles, one plane of that row and one tile buffer. For example,
            // 4000 pixels of 8-bit RGB with 256-row tiles needs 3,072,000 + 3,072,000 +
            // TIFFTileSize64 bytes. The plane is counted even for contiguous data.
            error_ = memory_problem(band + uint64_t{tile_height_} * unit_bytes_ + TIFFTileSize64(tif_), limits);
            if (!error_.empty()) return false;
            tile_.resize(static_cast<std::size_t>(TIFFTileSize64(tif_)));
        } else if (separate_) {
            // Without a RowsPerStrip tag the whole image is one strip, capped to the image height.
            // Contiguous strips need no memory check here because they are read one scanline at a
            // time.
            strip_rows_ = std::min<uint32_t>(field<uint32_t>(tif_, TIFFTAG_ROWSPERSTRIP, UINT32_MAX),
                                             static_cast<uint32_t>(info_.height));
            // A strip of every plane is held at once, with one plane of it.
            error_ = memory_problem(uint64_t{strip_rows_} * (row_bytes_ + unit_bytes_), limits);
            if (!error_.empty()) return false;
        }
        return true;
    }

    // The next band of rows, interleaved, in band_: a scanline, a row of
    // tiles, or a strip of every plane.
    bool load_band() {
        band_first_ = next_row_;
        const uint32_t row = static_cast<uint32_t>(next_row_);
        if (!tiled_ && !separate_) {
            band_rows_ = 1;
            // Contiguous strips are read one scanline at a time. reserve reallocates only when the
            // requested size grows, so this single-row buffer is allocated once.
            if (TIFFReadScanline(tif_, band_.reserve(row_bytes_), row, 0) < 0)
                return fail("damaged or truncated TIFF image data");
            return true;
        }
        const uint32_t step = tiled_ ? tile_height_ : strip_rows_;
        // A band starts at the multiple of step that contains the row. For example, with step 64,
        // row 130 starts a band at 128 that holds min(64, height - 128) rows, so the last band may
        // be shorter.
        band_first_ = static_cast<int32_t>(row / step * step);
        band_rows_ = std::min<int32_t>(static_cast<int32_t>(step), info_.height - band_first_);
        band_.reserve(static_cast<std::size_t>(band_rows_) * row_bytes_);
        return tiled_ ? load_tiles() : load_strips();
    }

    bool load_tiles() {
        const std::size_t planes = separate_ ? samples_ : 1;
        const std::size_t pixel_bits = static_cast<std::size_t>(bits_) * (separate_ ? 1 : samples_);
        const std::size_t tile_row_bytes = (static_cast<std::size_t>(tile_width_) * pixel_bits + 7) / 8;
        // Packed samples in tiles whose width is not a multiple of 8 would start mid-byte, so they
        // are refused. Otherwise x x pixel_bits / 8 always lands on a whole byte.
        if (bits_ < 8 && tile_width_ % 8 != 0) return fail("TIFF tiles of packed samples are not supported");
        // Contiguous samples go straight into the band; a plane is gathered
        // first, then interleaved.
        uint8_t *const target =
            separate_ ? plane_.reserve(static_cast<std::size_t>(band_rows_) * unit_bytes_) : band_.data();
        for (std::size_t p = 0; p < planes; ++p) {
            for (uint32_t x = 0; x < static_cast<uint32_t>(info_.width); x += tile_width_) {
                const uint32_t tile =
                    TIFFComputeTile(tif_, x, static_cast<uint32_t>(band_first_), 0, static_cast<uint16_t>(p));
                if (TIFFReadEncodedTile(tif_, tile, tile_.data(), static_cast<tmsize_t>(tile_.size())) < 0)
                    return fail("damaged or truncated TIFF image data");
                const std::size_t at = static_cast<std::size_t>(x) * pixel_bits / 8;
                // n trims the last tile column to the image width. For example, width 1000 with
                // 256-pixel tiles of 8-bit RGB gives tile_row_bytes 768, and the tile at x = 768
                // starts at byte 2304, so only 3000 - 2304 = 696 bytes are copied. Only band_rows_
                // rows are copied, so tile rows past the image bottom are skipped.
                const std::size_t n = std::min(tile_row_bytes, unit_bytes_ - at);
                for (int32_t r = 0; r < band_rows_; ++r)
                    std::memcpy(target + static_cast<std::size_t>(r) * unit_bytes_ + at,
                                tile_.data() + static_cast<std::size_t>(r) * tile_row_bytes, n);
            }
            if (separate_) interleave(target, p);
        }
        return true;
    }

    bool load_strips() {
        const std::size_t size = static_cast<std::size_t>(band_rows_) * unit_bytes_;
        uint8_t *const plane = plane_.reserve(size);
        // Used only for separate planes, since contiguous strips go through scanlines. Strips are
        // numbered plane after plane. For example, height 100 with 16-row strips gives 7 strips
        // per plane, so the band at row 32 reads strips 2, 9 and 16.
        const uint32_t strip_in_plane = static_cast<uint32_t>(band_first_) / strip_rows_;
        const uint32_t strips_per_plane = (static_cast<uint32_t>(info_.height) + strip_rows_ - 1) / strip_rows_;
        for (std::size_t p = 0; p < samples_; ++p) {
            const uint32_t strip = strip_in_plane + static_cast<uint32_t>(p) * strips_per_plane;
            const tmsize_t got = TIFFReadEncodedStrip(tif_, strip, plane, static_cast<tmsize_t>(size));
            if (got < 0) return fail("damaged or truncated TIFF image data");
            // Any part of a strip that is cut short is filled with zeros, so the band holds no
            // uninitialised bytes.
            std::memset(plane + got, 0, size - static_cast<std::size_t>(got));  // a strip cut short reads as zeros
            interleave(plane, p);
        }
        return true;
    }

    // Puts plane `p` of a band into the interleaved band (8 or 16 bits).
    void interleave(const uint8_t *plane, std::size_t p) {
        if (samples_ == 1) {  // one plane, which may pack several pixels a byte, is the band
            std::memcpy(band_.data(), plane, static_cast<std::size_t>(band_rows_) * unit_bytes_);
            return;
        }
        // Each sample occupies bits_ / 8 bytes and goes to byte offset (x x samples_ + p) x bytes.
        // For example, with 16-bit RGB, the green sample of pixel 3 lands at offset (9 + 1) x 2 =
        // 20.
        const std::size_t bytes = bits_ / 8, pixels = static_cast<std::size_t>(info_.width);
        for (int32_t r = 0; r < band_rows_; ++r) {
            const uint8_t *src = plane + static_cast<std::size_t>(r) * unit_bytes_;
            uint8_t *dst = band_.data() + static_cast<std::size_t>(r) * row_bytes_;
            for (std::size_t x = 0; x < pixels; ++x)
                std::memcpy(dst + (x * samples_ + p) * bytes, src + x * bytes, bytes);
        }
    }

    // One row of the file's samples as the codecs give them: colours, then alpha.
    void convert_row(const uint8_t *row, uint16_t *out) const {
        const auto sample = [&](std::size_t i) -> uint32_t {  // the i-th sample of the row
            if (bits_ == 16) {
                uint16_t v;
                std::memcpy(&v, row + i * 2, 2);  // libtiff gives host order
                return v;
            }
            if (bits_ == 8) return row[i];
            // Packed samples are read most significant bits first. For example, with 2 bits and i
            // = 5, per_byte is 4 and the shift is 8 - 2 x 2 = 4, so the sample comes from byte 1.
            const unsigned per_byte = 8 / bits_, shift = 8 - bits_ * static_cast<unsigned>(i % per_byte + 1);
            return (row[i / per_byte] >> shift) & ((1u << bits_) - 1);
        };
        const uint32_t top = (1u << bits_) - 1;
        const bool palette = photometric_ == PHOTOMETRIC_PALETTE;
        for (std::size_t x = 0; x < static_cast<std::size_t>(info_.width); ++x) {
            const std::size_t first = x * samples_;
            std::size_t k = 0;
            if (palette) {
                const std::size_t index = sample(first);
                for (std::size_t c = 0; c < 3; ++c) out[k++] = map_[index * 3 + c];
            } else {
                for (std::size_t c = 0; c < colours_; ++c) {
                    uint32_t v = sample(first + c);
                    if (photometric_ == PHOTOMETRIC_MINISWHITE) v = top - v;
                    // For example, the 2-bit value 2 becomes 2 x 255 / 3 = 170, and min-is-white
                    // values are inverted before this scaling.
                    if (bits_ < 8) v = v * 255 / top;  // 1, 2 and 4 bits spread to 8
                    out[k++] = static_cast<uint16_t>(v);
                }
            }
            if (alpha_) {
                uint32_t a = sample(first + colours_);
                // Scaling by 257 maps 8-bit alpha onto 0..65535, matching the 16-bit palette
                // colours.
                if (palette && bits_ == 8) a *= 257;  // the colour map is 16-bit
                if (premultiplied_) {                 // colours divided back, so operators see them as they are
                    const uint32_t most = palette ? 65535 : top;
                    for (std::size_t c = 0; c < k; ++c)
                        out[c] = static_cast<uint16_t>(a ? std::min((out[c] * most + a / 2) / a, most) : 0);
                }
                out[k] = static_cast<uint16_t>(a);
            }
            out += info_.channels;
        }
    }

    std::FILE *file_ = nullptr;
    TIFF *tif_ = nullptr;
    Messages messages_;
    uint16_t bits_ = 8, samples_ = 1, photometric_ = 0;
    std::size_t colours_ = 1;
    bool alpha_ = false, premultiplied_ = false, separate_ = false, tiled_ = false;
    std::vector<uint16_t> map_;  // colour map: RGB a palette entry
    // unit_bytes_ is one row of one plane (or of all samples when contiguous); row_bytes_ is one
    // interleaved row of band_.
    std::size_t unit_bytes_ = 0, row_bytes_ = 0;
    uint32_t tile_width_ = 0, tile_height_ = 0, strip_rows_ = 0;
    // A band and a plane may be large: pages are touched only as data comes.
    class Bytes {
    public:
        // The buffer only grows; growing discards its old contents, while smaller requests reuse
        // it as it is.
        uint8_t *reserve(std::size_t n) {
            if (n > size_) {
                data_ = uninitialised_buffer<uint8_t>(n);
                size_ = n;
            }
            return data_.get();
        }
        uint8_t *data() const { return data_.get(); }

    private:
        std::unique_ptr<uint8_t[]> data_;
        std::size_t size_ = 0;
    };
    Bytes band_, plane_;
    std::vector<uint8_t> tile_;
    int32_t band_first_ = 0, band_rows_ = 0, next_row_ = 0;
};

}  // namespace

// When open() fails, its error_ is returned as an input failure and the reader is destroyed.
Result<std::unique_ptr<RasterReader>> open_tiff_reader(std::FILE *file, const ReadLimits &limits) {
    return open_codec<TiffReader, RasterReader>(Status::Code::Input, file, limits);
}

}  // namespace qova::codecs
