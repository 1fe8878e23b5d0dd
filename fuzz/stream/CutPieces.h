// Feeds received bytes to a stream cutter the way the reader threads do:
// each read's bytes after the carried tail of the one before, a character
// cut by the read kept for the next. Single thread.
#pragma once

#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/stream/Utf8Tail.h"

#include <string>

namespace vxfuzz {

struct CutOutcome {
    std::vector<vx::WideString> fragments;
    bool ended = false;
    bool failed = false;

    friend bool operator==(const CutOutcome&, const CutOutcome&) = default;
};

class ReaderFeed {
public:
    explicit ReaderFeed(std::size_t maxStanza) : cutter_(u"stream:stream", maxStanza) {}

    // One read; false once the stream ended or failed.
    bool Read(std::string_view received)
    {
        if (outcome.ended || outcome.failed)
            return false;
        std::string bytes = std::move(carry_);
        carry_.clear();
        bytes.append(received);
        const std::size_t tail = vx::IncompleteUtf8Tail(bytes);
        carry_.assign(bytes, bytes.size() - tail, tail);
        bytes.resize(bytes.size() - tail);
        Push(vx::Utf8ToWide(bytes));
        return !outcome.ended && !outcome.failed;
    }
    // The connection closed: a carried tail is decoded as it is.
    void Close()
    {
        if (!carry_.empty() && !outcome.ended && !outcome.failed)
            Push(vx::Utf8ToWide(carry_));
        carry_.clear();
    }

    CutOutcome outcome;

private:
    void Push(const vx::WideString& text)
    {
        if (text.empty())
            return;
        auto result = cutter_.Push(text);
        for (auto& f : result.fragments)
            outcome.fragments.push_back(std::move(f));
        outcome.ended = result.streamEnded;
        outcome.failed = !result.error.empty();
    }

    vx::TStreamCutter cutter_;
    std::string carry_;
};

} // namespace vxfuzz
