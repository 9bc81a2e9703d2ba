/*
 * Draws a one-line text progress bar. Workers report row progress per slot and finished images,
 * and each update redraws at most once per 100 ms unless forced. The free say() prints through the
 * one bar registered in g_showing: the bar is cleared, the line printed, and the bar redrawn. With
 * no bar registered, say() writes to std::cerr. An optional ticker thread keeps the encoding time
 * moving when no rows arrive, and the destructor unregisters the bar and clears it.
 */
#include "progress.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <iostream>

namespace qova::tool {

namespace {
constexpr int kWidth = 30;
constexpr int kLine = 100;  // what clearing blanks: the longest bar and more

std::atomic<Progress *> g_showing{nullptr};  // the bar that say() goes through
std::mutex g_say_lock;                       // lines said while no bar shows
}  // namespace

// Images and slots are floored at 1, so draw never divides by zero and slot 0 always exists; the
// first draw is held back until `after` has passed since start_.
Progress::Progress(std::size_t images, std::size_t slots, std::FILE *to, std::chrono::milliseconds after, bool always,
                   bool ticking)
    : images_(std::max<std::size_t>(images, 1)),
      in_flight_(std::max<std::size_t>(slots, 1), 0.0),
      to_(to),
      enabled_(always || isatty(fileno(to)) == 1),
      next_draw_(start_ + after) {
    // A newly enabled bar replaces whatever bar was registered before.
    if (enabled_) g_showing.store(this);
    if (enabled_ && ticking) ticker_ = std::thread([this] { tick(); });
}

void Progress::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate form returns true once stopping_ is set; until then each 100 ms timeout
    // redraws, but only after some rows have been reported.
    while (!stop_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; }))
        if (rows_total_ > 0) draw();
}

Progress::~Progress() {
    if (ticker_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        ticker_.join();
    }
    {
        // Holding g_say_lock means no say() sits between loading g_showing and calling this bar;
        // the compare-exchange clears the pointer only if it is still this bar, leaving a newer
        // one registered.
        const std::lock_guard<std::mutex> guard(g_say_lock);  // no line is being said through it
        Progress *self = this;
        g_showing.compare_exchange_strong(self, nullptr);
    }
    finish();
}

void Progress::say(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was_drawn = drawn_;
    clear();
    std::fprintf(to_, "%s\n", line.c_str());
    // The redraw is forced so the bar reappears at once under the printed line, despite the 100 ms
    // throttle.
    if (was_drawn) draw(true);
    std::fflush(to_);
}

void say(const std::string &line) {
    const std::lock_guard<std::mutex> guard(g_say_lock);
    if (Progress *bar = g_showing.load()) {
        bar->say(line);
        return;
    }
    std::cerr << line << "\n";
}

void Progress::rows(std::size_t slot, int64_t done, int64_t total) {
    // Both checks happen before locking, so disabled bars and out-of-range slots cost nothing.
    if (!enabled_ || slot >= in_flight_.size()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_[slot] = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    const bool complete_before = rows_total_ > 0 && rows_done_ >= rows_total_;
    // Marks the moment rows first become complete, the start of the "encoding" timer; rows_done_
    // and rows_total_ hold the latest report from any slot, not a sum.
    if (total > 0 && done >= total && !complete_before) rows_read_at_ = std::chrono::steady_clock::now();
    rows_done_ = done;
    rows_total_ = total;
    draw();
}

void Progress::image_done(std::size_t slot) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The slot's fraction is reset so the finished image is counted once, through images_done_.
    if (slot < in_flight_.size()) in_flight_[slot] = 0;
    ++images_done_;
    draw();
}

void Progress::draw(bool now_anyway) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_draw_ && !now_anyway) return;
    next_draw_ = now + std::chrono::milliseconds(100);
    // Example: with 4 images, 1 done and slots at 0.5 and 0.25, share is 1.75/4 = 0.4375, giving
    // 13 of 30 marks and 43%.
    double share = static_cast<double>(images_done_);
    std::size_t busy = 0;
    for (const double s : in_flight_) {
        share += s;
        busy += s > 0;
    }
    share = std::min(share / static_cast<double>(images_), 1.0);
    const int filled = static_cast<int>(share * kWidth);
    char tail[96];
    if (images_ == 1 && rows_total_ > 0 && rows_done_ >= rows_total_) {
        const double encoding = std::chrono::duration<double>(now - rows_read_at_).count();
        std::snprintf(tail, sizeof tail, "%lld/%lld rows, encoding %.1f s", static_cast<long long>(rows_done_),
                      static_cast<long long>(rows_total_), encoding);
    } else if (images_ == 1) {
        std::snprintf(tail, sizeof tail, "%lld/%lld rows", static_cast<long long>(rows_done_),
                      static_cast<long long>(rows_total_));
    } else {
        std::snprintf(tail, sizeof tail, "%zu/%zu images, %zu in progress (%lld/%lld rows)", images_done_, images_,
                      busy, static_cast<long long>(rows_done_), static_cast<long long>(rows_total_));
    }
    // The precision picks `filled` marks from a 30-mark string, the width pads the rest with
    // spaces, and the leading \r overwrites the previous bar.
    std::fprintf(to_, "\r[%.*s%*s] %3d%% %s", filled, "##############################", kWidth - filled, "",
                 static_cast<int>(share * 100), tail);
    std::fflush(to_);
    drawn_ = true;
}

void Progress::clear() {
    if (!drawn_) return;
    // kLine spaces cover the longest bar drawn; the second \r leaves the cursor at line start for
    // the next text.
    std::fprintf(to_, "\r%*s\r", kLine, "");
    std::fflush(to_);
    drawn_ = false;
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    clear();
}

}  // namespace qova::tool
