#include "REZAVoz/oxel/stream/ParseQueue.h"

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <algorithm>

namespace vx {

namespace {

std::size_t TextBytes(const WideString& text) { return text.size() * sizeof(char16_t); }

} // namespace

// An element tree takes about twice its source text, plus its nodes.
std::size_t TParseQueue::ElementBytes(std::size_t sourceUnits) noexcept
{
    return 2 * sourceUnits * sizeof(char16_t) + 256;
}

void TParseQueue::Ring::push_back(TParsedItem item)
{
    if (size_ == slots_.size()) {
        // Twice as large, the entries moved to its start in order.
        std::vector<TParsedItem> larger(std::max<std::size_t>(16, 2 * slots_.size()));
        for (std::size_t i = 0; i < size_; ++i)
            larger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_.swap(larger);
        head_ = 0;
    }
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(item);
    ++size_;
}

TParsedItem TParseQueue::Ring::pop_front() noexcept
{
    TParsedItem item = std::move(slots_[head_]);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return item;
}

TParseQueue::TParseQueue(Limits limits) : limits_(limits) {}

TParseQueue::~TParseQueue() = default;

bool TParseQueue::FullLocked(std::size_t adding) const
{
    if (elements_ == 0)
        return false;
    return elements_ >= limits_.count || bytes_ + adding > limits_.bytes;
}

void TParseQueue::AddLocked(TParsedItem item, bool element)
{
    bytes_ += item.bytes;
    elements_ += element ? 1 : 0;
    peak_ = std::max(peak_, bytes_);
    entries_.push_back(std::move(item));
}

void TParseQueue::TakeSpentLocked()
{
    for (Spent& spent : spent_)
        freeing_.push_back(std::move(spent));
    spent_.clear();
    spentBytes_ = 0;
}

bool TParseQueue::WaitForRoomLocked(std::unique_lock<std::mutex>& lock, std::size_t adding,
                                    const std::function<void()>& beforeWait)
{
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
    return !closed_;
}

bool TParseQueue::Put(std::unique_ptr<TXMLTag> tag, std::size_t sourceUnits, const std::function<void()>& beforeWait,
                      bool dropped)
{
    TParsedItem item{std::move(tag), nullptr, {}, ElementBytes(sourceUnits), dropped};
    return PutAll(std::span(&item, 1), beforeWait);
}

bool TParseQueue::PutAll(std::span<TParsedItem> items, const std::function<void()>& beforeWait)
{
    // The elements the main thread gave back are freed here, after the lock.
    struct FreeAfter {
        std::vector<Spent>& spent;
        ~FreeAfter() { spent.clear(); }
    } freeAfter{freeing_};
    std::unique_lock lock(lock_);
    TakeSpentLocked();
    for (TParsedItem& item : items) {
        if (!WaitForRoomLocked(lock, item.bytes, beforeWait))
            return false;
        AddLocked(std::move(item), true);
    }
    return true;
}

void TParseQueue::PutText(WideString text)
{
    std::lock_guard lock(lock_);
    if (closed_)
        return;
    const std::size_t bytes = TextBytes(text);
    AddLocked({nullptr, nullptr, std::move(text), bytes}, false);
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
    {
        // An element not given back is freed (or its share dropped) at the end of this block.
        Spent done{std::move(item.tag), std::move(item.shared), item.bytes};
        // One a listener still shares is its last owner's to free.
        if (done.shared && done.shared.use_count() > 1)
            done.shared.reset();
        if ((done.tag || done.shared) && returning_.size() < kSpentCount &&
            returningBytes_ + done.bytes <= kSpentBytes) {
            returningBytes_ += done.bytes;
            returning_.push_back(std::move(done));
        }
    }
    if (takenAt_ == taken_.size() && !Refill())
        return false;
    item = std::move(taken_[takenAt_++]);
    return true;
}

bool TParseQueue::Refill()
{
    taken_.clear();
    takenAt_ = 0;
    bool waiting;
    {
        std::lock_guard lock(lock_);
        // Given back as far as the reader's share has room; the rest is freed here.
        if (!closed_) {
            for (Spent& spent : returning_) {
                if (spent_.size() >= kSpentCount || spentBytes_ + spent.bytes > kSpentBytes)
                    break;
                spentBytes_ += spent.bytes;
                spent_.push_back(std::move(spent));
            }
        }
        for (std::size_t n = 0; n < kTakeBatch && !entries_.empty(); ++n) {
            TParsedItem item = entries_.pop_front();
            bytes_ -= item.bytes;
            elements_ -= item.tag ? 1 : 0;
            taken_.push_back(std::move(item));
        }
        waiting = waiting_ > 0;
    }
    returning_.clear();
    returningBytes_ = 0;
    // Only a waiting reader needs the call.
    if (waiting && !taken_.empty())
        room_.notify_all();
    return !taken_.empty();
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
