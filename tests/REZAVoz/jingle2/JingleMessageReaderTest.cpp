// The byte stream a desktop engine reads from a Jingle desktop session's
// messages: order across messages, and nothing handed on once the session
// ended, also what was already received. The test plays the UDT socket.
#include "REZAVoz/jingle2/VxJingleMessageReader.h"
#include "REZAVoz/jingle2/VxJingleThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vx;

namespace {

// The socket's side: queued messages, the session's end, and what happens
// while the reader waits.
struct FakeSocket {
    std::deque<std::string> queued;
    bool ended = false;
    int received = 0;
    // The end comes during a wait, with this message arriving at the same moment.
    bool endOnWait = false;
    std::string arriving;

    TVxJingleMessageReader Reader()
    {
        return TVxJingleMessageReader(
            [this](std::int32_t) {
                if (endOnWait) {
                    ended = true;
                    endOnWait = false;
                    if (!arriving.empty())
                        queued.push_back(arriving);
                }
                if (queued.empty() && !ended)
                    throw std::logic_error("the reader waits for a message that never comes");
                return !queued.empty();
            },
            [this](char* b, std::size_t n) {
                const std::string m = queued.front();
                queued.pop_front();
                ++received;
                const std::size_t k = std::min(n, m.size());
                std::memcpy(b, m.data(), k);
                return k;
            },
            [this] { return ended; });
    }
};

std::string Read(TVxJingleMessageReader& reader, std::size_t n)
{
    std::string s(n, '.');
    reader.Read(s.data(), n);
    return s;
}

} // namespace

TEST(JingleMessageReader, ReadsRunAcrossMessagesInOrder)
{
    FakeSocket socket;
    socket.queued = {"ab", "cde", "", "f"};
    TVxJingleMessageReader reader = socket.Reader();
    EXPECT_EQ(Read(reader, 4), "abcd");
    EXPECT_EQ(Read(reader, 2), "ef");
    EXPECT_EQ(socket.received, 4);
}

TEST(JingleMessageReader, NothingIsHandedOnOnceTheSessionEnded)
{
    struct Case {
        const char* rule;
        std::vector<std::string> messages;
        std::size_t before; // read before the end
        bool endOnWait; // else the end comes between the reads
        std::string arriving;
        std::size_t after; // read after it
    } cases[] = {
        {"bytes left in the message being read", {"abcdef"}, 2, false, "", 2},
        {"a message already queued", {"ab", "cd"}, 2, false, "", 2},
        {"the rest of a record arriving as the session ends", {"k"}, 1, true, "eys", 3},
        {"no message before the end", {}, 0, true, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        FakeSocket socket;
        socket.queued.assign(c.messages.begin(), c.messages.end());
        TVxJingleMessageReader reader = socket.Reader();
        const std::string first = Read(reader, c.before);
        EXPECT_EQ(first, std::string(c.messages.empty() ? "" : c.messages.front()).substr(0, c.before));
        if (c.endOnWait)
            socket.endOnWait = true, socket.arriving = c.arriving;
        else
            socket.ended = true;
        std::string out(c.after, '.');
        EXPECT_THROW(reader.Read(out.data(), c.after), UDTSocketException);
        EXPECT_EQ(out, std::string(c.after, '.')) << "bytes were handed on after the end";
    }
}
