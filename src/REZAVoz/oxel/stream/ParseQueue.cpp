#include "REZAVoz/oxel/stream/ParseQueue.h"

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <algorithm>

namespace vx {

namespace {

// An element tree takes about what its text takes again, plus its nodes.
std::size_t TagBytes(const WideString& text) { return text.size() * sizeof(char16_t) + 256; }
std::size_t TextBytes(const WideString& text) { return text.size() * sizeof(char16_t); }

} // namespace

TParseQueue::TParseQueue(Limits limits) : limits_(limits) {}

bool TParseQueue::FullLocked(std::size_t adding) const
{
    if (tags_.empty())
        return false;
    return tags_.size() >= limits_.count || bytes_ + adding > limits_.bytes;
}

bool TParseQueue::Put(std::unique_ptr<TXMLTag> tag, WideString text)
{
    const std::size_t tagBytes = TagBytes(text);
    const std::size_t adding = tagBytes + TextBytes(text);
    std::unique_lock lock(lock_);
    room_.wait(lock, [&] { return closed_ || !FullLocked(adding); });
    if (closed_)
        return false;
    tags_.push_back({std::move(tag), tagBytes});
    texts_.push_back(std::move(text));
    bytes_ += adding;
    peak_ = std::max(peak_, bytes_);
    return true;
}

void TParseQueue::PutText(WideString text)
{
    std::lock_guard lock(lock_);
    if (closed_)
        return;
    bytes_ += TextBytes(text);
    peak_ = std::max(peak_, bytes_);
    texts_.push_back(std::move(text));
}

std::unique_ptr<TXMLTag> TParseQueue::TakeTag()
{
    std::unique_ptr<TXMLTag> tag;
    {
        std::lock_guard lock(lock_);
        if (tags_.empty())
            return nullptr;
        tag = std::move(tags_.front().tag);
        bytes_ -= tags_.front().bytes;
        tags_.pop_front();
    }
    room_.notify_all();
    return tag;
}

WideString TParseQueue::TakeText()
{
    WideString text;
    {
        std::lock_guard lock(lock_);
        if (texts_.empty())
            return {};
        text = std::move(texts_.front());
        bytes_ -= TextBytes(text);
        texts_.pop_front();
    }
    room_.notify_all();
    return text;
}

void TParseQueue::Close()
{
    {
        std::lock_guard lock(lock_);
        closed_ = true;
    }
    room_.notify_all();
}

std::size_t TParseQueue::Count() const
{
    std::lock_guard lock(lock_);
    return tags_.size();
}

std::size_t TParseQueue::Bytes() const
{
    std::lock_guard lock(lock_);
    return bytes_;
}

std::size_t TParseQueue::PeakBytes() const
{
    std::lock_guard lock(lock_);
    return peak_;
}

} // namespace vx
