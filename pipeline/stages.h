// One image through three stages, as bands of rows:
//   decode:  the reader's rows, band after band, into a bounded queue;
//   operate: threads that take bands in turn and run each through the
//            in-memory call (and whatever else the work does on any thread,
//            such as a writer's band encoding);
//   write:   a write-behind thread that takes the finished bands in image
//            order.
// At most 2 x threads + 1 bands are in flight, so an image is never held
// whole. On one thread the three run in turn on the caller's thread. A
// failure anywhere stops every stage at its next band.
#ifndef QOVA_PIPELINE_STAGES_H
#define QOVA_PIPELINE_STAGES_H

#include "apply.h"
#include "codecs/raster.h"
#include "status/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qova::pipeline {

// A band of rows between the stages.
struct Band {
    int32_t index = 0;
    int32_t first_row = 0;
    int rows = 0;
    std::vector<uint16_t> samples;                 // as decoded, in the reader's layout
    std::unique_ptr<codecs::EncodedBand> encoded;  // what the operate stage made of it, for the write stage
    double applied = 0;                            // seconds of the operate stage in the in-memory call
};

// What an operate thread keeps from band to band.
struct OperateThread {
    unsigned number = 0;  // 0 .. threads - 1
    Context context;
    std::vector<uint16_t> scratch;
};

// What is done to each band on the operate and write stages.
class BandWork {
public:
    virtual ~BandWork() = default;
    // Before the first band: how many operate threads there will be.
    virtual void start(unsigned threads) { static_cast<void>(threads); }
    // On any operate thread, several at once, each with its own OperateThread.
    virtual Status operate(OperateThread &thread, Band &band) = 0;
    // On the write stage, one band at a time, in image order.
    virtual Status write(Band &band) = 0;
};

// Called with the rows decoded so far and the rows there are.
using RowProgress = std::function<void(int64_t done, int64_t total)>;

struct StageSettings {
    int band_rows = 64;
    unsigned threads = 1;
    RowProgress progress;  // called by the decode stage
};

// Seconds each stage was busy, summed over its threads.
struct StageTiming {
    double decode = 0, operate = 0, write = 0;
};

// Runs every row of `reader` through `work`. The first failure: the
// reader's, or the work's.
Status run_stages(codecs::RasterReader &reader, BandWork &work, const StageSettings &settings, StageTiming *timing);

// Rows per band: at most `preferred`, fewer for very wide images so that a
// band stays within a few megabytes; at least 1.
int band_rows_for(int32_t width, int preferred);

}  // namespace qova::pipeline

#endif
