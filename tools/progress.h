// A progress bar on standard error for work that takes over a second; silent
// when standard error is not a terminal. One image shows its rows, then, once
// all are read, how long its encoding has taken so far (HEIC and AVIF encode
// the whole image at the end, for seconds); a batch shows the images done,
// advanced by the rows of those in flight, and the rows of the image that
// reported last. While it shows, the bar is drawn again every tenth of a
// second, so that a long encode is seen to go on.
#ifndef QOVA_TOOLS_PROGRESS_H
#define QOVA_TOOLS_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qova::tool {

class Progress {
public:
    // `images` to make, by at most `slots` workers at once: drawn on `to` from
    // `after` on, if `to` is a terminal (or `always`), and again every tenth
    // of a second if `ticking`.
    Progress(std::size_t images, std::size_t slots, std::FILE *to = stderr,
             std::chrono::milliseconds after = std::chrono::seconds(1), bool always = false, bool ticking = true);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // The image in worker `slot` has read `done` of its `total` rows.
    void rows(std::size_t slot, int64_t done, int64_t total);
    void image_done(std::size_t slot);
    void finish();
    // Prints `line` and a newline on its own line: the bar is cleared first
    // and drawn again after.
    void say(const std::string &line);

private:
    void draw(bool now = false);
    void clear();
    void tick();

    std::mutex mutex_;
    const std::size_t images_;
    std::size_t images_done_ = 0;
    std::vector<double> in_flight_;           // by slot: the share of its image read
    int64_t rows_done_ = 0, rows_total_ = 0;  // the last report, for one image
    std::FILE *to_;
    const bool enabled_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point next_draw_;
    std::chrono::steady_clock::time_point rows_read_at_;  // when the one image's last row was read
    bool drawn_ = false;
    bool stopping_ = false;
    std::condition_variable stop_;
    std::thread ticker_;  // draws again while nothing reports
};

// One line on standard error, "qova: " included by the caller: through the
// progress bar showing, if one is, so that the line never runs into it.
void say(const std::string &line);

}  // namespace qova::tool

#endif
