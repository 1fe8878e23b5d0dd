// TParseQueue: what the reader thread has parsed and the main thread has not
// taken yet (each element, and its text for the data callback), bounded by a
// count of elements and a count of bytes. The reader waits in Put while the
// queue is full, so it stops reading the connection and TCP slows the server
// down; nothing is dropped. Any thread; the lock is its own.
#pragma once

#include "platform/text/WideString.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace vx {

class TXMLTag;

// The queue's bounds: elements, and bytes of elements and texts.
struct TParseQueueLimits {
    std::size_t count = 1024;
    std::size_t bytes = 16 * 1024 * 1024;
};

class TParseQueue {
public:
    using Limits = TParseQueueLimits;

    explicit TParseQueue(Limits limits = {});

    // Reader thread: queues an element with its text; waits while the queue
    // is full (an element alone is always taken). False once closed.
    bool Put(std::unique_ptr<TXMLTag> tag, WideString text);
    // Reader thread: queues a text without an element (never waits).
    void PutText(WideString text);
    // Main thread: the oldest element, or none; its room is free again.
    std::unique_ptr<TXMLTag> TakeTag();
    // Main thread: the oldest text, or empty.
    WideString TakeText();
    // Any thread: Put waits no more and takes nothing.
    void Close();

    // What is held now, and the most held at once.
    std::size_t Count() const;
    std::size_t Bytes() const;
    std::size_t PeakBytes() const;
    const Limits& Bounds() const noexcept { return limits_; }

private:
    struct Tag {
        std::unique_ptr<TXMLTag> tag;
        std::size_t bytes;
    };
    bool FullLocked(std::size_t adding) const;

    const Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable room_;
    std::deque<Tag> tags_;
    std::deque<WideString> texts_;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0;
    bool closed_ = false;
};

} // namespace vx
