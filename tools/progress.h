// A progress bar on standard error for work that takes over a second; silent
// when standard error is not a terminal. One image shows its rows; a batch
// shows the images done, advanced by the rows of those in flight, and the
// rows of the image that reported last.
#ifndef QOVA_TOOLS_PROGRESS_H
#define QOVA_TOOLS_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qova::tool {

class Progress {
public:
    // `images` to make, by at most `slots` workers at once: drawn on `to` from
    // `after` on, if `to` is a terminal (or `always`).
    Progress(std::size_t images, std::size_t slots, std::FILE *to = stderr,
             std::chrono::milliseconds after = std::chrono::seconds(1), bool always = false);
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

    std::mutex mutex_;
    const std::size_t images_;
    std::size_t images_done_ = 0;
    std::vector<double> in_flight_;           // by slot: the share of its image read
    int64_t rows_done_ = 0, rows_total_ = 0;  // the last report, for one image
    std::FILE *to_;
    const bool enabled_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point next_draw_;
    bool drawn_ = false;
};

// One line on standard error, "qova: " included by the caller: through the
// progress bar showing, if one is, so that the line never runs into it.
void say(const std::string &line);

}  // namespace qova::tool

#endif
