// TIFF written through libtiff: strips differenced and deflated here on any
// thread, handed to libtiff in order, with the metadata TIFF holds.
#include "detail/banded_writer.h"
#include "detail/exif_ifd.h"
#include "detail/tiff.h"
#include "temporary_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace qova::codecs {

using namespace tiff;

namespace {

// Strips of up to 64 rows, each differenced and deflated on its own on any thread,
// then handed to libtiff in order. Deflate at level 4 after horizontal
// differencing, measured on the 12-megapixel photo against libtiff's other
// codecs: 13.9 MB in 0.61 s (8 bits), against 14.3 MB in 0.44 s for LZW,
// 15.2 MB in 0.48 s at level 1 and 13.1 MB in 2.7 s at level 6; at 16 bits
// 21.1 MB in 0.95 s, against 25.6 MB for LZW and 19.6 MB in 3.6 s at level 6.
class TiffWriter final : public BandedWriter {
public:
    ~TiffWriter() override {
        if (tif_) TIFFClose(tif_);
        if (spool_) std::fclose(spool_);
    }

    bool open(std::FILE *file, const RasterInfo &info) {
        file_ = file;
        info_ = info;
        if (info.bit_depth != 8 && info.bit_depth != 16) return fail("TIFF takes 8 or 16 bits");
        // libtiff goes back to patch offsets: a pipe or a device gets the file
        // whole once it is complete.
        struct stat st;
        if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
            const Result<std::FILE *> spool = anonymous_temporary_file();
            if (!spool.ok()) return fail(spool.status().message());
            spool_ = spool.value();
        }
        // Past 3 GiB of samples the file may outgrow 32-bit offsets: BigTIFF.
        big_ = static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) *
                   static_cast<uint64_t>(info.channels) * static_cast<uint64_t>(info.bit_depth / 8) >
               (uint64_t{3} << 30);
        tif_ = open_tiff(spool_ ? spool_ : file, big_ ? "w8" : "w", messages_);
        if (!tif_) return fail("cannot start the TIFF");
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(info.width));
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(info.height));
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(info.bit_depth));
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(info.channels));
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, info.is_grey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (info.has_alpha()) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        strip_rows_ =
            std::clamp(static_cast<int>(kStripPixels / static_cast<std::size_t>(info.width)), 1, kMaxStripRows);
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(strip_rows_));
        set_metadata(info.metadata);
        start_bands(info.height, static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels));
        return true;
    }

    bool complete() override {
        if (rows_written_ != info_.height)
            return fail("only " + std::to_string(rows_written_) + " of " + std::to_string(info_.height) +
                        " rows were written");
        if (!add_exif()) return false;
        const bool ok = TIFFWriteDirectory(tif_) == 1;
        TIFFClose(tif_);
        tif_ = nullptr;
        if (!ok) return fail("TIFF encoding failed");
        return !spool_ || copy_spool();
    }

    int band_rows() const override { return strip_rows_; }

    std::unique_ptr<EncodedBand> encode_band(int32_t first_row, int rows, const uint16_t *in) const override {
        auto band = std::make_unique<TiffStrip>();
        band->first_row = first_row;
        band->rows = rows;
        // Each sample less the same sample of the pixel to its left, in the
        // file's byte order (the host's, as libtiff writes it).
        const std::size_t bytes = static_cast<std::size_t>(info_.bit_depth / 8),
                          channels = static_cast<std::size_t>(info_.channels);
        std::vector<uint8_t> raw(static_cast<std::size_t>(rows) * row_samples_ * bytes);
        for (int r = 0; r < rows; ++r) {
            const uint16_t *src = in + static_cast<std::size_t>(r) * row_samples_;
            uint8_t *dst = raw.data() + static_cast<std::size_t>(r) * row_samples_ * bytes;
            for (std::size_t i = 0; i < row_samples_; ++i) {
                const uint16_t v = static_cast<uint16_t>(src[i] - (i >= channels ? src[i - channels] : 0));
                if (bytes == 2) {
                    std::memcpy(dst + 2 * i, &v, 2);
                } else {
                    dst[i] = static_cast<uint8_t>(v);
                }
            }
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        band->data.resize(size);
        if (compress2(band->data.data(), &size, raw.data(), static_cast<uLong>(raw.size()), kDeflateLevel) != Z_OK)
            return nullptr;
        band->data.resize(size);
        return band;
    }

    bool store_band(EncodedBand &encoded) override {
        auto &strip = static_cast<TiffStrip &>(encoded);
        if (strip.first_row != rows_written_) return fail("strips written out of order");
        const uint32_t index = static_cast<uint32_t>(strip.first_row / strip_rows_);
        if (TIFFWriteRawStrip(tif_, index, strip.data.data(), static_cast<tmsize_t>(strip.data.size())) < 0)
            return fail("TIFF encoding failed");
        rows_written_ += strip.rows;
        return true;
    }

private:
    struct TiffStrip final : EncodedBand {
        std::vector<uint8_t> data;  // a zlib stream
    };

    bool refuse(const std::string &message) override { return fail(message); }
    bool fail(const std::string &message) {
        error_ = encoder_failure(spool_ && std::ferror(spool_) ? spool_ : file_, errno,
                                 (!messages_.error.empty() ? messages_.error : message).c_str());
        return false;
    }

    bool copy_spool() {
        if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0)
            return fail("cannot read the temporary file");
        char buffer[1 << 16];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, spool_)) > 0)
            if (std::fwrite(buffer, 1, n, file_) != n) return fail("cannot write");
        return !std::ferror(spool_) || fail("cannot read the temporary file");
    }

    // EXIF's text tags into the first directory, its EXIF and GPS directories
    // after the strips, where the first directory points to them.
    bool add_exif() {
        if (exif_.empty()) return true;
        std::FILE *f = spool_ ? spool_ : file_;
        if (fseeko(f, 0, SEEK_END) != 0) return fail("cannot seek");
        const off_t end = ftello(f);
        if (end < 0) return fail("cannot seek");
        const ExifForTiff exif =
            exif_for_tiff(exif_, TIFFIsBigEndian(tif_) != 0, static_cast<uint64_t>(end + (end & 1)));
        for (const auto &[tag, text] : exif.text) TIFFSetField(tif_, tag, text.c_str());
        if (exif.exif_offset == 0 && exif.gps_offset == 0) return true;
        if (((end & 1) && std::fputc(0, f) == EOF) ||
            std::fwrite(exif.directories.data(), 1, exif.directories.size(), f) != exif.directories.size())
            return fail("cannot write");
        if (exif.exif_offset) TIFFSetField(tif_, TIFFTAG_EXIFIFD, exif.exif_offset);
        if (exif.gps_offset) TIFFSetField(tif_, TIFFTAG_GPSIFD, exif.gps_offset);
        return true;
    }

    void set_metadata(const Metadata &meta) {
        if (!meta.icc_profile.empty())
            TIFFSetField(tif_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(meta.icc_profile.size()),
                         meta.icc_profile.data());
        if (!meta.xmp.empty())
            TIFFSetField(tif_, TIFFTAG_XMLPACKET, static_cast<uint32_t>(meta.xmp.size()), meta.xmp.data());
        if (!meta.iptc.empty()) {
            std::vector<uint8_t> iptc = meta.iptc;      // libtiff keeps a copy
            iptc.resize((iptc.size() + 3) / 4 * 4, 0);  // a whole number of LONGs, as readers expect
            TIFFSetField(tif_, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iptc.size()), iptc.data());
        }
        if (meta.has_comments()) warnings_.push_back("comments were left out: TIFF does not hold them");
        if (!big_) {
            exif_ = meta.exif;
        } else if (!meta.exif.empty()) {
            warnings_.push_back("EXIF beyond the orientation was left out of the BigTIFF");
        }
        const int orientation = exif_orientation(meta.exif);
        if (orientation > 1) TIFFSetField(tif_, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
        const Resolution &r = meta.resolution;
        if (r.known()) {
            const bool metre = r.unit == Resolution::Unit::PerMetre;
            TIFFSetField(tif_, TIFFTAG_XRESOLUTION, metre ? static_cast<float>(r.x) / 100.0f : static_cast<float>(r.x));
            TIFFSetField(tif_, TIFFTAG_YRESOLUTION, metre ? static_cast<float>(r.y) / 100.0f : static_cast<float>(r.y));
            TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT,
                         r.unit == Resolution::Unit::PerInch  ? RESUNIT_INCH
                         : r.unit == Resolution::Unit::Aspect ? RESUNIT_NONE
                                                              : RESUNIT_CENTIMETER);
        }
    }

    static constexpr int kDeflateLevel = 4;
    // Strips of at most 256 Ki pixels and 64 rows: few enough rows of a
    // wide image in flight on each thread.
    static constexpr std::size_t kStripPixels = std::size_t{1} << 18;
    static constexpr int kMaxStripRows = 64;

    std::FILE *file_ = nullptr;
    std::FILE *spool_ = nullptr;  // the file while it is written, when the output cannot seek
    TIFF *tif_ = nullptr;
    Messages messages_;
    RasterInfo info_;
    bool big_ = false;           // BigTIFF
    std::vector<uint8_t> exif_;  // kept for add_exif()
    int32_t rows_written_ = 0;
    int strip_rows_ = kMaxStripRows;
};

}  // namespace

Result<std::unique_ptr<RasterWriter>> open_tiff_writer(std::FILE *file, const RasterInfo &info) {
    return open_codec<TiffWriter, RasterWriter>(Status::Code::Output, file, info);
}

}  // namespace qova::codecs
