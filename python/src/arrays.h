// Numpy arrays as the in-memory call sees them: any strides, negative ones
// included, uint8 or uint16, one to four channels, one image or a batch.
// The work goes band by band, each band a view of the caller's own samples.
#ifndef QOVA_PYTHON_ARRAYS_H
#define QOVA_PYTHON_ARRAYS_H

#include "pipeline/apply.h"
#include "status/status.h"

#include <cstdint>
#include <functional>

namespace qova::python {

// Where an array's samples lie: image n, row y, column x, channel c at
// data + n strides[0] + y strides[1] + x strides[2] + c strides[3] (bytes).
struct ArrayView {
    char *data = nullptr;
    int64_t images = 1, height = 0, width = 0, channels = 1;
    int64_t strides[4] = {0, 0, 0, 0};
    int depth = 8;  // 8: uint8, 16: uint16

    bool empty() const { return images == 0 || height == 0 || width == 0; }
    // Rows first..first+count-1 of image n.
    Pixels band(int64_t image, int32_t first, int32_t count) const;
};

// Rows per band: a band's samples, planes and results stay within the
// processor's second-level cache for images up to a few thousand pixels wide.
inline constexpr int32_t kBandRows = 16;

// Runs `work` over every band of `in` on `threads` threads (the caller's
// among them), each thread with its own Context; the calling thread keeps
// its Context from call to call. `keep_going`, asked on the calling thread
// about every million samples, stops the run with "interrupted" when false.
// The first failure.
using BandWork = std::function<Status(Context &context, int64_t image, int32_t first, int32_t rows)>;
Status for_each_band(const ArrayView &in, unsigned threads, const BandWork &work,
                     const std::function<bool()> &keep_going);

}  // namespace qova::python

#endif
