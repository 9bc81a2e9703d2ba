// An image held in memory, read as a codec's reader reads a file: rows in
// order, failing at a given row if asked.
#ifndef QOVA_TESTS_SUPPORT_MEMORY_READER_H
#define QOVA_TESTS_SUPPORT_MEMORY_READER_H

#include "codecs/raster.h"

#include <algorithm>
#include <string>
#include <vector>

class MemoryReader final : public qova::codecs::RasterReader {
public:
    MemoryReader(const qova::codecs::RasterInfo &info, std::vector<uint16_t> samples, int32_t fail_at = -1)
        : samples_(std::move(samples)), fail_at_(fail_at) {
        info_ = info;
    }
    bool decode_rows(int rows, uint16_t *out) override {
        if (fail_at_ >= 0 && next_ + rows > fail_at_) {
            error_ = "damaged at row " + std::to_string(fail_at_);
            return false;
        }
        const std::size_t row = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.channels);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(next_)),
                    row * static_cast<std::size_t>(rows), out);
        next_ += rows;
        return true;
    }
    int32_t rows_read() const { return next_; }

private:
    std::vector<uint16_t> samples_;
    int32_t next_ = 0, fail_at_;
};

#endif
