// The markup of one fragment as the stream cutter saw it while cutting it,
// for the tag parser to build its tree without reading the text again.
// Written and read on the reader thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace vx {

// One piece of a fragment, in document order; offsets count from the
// fragment's "<" (the stream cutter keeps no fragment past kMaxFragment and
// the character after it, so they fit in 32 bits). A start tag is followed by
// its attributes.
struct TMarkupSpan {
    static constexpr std::size_t kMaxFragment = 0xFFFFFF00u;

    enum Kind : std::uint8_t {
        kStartTag,  // at/length: the element's name; flag: it ends with "/>"; valueAt: what the name is (below)
        kAttribute, // at/length: the name; value...: the value inside its quotes; flag: it holds a reference
        kEndTag,
        kText,      // flag: it holds a reference
        kCData,     // the text inside a CDATA section
    };
    // A start tag's valueAt: 0 when its name was not looked at (or is no XML
    // name), kXmlName for an XML name that is not a common one, else the
    // name's common-name index (CompactText::SharedXmlNameIndex) plus kCommonName.
    static constexpr std::uint32_t kXmlName = 1;
    static constexpr std::uint32_t kCommonName = 2;

    Kind kind = kText;
    bool flag = false;
    std::uint32_t at = 0;
    std::uint32_t length = 0;
    std::uint32_t valueAt = 0;
    std::uint32_t valueLength = 0;
};

// The spans of the fragments cut: appended one at a time in the cutter's
// inner loops, so appending is a test and a store.
class TMarkupSpanList {
public:
    TMarkupSpanList() = default;
    // A list moved from is empty and holds no room.
    TMarkupSpanList(TMarkupSpanList&& other) noexcept { swap(other); }
    TMarkupSpanList& operator=(TMarkupSpanList&& other) noexcept
    {
        TMarkupSpanList taken(std::move(other));
        swap(taken);
        return *this;
    }
    void swap(TMarkupSpanList& other) noexcept
    {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    const TMarkupSpan* data() const noexcept { return data_.get(); }
    TMarkupSpan& operator[](std::size_t i) noexcept { return data_[i]; }
    const TMarkupSpan& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::span<const TMarkupSpan> View() const noexcept { return {data_.get(), size_}; }

    [[gnu::always_inline]] void push_back(const TMarkupSpan& span)
    {
        if (size_ == capacity_) [[unlikely]]
            Reallocate(std::max<std::size_t>(64, 2 * capacity_));
        data_[size_++] = span;
    }
    void clear() noexcept { size_ = 0; }
    // Keeps the first `n` (n <= size()).
    void Truncate(std::size_t n) noexcept { size_ = std::min(size_, n); }
    // Drops the first `n` (n <= size()).
    void EraseFront(std::size_t n) noexcept
    {
        if (n == 0)
            return;
        if (size_ > n)
            std::memmove(data_.get(), data_.get() + n, (size_ - n) * sizeof(TMarkupSpan));
        size_ = n < size_ ? size_ - n : 0;
    }
    void shrink_to_fit() { Reallocate(size_); }

private:
    [[gnu::noinline]] void Reallocate(std::size_t capacity)
    {
        std::unique_ptr<TMarkupSpan[]> grown(capacity ? new TMarkupSpan[capacity] : nullptr);
        if (size_ > 0)
            std::memcpy(grown.get(), data_.get(), size_ * sizeof(TMarkupSpan));
        data_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<TMarkupSpan[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace vx
