/*
 * Converts an 8-bit image with few distinct colours to a palette image in two passes over the
 * source. ColourCensus::take reads every band and records each distinct colour in a small
 * open-addressed hash table, stopping early once the table is full. When every colour fits,
 * through_colours sends the colours themselves through the steps as one row, makes the results the
 * palette, and reopens the source. write_through_colours then maps each pixel to its colour's
 * index. The census must be complete before index_of is called: a colour it never saw is treated
 * as a read error.
 */
#include "few_colours.h"

#include "apply.h"

#include <algorithm>
#include <chrono>

namespace qova::pipeline {

namespace {

constexpr std::size_t kSlots = 1024;  // four times the colours it may hold

// Multiplicative hash keeping the top 10 bits of the 32-bit product, so slots fall in 0..1023,
// matching kSlots.
uint32_t slot_of(uint32_t key) { return (key * 0x9E3779B1u) >> 22; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool few_colours_possible(const codecs::RasterInfo &input) { return input.bit_depth == 8 && input.channels != 2; }

// Byte k of the key holds channel k's low byte; RGB (10, 20, 30) gives 0x1E140A.
uint32_t ColourCensus::key_of(const uint16_t *pixel) const {
    uint32_t key = 0;
    for (int k = 0; k < channels_; ++k) key |= static_cast<uint32_t>(pixel[k] & 0xFF) << (8 * k);
    return key;
}

// Linear probing from the hashed slot; slot value -1 marks empty. Returns the colour's index in
// keys_, or -1 when it is new and kMaxColours are already held. The loop ends at an empty slot
// because the table is never filled past kMaxColours keys.
int ColourCensus::find_or_add(uint32_t key) {
    for (uint32_t s = slot_of(key);; s = (s + 1) % kSlots) {
        const int16_t index = slots_[s];
        if (index < 0) {
            if (keys_.size() == kMaxColours) return -1;
            slots_[s] = static_cast<int16_t>(keys_.size());
            keys_.push_back(key);
            return slots_[s];
        }
        if (keys_[static_cast<std::size_t>(index)] == key) return index;
    }
}

// Same probe as find_or_add without inserting; -1 means the colour was never counted.
int ColourCensus::index_of(const uint16_t *pixel) const {
    const uint32_t key = key_of(pixel);
    for (uint32_t s = slot_of(key);; s = (s + 1) % kSlots) {
        const int16_t index = slots_[s];
        if (index < 0 || keys_[static_cast<std::size_t>(index)] == key) return index;
    }
}

// Resets all state first, so a census can be taken again. Too many colours is not an error: it
// returns an ok Status with fits_ left false. fits_ becomes true only after every row has been
// read.
Status ColourCensus::take(codecs::RasterReader &reader, int band_rows, const RowProgress &rows_done) {
    const codecs::RasterInfo &info = reader.info();
    channels_ = info.channels;
    keys_.clear();
    slots_.assign(kSlots, -1);
    fits_ = false;
    const int band = band_rows_for(info.width, band_rows);
    const std::size_t row_samples = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(channels_);
    std::vector<uint16_t> rows(static_cast<std::size_t>(band) * row_samples);
    for (int32_t y = 0; y < info.height; y += band) {
        const int n = std::min(band, info.height - y);
        if (Status done = reader.read_rows(n, rows.data()); !done.ok()) return done;
        uint32_t last = 0;
        bool have_last = false;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * row_samples;
             i += static_cast<std::size_t>(channels_)) {
            const uint32_t key = key_of(&rows[i]);
            // Skips the hash lookup for a pixel equal to the one before it. The run is restarted
            // at each band.
            if (have_last && key == last) continue;  // runs of one colour are common
            if (find_or_add(key) < 0) return Status();
            last = key;
            have_last = true;
        }
        if (rows_done) rows_done(y + n, info.height);
    }
    fits_ = true;
    return Status();
}

// Colours in order of first appearance, so sample group i is palette index i.
std::vector<uint16_t> ColourCensus::row() const {
    std::vector<uint16_t> samples;
    for (const uint32_t key : keys_)
        for (int k = 0; k < channels_; ++k) samples.push_back(static_cast<uint16_t>((key >> (8 * k)) & 0xFF));
    return samples;
}

// Grey is copied to all three channels, and alpha is 255 without an alpha channel; grey 128 packs
// as 0x808080FF.
std::vector<uint32_t> packed_colours(const codecs::RasterInfo &input, const std::vector<uint16_t> &results) {
    const std::size_t channels = static_cast<std::size_t>(input.channels), count = results.size() / channels;
    std::vector<uint32_t> colours(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint16_t *c = &results[i * channels];
        const uint32_t r = c[0], g = channels >= 3 ? c[1] : c[0], b = channels >= 3 ? c[2] : c[0];
        const uint32_t a = channels == 4 ? c[3] : 255;
        colours[i] = r << 24 | g << 16 | b << 8 | a;
    }
    return colours;
}

// Output rows have one sample per pixel, the palette index, so out is band × width rather than
// band × width × channels.
Status write_through_colours(codecs::RasterReader &reader, const ColourCensus &census, codecs::RasterWriter &writer,
                             int band_rows, const RowProgress &rows_done) {
    const codecs::RasterInfo &info = reader.info();
    const std::size_t channels = static_cast<std::size_t>(info.channels), width = static_cast<std::size_t>(info.width);
    const int band = band_rows_for(info.width, band_rows);
    std::vector<uint16_t> in(static_cast<std::size_t>(band) * width * channels),
        out(static_cast<std::size_t>(band) * width);
    for (int32_t y = 0; y < info.height; y += band) {
        const int n = std::min(band, info.height - y);
        if (Status done = reader.read_rows(n, in.data()); !done.ok()) return done;
        for (std::size_t p = 0; p < static_cast<std::size_t>(n) * width; ++p) {
            const int index = census.index_of(&in[p * channels]);
            if (index < 0) return Status::input("the input changed while it was read");  // between the readings
            out[p] = static_cast<uint16_t>(index);
        }
        if (Status done = writer.write_rows(n, out.data()); !done.ok()) return done;
        if (rows_done) rows_done(y + n, info.height);
    }
    return Status();
}

// The returned Status alone does not show the palette was written. On an ok return, *done is set
// only after the file is finished; when the colours do not fit it stays untouched and reader holds
// a fresh reader for another route.
Status through_colours(const FewColours &few, std::unique_ptr<codecs::RasterReader> &reader, RunReport *report,
                       bool *done) {
    ColourCensus census;
    const RowProgress &rows_done = few.rows_done;
    // The census is reported as the first half of the progress, and the second pass as the second
    // half.
    const auto first_pass = [&](int64_t rows, int64_t total) {
        if (rows_done) rows_done(rows, 2 * total);
    };
    const auto census_started = std::chrono::steady_clock::now();
    if (Status taken = census.take(*reader, few.band_rows, first_pass); !taken.ok()) return taken;
    report->timing.read += seconds_since(census_started);
    // The census pass used up the reader, so the source is opened again for the second pass. This
    // happens even when the colours do not fit.
    reader.reset();
    Result<std::unique_ptr<codecs::RasterReader>> again = few.source.open();
    if (!again.ok()) return again.status();
    reader = std::move(again).value();
    if (!census.fits()) return Status();

    // The colours through the steps, as one row.
    const codecs::RasterInfo &info = reader->info();
    std::vector<uint16_t> colours = census.row();
    const auto operate_started = std::chrono::steady_clock::now();
    const Pixels row =
        Pixels::words(colours.data(), static_cast<int32_t>(census.size()), 1, info.channels, info.bit_depth);
    Context context;
    if (!few.steps.empty()) {
        // Steps run in place on the colour row, so the step results become the palette.
        if (Status applied = context.apply(few.steps, row, row); !applied.ok()) return applied;
    }
    report->timing.operate += seconds_since(operate_started);
    codecs::RasterInfo layout = info;
    layout.metadata = few.out_info.metadata;
    layout.palette = packed_colours(info, colours);

    const auto write_started = std::chrono::steady_clock::now();
    const Result<std::unique_ptr<codecs::RasterWriter>> opened =
        codecs::open_writer(few.to.format, few.to.file, layout, few.to.encode);
    if (!opened.ok()) return opened.status().about("cannot encode " + few.to.name);
    codecs::RasterWriter &writer = *opened.value();
    const auto second_pass = [&](int64_t rows, int64_t total) {
        if (rows_done) rows_done(total + rows, 2 * total);
    };
    if (Status written = write_through_colours(*reader, census, writer, few.band_rows, second_pass); !written.ok())
        return written.code() == Status::Code::Output ? written.about(few.to.name) : written;
    if (Status finished = writer.finish(); !finished.ok()) return finished.about(few.to.name);
    report->timing.write += seconds_since(write_started);
    report->warnings.insert(report->warnings.end(), writer.warnings().begin(), writer.warnings().end());
    *done = true;
    return Status();
}

}  // namespace qova::pipeline
