#include "REZAVoz/oxel/stream/ParseQueue.h"

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <algorithm>

namespace vx {

namespace {

// An element tree takes about twice its source text, plus its nodes.
std::size_t TreeBytes(std::size_t sourceUnits) { return 2 * sourceUnits * sizeof(char16_t) + 256; }
std::size_t TextBytes(const WideString& text) { return text.size() * sizeof(char16_t); }

} // namespace

TParseQueue::TParseQueue(Limits limits) : limits_(limits) {}

TParseQueue::~TParseQueue() = default;

bool TParseQueue::FullLocked(std::size_t adding) const
{
    if (elements_ == 0)
        return false;
    return elements_ >= limits_.count || bytes_ + adding > limits_.bytes;
}

void TParseQueue::AddLocked(TParsedItem item, std::size_t bytes, bool element)
{
    entries_.push_back({std::move(item), bytes});
    elements_ += element ? 1 : 0;
    bytes_ += bytes;
    peak_ = std::max(peak_, bytes_);
}

bool TParseQueue::Put(std::unique_ptr<TXMLTag> tag, std::size_t sourceUnits, const std::function<void()>& beforeWait,
                      bool dropped)
{
    const std::size_t adding = TreeBytes(sourceUnits);
    // The elements the main thread gave back are freed here, after the lock.
    struct FreeAfter {
        std::vector<Spent>& spent;
        ~FreeAfter() { spent.clear(); }
    } freeAfter{freeing_};
    std::unique_lock lock(lock_);
    freeing_.swap(spent_);
    spentBytes_ = 0;
    if (!closed_ && FullLocked(adding) && beforeWait) {
        // The wake-up may post or call into the main thread: not under the lock.
        lock.unlock();
        beforeWait();
        lock.lock();
    }
    if (!closed_ && FullLocked(adding)) {
        ++waiting_;
        room_.wait(lock, [&] { return closed_ || !FullLocked(adding); });
        --waiting_;
    }
    if (closed_)
        return false;
    TParsedItem item{std::move(tag), nullptr, {}};
    item.dropped = dropped;
    AddLocked(std::move(item), adding, true);
    return true;
}

void TParseQueue::PutText(WideString text)
{
    std::lock_guard lock(lock_);
    if (closed_)
        return;
    const std::size_t bytes = TextBytes(text);
    AddLocked({nullptr, nullptr, std::move(text)}, bytes, false);
}

bool TParseQueue::MarkWake()
{
    std::lock_guard lock(lock_);
    if (waking_)
        return false;
    waking_ = true;
    return true;
}

void TParseQueue::WakeTaken()
{
    std::lock_guard lock(lock_);
    waking_ = false;
}

bool TParseQueue::Take(TParsedItem& item)
{
    bool waiting;
    // An element not given back is freed (or its share dropped) after the lock.
    Spent done{std::move(item.tag), std::move(item.shared)};
    // One a listener still shares is its last owner's to free.
    if (done.shared && done.shared.use_count() > 1)
        done.shared.reset();
    {
        std::lock_guard lock(lock_);
        if ((done.tag || done.shared) && !closed_ && spent_.size() < kSpentCount &&
            spentBytes_ + item.bytes <= kSpentBytes) {
            spentBytes_ += item.bytes;
            spent_.push_back(std::move(done));
        }
        if (entries_.empty())
            return false;
        Entry& front = entries_.front();
        waiting = waiting_ > 0;
        item = std::move(front.item);
        item.bytes = front.bytes;
        bytes_ -= front.bytes;
        elements_ -= item.tag ? 1 : 0;
        entries_.pop_front();
    }
    // Only a waiting reader needs the call.
    if (waiting)
        room_.notify_all();
    return true;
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
    return elements_;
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
