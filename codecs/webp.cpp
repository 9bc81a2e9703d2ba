// WebP through libwebp, whole images: the format has no rows to stream (a
// lossless image is one entropy-coded stream, a lossy one wants its whole
// frame for filtering). The demuxer sizes the image, counts its frames and
// finds its ICC, EXIF and XMP chunks before anything is decoded; the muxer
// puts them back around the encoded image.
#include "raster.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstring>

namespace qova::codecs {

namespace {

constexpr int kMaxSide = WEBP_MAX_DIMENSION;  // 16383

// The bytes of chunk `fourcc` (the first of its kind), empty if none.
std::vector<uint8_t> chunk(WebPDemuxer *demux, const char *fourcc) {
    WebPChunkIterator it;
    // The copy is made before the iterator is released, so the result does not point into the
    // demuxer's data.
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return {};
    std::vector<uint8_t> bytes(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return bytes;
}

// Reads the whole file, demuxes it in open() for the canvas size, metadata and, for a one-frame
// animation, the frame's bytes, then decodes everything at once; decode_rows() only copies rows
// out of the decoded pixels.
class WebpReader final : public RasterReader {
public:
    // The order matters: the limits are checked on header values before decoding, and the memory
    // check comes after the channel count is known.
    bool open(std::FILE *file, const ReadLimits &limits) {
        info_.format = FileFormat::Webp;
        if (!read_whole(file)) return false;
        // The demuxer reads file_ in place (frame.fragment.bytes points into it below), so file_
        // must stay unchanged until WebPDemuxDelete.
        const WebPData data{file_.data(), file_.size()};
        WebPDemuxer *demux = WebPDemux(&data);
        if (!demux) {
            error_ = "unreadable or truncated WebP";
            return false;
        }
        // Sizes come from the canvas, not from the bitstream; the check below makes the two agree
        // for a one-frame animation.
        const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
        const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        const uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
        const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
        info_.metadata.icc_profile = chunk(demux, "ICCP");
        info_.metadata.exif = chunk(demux, "EXIF");
        const std::vector<uint8_t> xmp = chunk(demux, "XMP ");
        info_.metadata.xmp.assign(xmp.begin(), xmp.end());
        // An animation of one frame that fills the canvas is a still image.
        WebPIterator frame;
        // Frames are numbered from 1. A 640 x 480 canvas holding one 640 x 480 frame at 0,0 is
        // taken as a still; a 320 x 240 frame leaves image_size_ at 0, and the file is refused
        // below.
        if ((flags & ANIMATION_FLAG) && frames == 1 && WebPDemuxGetFrame(demux, 1, &frame)) {
            if (frame.x_offset == 0 && frame.y_offset == 0 && frame.width == static_cast<int>(width) &&
                frame.height == static_cast<int>(height)) {
                // An offset rather than a pointer, reused by WebPGetFeatures and decode() on
                // file_, which is not touched again until decoding is done.
                image_at_ = static_cast<std::size_t>(frame.fragment.bytes - file_.data());
                image_size_ = frame.fragment.size;
            }
            // Released only when WebPDemuxGetFrame succeeded, because of the short-circuit above.
            WebPDemuxReleaseIterator(&frame);
        }
        // Safe to delete here: chunk() has already copied out the metadata it found.
        WebPDemuxDelete(demux);
        // Some writers keep JPEG's "Exif\0\0" before the TIFF header.
        std::vector<uint8_t> &exif = info_.metadata.exif;
        // Strips the prefix so the EXIF starts at the TIFF header; a 106-byte chunk with it keeps
        // its last 100 bytes.
        if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
            exif.erase(exif.begin(), exif.begin() + 6);

        // image_size_ still 0 means the animation could not be reduced to a single still frame.
        if ((flags & ANIMATION_FLAG) && image_size_ == 0) {
            error_ = "animated WebP (" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                     "): only still images can be processed";
            return false;
        }
        error_ = size_problem(width, height, limits);
        if (!error_.empty()) return false;
        // A non-animated file is handed to libwebp whole, from offset 0.
        if (image_size_ == 0) image_size_ = file_.size();
        WebPBitstreamFeatures features;
        // Alpha is read from the chosen bytes, so for an animation it is the frame's own bitstream
        // that decides.
        if (WebPGetFeatures(file_.data() + image_at_, image_size_, &features) != VP8_STATUS_OK) {
            error_ = "unreadable WebP";
            return false;
        }
        info_.width = static_cast<int32_t>(width);
        info_.height = static_cast<int32_t>(height);
        info_.channels = features.has_alpha ? 4 : 3;
        info_.bit_depth = 8;
        // The decoded image is held whole, beside the file until decoded.
        error_ =
            memory_problem(file_.size() + uint64_t{width} * height * static_cast<uint64_t>(info_.channels), limits);
        if (!error_.empty()) return false;
        return decode();
    }

    // Rows are taken in order from next_row_. A negative count or one past the last row is
    // refused, and the position is left as it was.
    bool decode_rows(int rows, uint16_t *out) override {
        const std::size_t samples = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
        if (rows < 0 || next_row_ + rows > info_.height) {
            error_ = "more rows than the image has";
            return false;
        }
        const uint8_t *in = pixels_.get() + static_cast<std::size_t>(next_row_) * samples;
        // Each 8-bit sample is widened without scaling: 200 stays 200 in the 16-bit output.
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * samples; ++i) out[i] = in[i];
        next_row_ += rows;
        return true;
    }

private:
    // Appends the file in 64 KiB reads. The size is checked after each append, so a file of
    // exactly 2 GiB is accepted and anything larger is refused.
    bool read_whole(std::FILE *file) {
        uint8_t buffer[1 << 16];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            file_.insert(file_.end(), buffer, buffer + n);
            if (file_.size() > (std::size_t{1} << 31)) {
                error_ = "WebP file above 2 GiB";
                return false;
            }
        }
        // fread returns 0 both at the end and on error; ferror tells the two apart.
        if (std::ferror(file)) {
            error_ = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Into memory that is only touched as the decoder fills it, so that a
    // header over too little data costs little.
    bool decode() {
        const std::size_t stride = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
        const std::size_t size = stride * static_cast<std::size_t>(info_.height);
        pixels_ = uninitialised_buffer<uint8_t>(size);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) {
            error_ = "WebP decoder version mismatch";
            return false;
        }
        config.output.colorspace = info_.channels == 4 ? MODE_RGBA : MODE_RGB;
        // The decoder writes straight into pixels_ with this stride; size must cover stride times
        // height.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels_.get();
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = size;
        const VP8StatusCode status = WebPDecode(file_.data() + image_at_, image_size_, &config);
        // With external memory this frees only libwebp's internal state, not pixels_.
        WebPFreeDecBuffer(&config.output);
        // The swap frees the file's capacity, which clear() would keep; this happens whether or
        // not decoding succeeded.
        std::vector<uint8_t>().swap(file_);
        if (status != VP8_STATUS_OK) {
            error_ = std::string("unreadable or truncated WebP image data (") + status_text(status) + ")";
            return false;
        }
        return true;
    }

    static const char *status_text(VP8StatusCode status) {
        switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "damaged data";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "the data ends early";
        default: return "decoding failed";
        }
    }

    std::vector<uint8_t> file_;                  // the whole file, until decoded
    std::size_t image_at_ = 0, image_size_ = 0;  // the image's bytes in it
    std::unique_ptr<uint8_t[]> pixels_;          // RGB or RGBA, 8 bits
    int32_t next_row_ = 0;
};

// Turns libwebp's encoder error codes into messages; the two out-of-memory codes share one
// message, and so do the two partition overflows of lossy coding.
const char *encoding_error(WebPEncodingError code) {
    switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP holds at most 16383 x 16383 pixels";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the image is too large for lossy WebP at this quality";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the image is too large for WebP (4 GiB)";
    default: return "WebP encoding failed";
    }
}

// Gathers 8-bit RGB or RGBA rows, then encodes and muxes them in finish().
class WebpWriter final : public RasterWriter {
public:
    // ICC, EXIF and XMP are kept in info_ for write_muxed(); IPTC and comments only raise
    // warnings.
    bool open(std::FILE *file, const RasterInfo &info, const EncodeOptions &options) {
        file_ = file;
        info_ = info;
        options_ = options;
        if (info.bit_depth != 8 || (info.channels != 3 && info.channels != 4)) {
            error_ = "WebP takes 8-bit RGB or RGBA";
            return false;
        }
        // Refused here, before any rows are gathered, rather than by the encoder once the whole
        // image is held.
        if (info.width > kMaxSide || info.height > kMaxSide) {
            error_ = "WebP holds at most 16383 x 16383 pixels";
            return false;
        }
        row_samples_ = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels);
        // Reserving the whole image, for example 4000 x 3000 x 3 = 36,000,000 bytes, keeps the
        // inserts from reallocating.
        pixels_.reserve(row_samples_ * static_cast<std::size_t>(info.height));
        const Metadata &meta = info.metadata;
        if (!meta.iptc.empty()) warnings_.push_back("IPTC was left out: WebP does not hold it");
        if (meta.has_comments()) warnings_.push_back("comments were left out: WebP does not hold them");
        return true;
    }

    // With 96 of 100 rows gathered, 8 more are refused and nothing is appended. A negative count
    // turns into a huge size_t and is refused too.
    bool encode_rows(int rows, const uint16_t *in) override {
        if (pixels_.size() / row_samples_ + static_cast<std::size_t>(rows) > static_cast<std::size_t>(info_.height)) {
            error_ = "more rows than the image has";
            return false;
        }
        // Each 16-bit sample is converted to uint8_t, so the values should be within 0..255, as 8
        // bits implies.
        pixels_.insert(pixels_.end(), in, in + static_cast<std::size_t>(rows) * row_samples_);
        return true;
    }

    // The encoder's buffer is cleared whether encoding or writing fails; write_muxed() runs only
    // after a successful encode().
    bool complete() override {
        if (pixels_.size() != row_samples_ * static_cast<std::size_t>(info_.height)) {
            error_ = "only " + std::to_string(pixels_.size() / row_samples_) + " of " + std::to_string(info_.height) +
                     " rows were written";
            return false;
        }
        WebPMemoryWriter encoded;
        WebPMemoryWriterInit(&encoded);
        const bool ok = encode(&encoded) && write_muxed(encoded);
        WebPMemoryWriterClear(&encoded);
        return ok;
    }

private:
    bool encode(WebPMemoryWriter *out) {
        WebPConfig config;
        if (!WebPConfigInit(&config)) return fail("WebP encoder version mismatch");
        config.thread_level = 1;  // libwebp's own second thread where it has one
        if (options_.lossless) {
            config.lossless = 1;
            config.exact = 1;  // colours under transparent pixels kept too
        } else {
            config.quality = static_cast<float>(options_.quality);
        }
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) return fail("WebP encoder version mismatch");
        picture.width = info_.width;
        picture.height = info_.height;
        // Lossless coding works from ARGB; with use_argb at 0 the import converts to YUV for the
        // lossy coder.
        picture.use_argb = config.lossless;
        const int stride = static_cast<int>(row_samples_);
        const int imported = info_.channels == 4 ? WebPPictureImportRGBA(&picture, pixels_.data(), stride)
                                                 : WebPPictureImportRGB(&picture, pixels_.data(), stride);
        // The import copies into the picture, so the gathered rows can be freed before encoding
        // starts.
        std::vector<uint8_t>().swap(pixels_);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = out;
        const bool ok = imported && WebPEncode(&config, &picture);
        // Read before WebPPictureFree. A failed import gets no encoder code and is reported as out
        // of memory.
        const WebPEncodingError code = picture.error_code;
        WebPPictureFree(&picture);
        return ok || fail(imported ? encoding_error(code) : "out of memory");
    }

    // The image with its ICC, EXIF and XMP chunks, to the file.
    bool write_muxed(const WebPMemoryWriter &encoded) {
        const Metadata &meta = info_.metadata;
        // Without metadata the encoded bitstream is written as it is, with no muxing.
        if (meta.icc_profile.empty() && meta.exif.empty() && meta.xmp.empty()) return put(encoded.mem, encoded.size);
        WebPMux *mux = WebPMuxNew();
        if (!mux) return fail("out of memory");
        const WebPData image{encoded.mem, encoded.size};
        // copy_data 0: the mux refers to encoded and to info_'s metadata, both of which outlive
        // WebPMuxAssemble.
        bool ok = WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
        // Empty chunks are skipped, and after the first failure no further chunk is tried.
        const auto add = [&](const char *fourcc, const void *bytes, std::size_t size) {
            const WebPData data{static_cast<const uint8_t *>(bytes), size};
            if (size > 0 && ok) ok = WebPMuxSetChunk(mux, fourcc, &data, 0) == WEBP_MUX_OK;
        };
        add("ICCP", meta.icc_profile.data(), meta.icc_profile.size());
        add("EXIF", meta.exif.data(), meta.exif.size());
        add("XMP ", meta.xmp.data(), meta.xmp.size());
        WebPData assembled{nullptr, 0};
        ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
        WebPMuxDelete(mux);
        // Any mux failure gives this one message; assembled is freed on both paths.
        ok = ok ? put(assembled.bytes, assembled.size) : fail("WebP metadata could not be added");
        WebPDataClear(&assembled);
        return ok;
    }

    bool put(const uint8_t *bytes, std::size_t size) {
        return std::fwrite(bytes, 1, size, file_) == size || fail("cannot write");
    }

    // Returns false so that callers can write `ok || fail(...)`; errno and file_ go to
    // encoder_failure.
    bool fail(const char *message) {
        error_ = encoder_failure(file_, errno, message);
        return false;
    }

    std::FILE *file_ = nullptr;
    RasterInfo info_;
    EncodeOptions options_;
    // The gathered 8-bit samples, emptied once encode() has imported them.
    std::vector<uint8_t> pixels_;
};

}  // namespace

// Everything, decoding included, happens inside WebpReader::open, so a damaged file fails here.
Result<std::unique_ptr<RasterReader>> open_webp_reader(std::FILE *file, const ReadLimits &limits) {
    return open_codec<WebpReader, RasterReader>(Status::Code::Input, file, limits);
}

Result<std::unique_ptr<RasterWriter>> open_webp_writer(std::FILE *file, const RasterInfo &info,
                                                       const EncodeOptions &options) {
    return open_codec<WebpWriter, RasterWriter>(Status::Code::Output, file, info, options);
}

}  // namespace qova::codecs
