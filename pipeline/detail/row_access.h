// A band's rows as packed samples, whatever the caller's strides: read in
// place where a row is packed (and aligned for its samples), else gathered
// into scratch; written in place, or scattered from scratch.
#ifndef QOVA_PIPELINE_DETAIL_ROW_ACCESS_H
#define QOVA_PIPELINE_DETAIL_ROW_ACCESS_H

#include "pipeline/pixels.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace qova::pipeline {

template <class Sample>
bool in_place(const Pixels &p, int32_t r) {
    return p.packed_row() && reinterpret_cast<std::uintptr_t>(p.row(r)) % alignof(Sample) == 0;
}

// Row r's samples, packed: the caller's own or a copy in `scratch`.
template <class Sample>
const Sample *read_row(const Pixels &p, int32_t r, std::vector<Sample> &scratch) {
    if (in_place<Sample>(p, r)) return reinterpret_cast<const Sample *>(p.row(r));
    const std::size_t channels = static_cast<std::size_t>(p.channels);
    scratch.resize(static_cast<std::size_t>(p.width) * channels);
    const char *row = p.row(r);
    for (int32_t x = 0; x < p.width; ++x)
        for (std::size_t c = 0; c < channels; ++c)
            std::memcpy(&scratch[static_cast<std::size_t>(x) * channels + c],
                        row + x * p.pixel_stride + static_cast<std::ptrdiff_t>(c) * p.sample_stride, sizeof(Sample));
    return scratch.data();
}

// Where row r's packed results go: the caller's row, or `scratch` for
// put_row to scatter.
template <class Sample>
Sample *row_target(const Pixels &p, int32_t r, std::vector<Sample> &scratch) {
    if (in_place<Sample>(p, r)) return reinterpret_cast<Sample *>(p.row(r));
    scratch.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.channels));
    return scratch.data();
}

template <class Sample>
void put_row(const Pixels &p, int32_t r, const Sample *packed) {
    char *row = p.row(r);
    if (reinterpret_cast<const char *>(packed) == row) return;
    const std::size_t channels = static_cast<std::size_t>(p.channels);
    for (int32_t x = 0; x < p.width; ++x)
        for (std::size_t c = 0; c < channels; ++c)
            std::memcpy(row + x * p.pixel_stride + static_cast<std::ptrdiff_t>(c) * p.sample_stride,
                        &packed[static_cast<std::size_t>(x) * channels + c], sizeof(Sample));
}

// Row r as packed 16-bit words (8-bit samples widened): for code that
// takes a file's rows.
inline const uint16_t *words_of_row(const Pixels &p, int32_t r, std::vector<uint16_t> &scratch) {
    if (p.sample_bytes == 2) return read_row(p, r, scratch);
    const std::size_t channels = static_cast<std::size_t>(p.channels);
    scratch.resize(static_cast<std::size_t>(p.width) * channels);
    const auto *row = reinterpret_cast<const uint8_t *>(p.row(r));
    for (int32_t x = 0; x < p.width; ++x)
        for (std::size_t c = 0; c < channels; ++c)
            scratch[static_cast<std::size_t>(x) * channels + c] =
                row[x * p.pixel_stride + static_cast<std::ptrdiff_t>(c) * p.sample_stride];
    return scratch.data();
}

// The sample type a with_sample_type call hands its function.
template <class Pointer>
using SampleOf = std::remove_const_t<std::remove_pointer_t<Pointer>>;

// Calls `f` with a null pointer of the band's sample type, to pick a template.
template <class F>
decltype(auto) with_sample_type(const Pixels &p, F &&f) {
    if (p.sample_bytes == 1) return f(static_cast<const uint8_t *>(nullptr));
    return f(static_cast<const uint16_t *>(nullptr));
}

}  // namespace qova::pipeline

#endif
