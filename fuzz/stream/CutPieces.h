// Feeds received bytes to a stream cutter the way the reader threads do
// (TStreamCutter::PushUtf8: each read after the carried start of a character
// cut by the read before) and gathers what it cut. Single thread.
#pragma once

#include "REZAVoz/oxel/stream/StreamCutter.h"

#include <string>
#include <vector>

namespace vxfuzz {

struct CutOutcome {
    std::vector<vx::WideString> fragments;
    // Counted from the start of the text.
    std::vector<vx::TStreamCutter::Dropped> dropped;
    bool ended = false;
    std::string condition;
    std::size_t carried = 0;

    friend bool operator==(const CutOutcome&, const CutOutcome&) = default;
};

class ReaderFeed {
public:
    explicit ReaderFeed(const vx::TStreamCutter::Limits& limits) : cutter_(u"stream:stream", limits) {}

    // One read; false once the stream ended or failed.
    bool Read(std::string_view received)
    {
        if (outcome.ended || !outcome.condition.empty())
            return false;
        const vx::TStreamCutter::Cut& cut = cutter_.PushUtf8(received);
        for (vx::TStreamCutter::Dropped d : cut.dropped) {
            d.after += outcome.fragments.size();
            outcome.dropped.push_back(std::move(d));
        }
        for (const vx::WideStringView f : cut.fragments)
            outcome.fragments.emplace_back(f);
        outcome.ended = cut.streamEnded;
        outcome.condition = cut.condition;
        const bool open = !outcome.ended && outcome.condition.empty();
        // What waits for more bytes matters only while the stream goes on.
        outcome.carried = open ? cutter_.CarriedBytes() : 0;
        return open;
    }

    CutOutcome outcome;

private:
    vx::TStreamCutter cutter_;
};

} // namespace vxfuzz
