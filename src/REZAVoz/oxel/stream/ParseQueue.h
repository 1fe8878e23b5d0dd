// TParseQueue: what the reader thread has parsed and the main thread has not
// taken yet, in order: elements, and texts for the data callback. Bounded by
// a count of elements and a count of bytes: the reader waits in Put while the
// queue is full, so it stops reading the connection and TCP slows the server
// down; nothing is dropped. It also tells the reader when the main thread
// must be woken: once per batch, not once per element. Both sides hand over
// in batches: the reader queues all it parsed from one read under one lock,
// and the main thread takes up to kTakeBatch entries under one lock, then
// takes them one by one from its own list. Any thread; the lock is its own.
#pragma once

#include "platform/text/WideString.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace vx {

class TXMLTag;

// The queue's bounds: elements, and bytes of elements and texts.
struct TParseQueueLimits {
    std::size_t count = 1024;
    std::size_t bytes = 16 * 1024 * 1024;
};

// One entry: a parsed element (with its text as received when it is a
// request), or a text without an element.
struct TParsedItem {
    std::unique_ptr<TXMLTag> tag;
    // The element once a listener took a share of it (tag is then empty).
    std::shared_ptr<TXMLTag> shared;
    WideString text;
    // The room it took in the queue.
    std::size_t bytes = 0;
    // `tag` is only the note of a stanza read past without being kept (its
    // name, id, from and type): for the stream to answer, not to deliver.
    bool dropped = false;
};

class TParseQueue {
public:
    using Limits = TParseQueueLimits;

    explicit TParseQueue(Limits limits = {});
    ~TParseQueue();

    // Reader thread: queues an element parsed from `sourceUnits` characters
    // of text; waits while the queue is full (an element alone is always
    // taken), calling `beforeWait` first (which wakes the main thread when
    // the wake-up was held back). False once closed.
    // `dropped`: the element is the note of a dropped stanza (see TParsedItem).
    bool Put(std::unique_ptr<TXMLTag> tag, std::size_t sourceUnits, const std::function<void()>& beforeWait = {},
             bool dropped = false);
    // Reader thread: queues elements in order, as Put would one by one, under
    // one lock while there is room (each item's `bytes` set by ElementBytes;
    // `tag` set). The items are moved from; false once closed (the rest is
    // not queued).
    bool PutAll(std::span<TParsedItem> items, const std::function<void()>& beforeWait = {});
    // The room an element parsed from `sourceUnits` characters takes.
    static std::size_t ElementBytes(std::size_t sourceUnits) noexcept;
    // Reader thread: queues a text without an element (never waits).
    void PutText(WideString text);
    // Reader thread, after a Put: true when the main thread has no wake-up
    // on its way; the caller then sends one. Later Puts ride on it until the
    // main thread calls WakeTaken.
    bool MarkWake();
    // Main thread: a wake-up arrived; what is queued from now on needs another.
    void WakeTaken();
    // Main thread: the oldest entry; false when there is none. Its room is
    // free again (from when the main thread took it into its own list). An
    // element still in `item` (one the main thread is done with) goes back
    // to the reader, which frees it on its next Put, so trees are made and
    // freed on one thread; at most kSpentCount elements of kSpentBytes wait
    // there, the rest is freed at once. A shared element goes back only when
    // `item` holds the last share; else its last owner frees it.
    bool Take(TParsedItem& item);
    // Any thread: Put waits no more and takes nothing.
    void Close();

    // Elements held now, bytes held now, and the most bytes held at once (not
    // counting what the main thread took into its own list).
    std::size_t Count() const;
    std::size_t Bytes() const;
    std::size_t PeakBytes() const;
    const Limits& Bounds() const noexcept { return limits_; }

    static constexpr std::size_t kSpentCount = 256;
    static constexpr std::size_t kSpentBytes = 1024 * 1024;
    // The most entries the main thread takes under one lock.
    static constexpr std::size_t kTakeBatch = 64;

private:
    // An element the main thread is done with, as it was held.
    struct Spent {
        std::unique_ptr<TXMLTag> tag;
        std::shared_ptr<TXMLTag> shared;
        std::size_t bytes = 0;
    };
    // The entries in order, in a ring that grows and never shrinks, so
    // neither side allocates under the lock once it has grown.
    class Ring {
    public:
        bool empty() const noexcept { return size_ == 0; }
        std::size_t size() const noexcept { return size_; }
        void push_back(TParsedItem item);
        TParsedItem pop_front() noexcept;

    private:
        std::vector<TParsedItem> slots_;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

    bool FullLocked(std::size_t adding) const;
    void AddLocked(TParsedItem item, bool element);
    // Waits (see Put) until an element of `adding` bytes fits; false once closed.
    bool WaitForRoomLocked(std::unique_lock<std::mutex>& lock, std::size_t adding,
                           const std::function<void()>& beforeWait);
    // Reader thread, under the lock: takes what the main thread gave back, to free after the lock.
    void TakeSpentLocked();
    // Main thread: gives back what it gave back since the last refill and
    // takes the next entries into its own list; false when none waits.
    bool Refill();

    const Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable room_;
    Ring entries_;
    // Elements the main thread is done with, for the reader to free.
    std::vector<Spent> spent_;
    std::size_t spentBytes_ = 0;
    // Reader thread only: what it took from spent_ to free outside the lock.
    std::vector<Spent> freeing_;
    // Main thread only: the entries it took and has not handed out yet, and
    // the elements it is done with since its last refill.
    std::vector<TParsedItem> taken_;
    std::size_t takenAt_ = 0;
    std::vector<Spent> returning_;
    std::size_t returningBytes_ = 0;
    std::size_t elements_ = 0;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0;
    int waiting_ = 0;
    bool waking_ = false;
    bool closed_ = false;
};

} // namespace vx
