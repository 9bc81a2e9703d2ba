/*
 * Cuts an ArrayView into bands of kBandRows rows and runs the work on them across threads. Each
 * thread claims band indices from one atomic counter, so each band is done once. Helpers build
 * their own Context, while the caller reuses a thread-local one. The first failure stops all
 * threads at their next claim.
 */
#include "arrays.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qova::python {

Pixels ArrayView::band(int64_t image, int32_t first, int32_t count) const {
    Pixels p;
    // Strides are signed byte counts, so negative strides move the pointer backwards, following
    // the array's own layout.
    p.data = data + image * strides[0] + first * strides[1];
    p.width = static_cast<int32_t>(width);
    p.rows = count;
    p.channels = static_cast<int>(channels);
    p.depth = depth;
    p.sample_bytes = depth / 8;
    p.row_stride = strides[1];
    p.pixel_stride = strides[2];
    p.sample_stride = strides[3];
    return p;
}

namespace {

// The calling thread's context, kept between calls: a call on a small array
// then costs little more than its pixels.
Context &callers_context() {
    thread_local Context context;
    return context;
}

}  // namespace

Status for_each_band(const ArrayView &in, unsigned threads, const BandWork &work,
                     const std::function<bool()> &keep_going) {
    if (in.empty()) return Status();
    // Ceiling division: a height of 100 gives 7 bands per image, the last of them 4 rows (100 -
    // 96).
    const int64_t per_image = (in.height + kBandRows - 1) / kBandRows, bands = in.images * per_image;
    std::atomic<int64_t> next{0};
    std::mutex lock;
    Status failure;
    const auto failed = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return !failure.ok();
    };
    const auto fail = [&](const Status &status) {
        const std::lock_guard<std::mutex> guard(lock);
        if (failure.ok()) failure = status;
    };
    // A band has width × 16 pixels; for width 4096 that is 65536, so the caller asks at every 16th
    // band index (b % 16 == 15).
    const int64_t ask_every = std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(1, in.width * kBandRows));
    const auto run = [&](Context &context, bool caller) {
        for (int64_t b; (b = next++) < bands && !failed();) {
            if (caller && keep_going && b % ask_every == ask_every - 1 && !keep_going())
                return fail(Status::failure(Status::Code::Interrupted, "interrupted"));
            const int64_t image = b / per_image;
            const auto first = static_cast<int32_t>((b % per_image) * kBandRows);
            const int32_t rows = std::min<int32_t>(kBandRows, static_cast<int32_t>(in.height) - first);
            if (Status done = work(context, image, first, rows); !done.ok()) return fail(done);
        }
    };
    std::vector<std::thread> others;
    // Zero threads count as one, and no more threads start than there are bands: 3 bands with 8
    // threads gives 2 helpers.
    const auto helpers = static_cast<unsigned>(std::min<int64_t>(std::max(threads, 1u), bands)) - 1;
    for (unsigned t = 0; t < helpers; ++t)
        others.emplace_back([&] {
            Context context;
            run(context, false);
        });
    run(callers_context(), true);
    for (std::thread &t : others) t.join();
    return failure;
}

}  // namespace qova::python
