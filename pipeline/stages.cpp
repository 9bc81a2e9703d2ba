/*
 * Moves an image through three stages band by band: decode rows from the reader, operate on them
 * through a BandWork, and write them. With one thread or a single band, run_in_turn does all three
 * for each band on the caller's thread. Otherwise Pipeline decodes on the caller's thread,
 * operates on a pool of threads and writes on one more thread. Bands pass through a ring of slots
 * whose state goes Free, Decoded, Operating, Operated and back to Free under one mutex and
 * condition variable. Bands are decoded and written in index order, and the first failure stops
 * every stage.
 */
#include "stages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qova::pipeline {

namespace {

// Bytes one plane of a band may take, at 4 bytes a sample, when band_rows_for picks a height.
constexpr std::size_t kBandBudgetBytes = 4u << 20;  // per plane of the widest band

// Adds the lifetime of the scope to a counter of seconds.
class Stopwatch {
public:
    explicit Stopwatch(double &total) : total_(total) {}
    ~Stopwatch() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    Stopwatch(const Stopwatch &) = delete;
    Stopwatch &operator=(const Stopwatch &) = delete;

private:
    double &total_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Decodes band `index` into `band`.
Status decode(codecs::RasterReader &reader, int32_t index, int rows_per_band, Band &band) {
    const codecs::RasterInfo &info = reader.info();
    band.index = index;
    band.first_row = index * rows_per_band;
    // The last band takes what is left: height 1000 at 256 rows a band gives band 3 rows 768..999,
    // that is 232 rows.
    band.rows = std::min(rows_per_band, info.height - band.first_row);
    band.samples.resize(static_cast<std::size_t>(band.rows) * static_cast<std::size_t>(info.width) *
                        static_cast<std::size_t>(info.channels));
    // read_rows takes no row index, so bands are decoded strictly in index order, as both runners
    // do.
    return reader.read_rows(band.rows, band.samples.data());
}

// The stages on threads of their own, around a queue of bands.
class Pipeline {
public:
    Pipeline(codecs::RasterReader &reader, BandWork &work, const StageSettings &settings, int rows_per_band)
        : reader_(reader), work_(work), settings_(settings), rows_per_band_(rows_per_band) {
        const int32_t height = reader.info().height;
        // Rounded up: height 1000 at 256 rows a band gives 4 bands.
        bands_ = (height + rows_per_band - 1) / rows_per_band;
        // At least one operate thread, and never more than there are bands.
        threads_ = std::clamp<unsigned>(settings.threads, 1, static_cast<unsigned>(std::max(bands_, 1)));
        // Band i shares slot i mod size with band i minus size, so decoding can run at most that
        // many bands ahead of the writer.
        slots_.resize(2 * static_cast<std::size_t>(threads_) + 1);
        for (Slot &s : slots_) s.band = std::make_unique<Band>();
    }

    Status run(StageTiming *timing) {
        work_.start(threads_);
        std::vector<std::thread> threads;
        // Each operate thread adds only to its own entry, so the times need no lock and are summed
        // after the join.
        std::vector<double> operate_seconds(threads_, 0.0);
        for (unsigned t = 0; t < threads_; ++t)
            threads.emplace_back([this, t, &operate_seconds] { operate_stage(t, operate_seconds[t]); });
        double write_seconds = 0;
        threads.emplace_back([this, &write_seconds] { write_stage(write_seconds); });
        double decode_seconds = 0;
        // The caller's thread is the decoder; it leaves decode_stage once every band is decoded or
        // something has failed.
        decode_stage(decode_seconds);
        for (std::thread &t : threads) t.join();
        if (timing) {
            timing->decode += decode_seconds;
            for (const double s : operate_seconds) timing->operate += s;
            timing->write += write_seconds;
        }
        return failure_;
    }

private:
    enum class State { Free, Decoded, Operating, Operated };
    struct Slot {
        State state = State::Free;
        std::unique_ptr<Band> band;
    };
    Slot &slot(int32_t index) { return slots_[static_cast<std::size_t>(index) % slots_.size()]; }

    // Waits, with the lock held, until `ready` holds or something failed;
    // false on failure.
    template <class Ready>
    bool wait(std::unique_lock<std::mutex> &lock, Ready ready) {
        changed_.wait(lock, [&] { return !failure_.ok() || ready(); });
        return failure_.ok();
    }

    void fail(const Status &status) {
        const std::lock_guard<std::mutex> guard(mutex_);
        // Only the first failure is kept; later ones from stages still winding down are dropped.
        if (failure_.ok()) failure_ = status;
        changed_.notify_all();
    }

    // A band on to its next stage, the other stages woken.
    void hand_on(Slot &s, State next) {
        const std::lock_guard<std::mutex> guard(mutex_);
        s.state = next;
        changed_.notify_all();
    }

    void decode_stage(double &seconds) {
        const int32_t height = reader_.info().height;
        for (int32_t index = 0; index < bands_; ++index) {
            Slot &s = slot(index);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The slot is free only once the band that last used it has been written.
                if (!wait(lock, [&] { return s.state == State::Free; })) return;
            }
            Status decoded;
            {
                const Stopwatch time(seconds);
                decoded = decode(reader_, index, rows_per_band_, *s.band);
                // Progress counts the rows decoded so far against the height: 768 + 232 = 1000 of
                // 1000 after the last band of the example above.
                if (decoded.ok() && settings_.progress) settings_.progress(s.band->first_row + s.band->rows, height);
            }
            if (!decoded.ok()) return fail(decoded);
            hand_on(s, State::Decoded);
        }
    }

    void operate_stage(unsigned number, double &seconds) {
        OperateThread thread;
        thread.number = number;
        for (;;) {
            int32_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Bands are handed out in index order under the lock, each to one thread only; the
                // thread then waits for its own band, not for any decoded band.
                if (next_operate_ >= bands_) return;
                index = next_operate_++;
                if (!wait(lock, [&] { return slot(index).state == State::Decoded; })) return;
                slot(index).state = State::Operating;
            }
            Status done;
            {
                const Stopwatch time(seconds);
                done = work_.operate(thread, *slot(index).band);
            }
            // The thread ends here; the other stages see the failure at their next wait.
            if (!done.ok()) return fail(done);
            hand_on(slot(index), State::Operated);
        }
    }

    void write_stage(double &seconds) {
        for (int32_t index = 0; index < bands_; ++index) {
            Slot &s = slot(index);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Waiting for each index in turn keeps the output in band order, though operate
                // threads finish out of order.
                if (!wait(lock, [&] { return s.state == State::Operated; })) return;
            }
            Status written;
            {
                const Stopwatch time(seconds);
                written = work_.write(*s.band);
            }
            if (!written.ok()) return fail(written);
            hand_on(s, State::Free);
        }
    }

    codecs::RasterReader &reader_;
    BandWork &work_;
    const StageSettings &settings_;
    int rows_per_band_;
    int32_t bands_ = 0;
    unsigned threads_ = 1;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    int32_t next_operate_ = 0;
    Status failure_;
};

// The stages in turn on the caller's thread.
Status run_in_turn(codecs::RasterReader &reader, BandWork &work, const StageSettings &settings, int rows_per_band,
                   StageTiming *timing) {
    const int32_t height = reader.info().height;
    work.start(1);
    OperateThread thread;
    Band band;
    StageTiming t;
    Status status;
    // Stops at the first failing stage; index * rows_per_band < height counts the same bands as
    // the rounded-up count in Pipeline.
    for (int32_t index = 0; status.ok() && index * rows_per_band < height; ++index) {
        {
            const Stopwatch time(t.decode);
            status = decode(reader, index, rows_per_band, band);
            if (status.ok() && settings.progress) settings.progress(band.first_row + band.rows, height);
        }
        if (status.ok()) {
            const Stopwatch time(t.operate);
            status = work.operate(thread, band);
        }
        if (status.ok()) {
            const Stopwatch time(t.write);
            status = work.write(band);
        }
    }
    if (timing) {
        timing->decode += t.decode;
        timing->operate += t.operate;
        timing->write += t.write;
    }
    return status;
}

}  // namespace

int band_rows_for(int32_t width, int preferred) {
    const std::size_t row_bytes = static_cast<std::size_t>(std::max<int32_t>(width, 1)) * sizeof(int32_t);
    // Width 4000 gives 16000-byte rows, so 4194304 / 16000 = 262 rows fit; the clamp keeps this
    // between 1 and `preferred`, so a preferred 64 gives 64, and a width over 1048576 still gives
    // 1 row.
    const std::size_t fit = kBandBudgetBytes / row_bytes;
    return static_cast<int>(std::clamp<std::size_t>(fit, 1, static_cast<std::size_t>(std::max(preferred, 1))));
}

Status run_stages(codecs::RasterReader &reader, BandWork &work, const StageSettings &settings, StageTiming *timing) {
    // A band height of at least 1 keeps the band count's division defined.
    const int rows_per_band = std::max(settings.band_rows, 1);
    // One thread, or an image that fits in one band, runs without the pipeline's threads.
    if (settings.threads <= 1 || reader.info().height <= rows_per_band)
        return run_in_turn(reader, work, settings, rows_per_band, timing);
    return Pipeline(reader, work, settings, rows_per_band).run(timing);
}

}  // namespace qova::pipeline
