// Working buffers that start at a chosen place within 4 KiB pages.
// Processors first compare the low 12 bits of a load's address with those
// of the stores still in flight, and a loop that reads one buffer while it
// writes another at a nearby place within pages can wait on stores it does
// not depend on: such buffers are placed apart.
#ifndef QOVA_PIPELINE_DETAIL_PAGE_OFFSET_H
#define QOVA_PIPELINE_DETAIL_PAGE_OFFSET_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qova::pipeline {

template <class T>
class OffsetBuffer {
public:
    static constexpr std::size_t kPage = 4096;
    static_assert(kPage % sizeof(T) == 0, "elements tile a page");

    explicit OffsetBuffer(std::size_t offset) : offset_(offset % kPage / sizeof(T) * sizeof(T)) {}
    OffsetBuffer(const OffsetBuffer &) = delete;
    OffsetBuffer &operator=(const OffsetBuffer &) = delete;

    // Room for n elements; what was there is not kept.
    void resize(std::size_t n) {
        if (storage_.size() < n + kPage / sizeof(T)) storage_.resize(n + kPage / sizeof(T));
        const std::size_t at = reinterpret_cast<std::uintptr_t>(storage_.data()) % kPage;
        data_ = storage_.data() + (offset_ + kPage - at) % kPage / sizeof(T);
        size_ = n;
    }
    T *data() { return data_; }
    const T *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t offset_;
    std::vector<T> storage_;
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qova::pipeline

#endif
