// The operators' planes: three bands of signed 32-bit samples, and buffers
// that hold them with the row tables a host descriptor hands out.
#ifndef QOVA_PIPELINE_PLANES_H
#define QOVA_PIPELINE_PLANES_H

#include "detail/page_offset.h"
#include "zenk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qova {

// A band of three planes, each `rows` x `width` samples stored row after row.
struct PlaneRows {
    int32_t *plane[3] = {nullptr, nullptr, nullptr};
    int rows = 0;
    int32_t width = 0;

    int32_t *row(int p, int r) const {
        return plane[p] + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    }
};

// Owns three planes and the row tables handed to a descriptor; grows, and
// keeps what it grew to for the next band.
class PlaneBuffer {
public:
    // Where an operator's output planes start within pages: half a page from
    // its input's, which start at 0. The operator reads each input row as it
    // writes the output row; at 208 or 1024 bytes apart, the hue operator's
    // lookups took half as long again (page_offset.h).
    static constexpr std::size_t kOutputPageOffset = 2048;

    // Plane p starts page_offset + 512 p bytes into a page (page_offset.h).
    explicit PlaneBuffer(std::size_t page_offset = 0)
        : storage_{pipeline::OffsetBuffer<int32_t>(page_offset), pipeline::OffsetBuffer<int32_t>(page_offset + 512),
                   pipeline::OffsetBuffer<int32_t>(page_offset + 1024)} {}
    PlaneRows resize(int rows, int32_t width);
    // Plane p's rows lent from `other` (of the same size), or this buffer's
    // own again if null. Operators skip copying a row onto itself, so an
    // output plane lent from the input costs the operator that passes it
    // through nothing.
    void lend(int p, const PlaneBuffer *other);
    void attach(ImageDescriptor &d);
    const PlaneRows &rows() const { return view_; }

private:
    pipeline::OffsetBuffer<int32_t> storage_[3];
    std::vector<int32_t *> tables_[3];
    PlaneRows view_;
};

}  // namespace qova

#endif
