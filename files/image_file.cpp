/*
 * Opens an image from a path or from bytes in memory, and notes its EXIF orientation. When asked
 * to orient, it reports the upright size and resets the EXIF orientation to normal. read_into must
 * follow open. It decodes in bands, either writing 8-bit upright rows straight into the caller's
 * buffer, or decoding to 16-bit words and placing each pixel where Turn maps it.
 */
#include "image_file.h"

#include "codecs/formats.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qova::files {

namespace {

// Where the stored pixel (x, y) of a width x height image goes when turned
// upright by EXIF orientation `turn`: 2 mirrored, 3 half a turn, 4 flipped,
// 5 transposed, 6 a quarter turn clockwise, 7 transversed, 8 a quarter turn
// anticlockwise.
struct Turn {
    int orientation;
    int32_t width, height;  // as stored

    // For example, orientation 6 with a stored image 4 wide and 3 high gives an output 3 wide.
    // Pixel (0, 0) goes to (3 − 1 − 0, 0) = (2, 0), so the top-left corner ends up top-right.
    std::pair<int32_t, int32_t> to(int32_t x, int32_t y) const {
        switch (orientation) {
        case 2: return {width - 1 - x, y};
        case 3: return {width - 1 - x, height - 1 - y};
        case 4: return {x, height - 1 - y};
        case 5: return {y, x};
        case 6: return {height - 1 - y, x};
        case 7: return {height - 1 - y, width - 1 - x};
        case 8: return {y, width - 1 - x};
        default: return {x, y};
        }
    }
};

template <class T>
void place_row(const uint16_t *in, int32_t y, const Turn &turn, int channels, char *out, std::ptrdiff_t row_bytes) {
    const auto pixel_bytes = static_cast<std::ptrdiff_t>(channels) * static_cast<std::ptrdiff_t>(sizeof(T));
    // read_into sends 8-bit upright rows through read_rows8 before reaching here, so a whole-row
    // copy of words only happens for 16-bit samples.
    if (turn.orientation <= 1) {  // 16-bit only: 8-bit rows upright come from the decoder as bytes
        const auto samples = static_cast<std::size_t>(turn.width) * static_cast<std::size_t>(channels);
        std::memcpy(out + y * row_bytes, in, samples * sizeof(T));
        return;
    }
    for (int32_t x = 0; x < turn.width; ++x) {
        const auto [tx, ty] = turn.to(x, y);
        // ty picks the output row and tx the column, which is why row_bytes must describe the
        // upright image, not the stored one.
        T *to = reinterpret_cast<T *>(out + ty * row_bytes + tx * pixel_bytes);
        for (int c = 0; c < channels; ++c) to[c] = static_cast<T>(in[c]);
        in += channels;
    }
}

}  // namespace

Result<std::unique_ptr<ImageReading>> ImageReading::open(const std::filesystem::path &path, const std::string *bytes,
                                                         const codecs::ReadLimits &limits, bool orient) {
    std::unique_ptr<ImageReading> reading(new ImageReading());
    // Bytes, when given, win over the path.
    Result<FilePointer> file = bytes ? open_bytes(*bytes) : open_input(path);
    if (!file.ok()) return file.status();
    reading->file_ = std::move(file).value();
    Result<std::unique_ptr<codecs::RasterReader>> reader = codecs::open_reader(reading->file_.get(), limits);
    if (!reader.ok()) return reader.status();
    reading->reader_ = std::move(reader).value();
    codecs::RasterInfo info = reading->reader_->info();
    const int orientation = codecs::exif_orientation(info.metadata.exif);
    // Any EXIF orientation outside 1..8 is treated as 1, upright.
    reading->orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // turn_ is set only when orientation is wanted. Otherwise orientation_ still records the EXIF
    // value, but pixels stay as stored. Orientations 5 to 8 swap the reported width and height.
    if (orient && reading->orientation_ > 1) {
        reading->turn_ = reading->orientation_;
        if (reading->turn_ >= 5) std::swap(info.width, info.height);
        codecs::set_exif_orientation_normal(info.metadata.exif);
    }
    info.palette.clear();
    reading->info_ = std::move(info);
    return reading;
}

Status ImageReading::read_into(void *out, std::ptrdiff_t row_bytes) {
    const codecs::RasterInfo &stored = reader_->info();
    // Built from the stored dimensions, not the possibly swapped info_, because Turn maps stored
    // coordinates.
    const Turn turn{turn_, stored.width, stored.height};
    const int channels = stored.channels;
    const auto samples = static_cast<std::size_t>(stored.width) * static_cast<std::size_t>(channels);
    // A band at a time, of at most 256 KiB of words: it stays in the cache
    // between the decoder writing it and its samples being placed.
    const int band =
        std::max(1, std::min<int>(64, static_cast<int>((std::size_t{128} << 10) / std::max<std::size_t>(samples, 1))));
    std::vector<uint16_t> words(samples * static_cast<std::size_t>(band));
    char *to = static_cast<char *>(out);
    if (stored.bit_depth == 8 && turn_ <= 1) {  // bytes straight from the decoder
        for (int32_t first = 0; first < stored.height; first += band) {
            // The last band takes what remains: a height of 100 in bands of 43 reads 43, 43, then
            // 14.
            const int rows = std::min<int32_t>(band, stored.height - first);
            // The decoder writes each band directly at its place in the output at row_bytes apart,
            // so words goes unused on this path.
            if (Status read = reader_->read_rows8(rows, reinterpret_cast<uint8_t *>(to + first * row_bytes), row_bytes);
                !read.ok())
                return read;
        }
        return Status();
    }
    for (int32_t first = 0; first < stored.height; first += band) {
        const int rows = std::min<int32_t>(band, stored.height - first);
        // Fills rows × samples words, one row after another, and each row is then placed into the
        // output.
        if (Status read = reader_->read_rows(rows, words.data()); !read.ok()) return read;
        for (int r = 0; r < rows; ++r) {
            const uint16_t *row = words.data() + static_cast<std::size_t>(r) * samples;
            if (stored.bit_depth == 16)
                place_row<uint16_t>(row, first + r, turn, channels, to, row_bytes);
            else
                place_row<uint8_t>(row, first + r, turn, channels, to, row_bytes);
        }
    }
    return Status();
}

}  // namespace qova::files
