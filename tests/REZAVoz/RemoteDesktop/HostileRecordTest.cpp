// Records a hostile peer can send: what they make the viewer take, and what
// the sharer's desktop is left holding when control ends. Test thread only.
#include "FakeScreen.h"
#include "HeapPeak.h"

#include "REZAVoz/RemoteDesktop/RDClient.h"
#include "REZAVoz/RemoteDesktop/ZRLEEncoder.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace rd;
using namespace rdtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A type of its own, so that running out of scripted bytes is told apart from the viewer refusing
// a record.
struct EndOfStream : std::runtime_error {
    EndOfStream() : std::runtime_error("end of stream") {}
};

// Carries no command byte in front, since the viewer reads this record before its first command.
// 8192 x 8192 becomes 01 00 20 00 20.
Bytes ServerInfo(int w, int h)
{
    Bytes b(TRDServerInfo::Size);
    TRDServerInfo{1, std::uint16_t(w), std::uint16_t(h)}.Encode(b.data());
    return b;
}

// One screen update of a single rectangle at (0, 0) announcing `size` data
// bytes, followed by `data`.
Bytes Update(int w, int h, std::uint8_t type, std::uint32_t size, const Bytes& data = {})
{
    // The command byte, then the rectangle count 1 as four bytes, low byte first.
    Bytes b = {RESPONSE_SCREENUPDATE, 1, 0, 0, 0};
    std::uint8_t head[TRDScreenRect::Size + 4];
    TRDScreenRect{type, 0, 0, std::uint16_t(w), std::uint16_t(h)}.Encode(head);
    // Written independently of the data's real length, so a record can announce more than it
    // carries.
    PutU32(head + TRDScreenRect::Size, size);
    b.insert(b.end(), head, head + sizeof head);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A tile coding of one colour per 64 x 64 tile, then `junk` zero bytes, deflated.
Bytes OneColourTiles(int w, int h, std::size_t junk)
{
    // Rounded up, so a partly filled tile counts: 512 x 512 has 8 * 8 = 64 tiles, and a width of
    // 65 would need two columns.
    const std::size_t tiles = std::size_t((w + 63) / 64) * std::size_t((h + 63) / 64);
    Bytes t;
    for (std::size_t i = 0; i < tiles; ++i)
        t.insert(t.end(), {1, 0x2A});
    // Added before deflating. A mebibyte of zeros shrinks to about a kilobyte, so the announced
    // size looks modest and the excess shows only on inflating.
    t.insert(t.end(), junk, 0);
    return ZlibCompress(t);
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(RDHostileRecords, TheViewerTakesOnlyWhatAValidScreenNeeds)
{
    vx::MessageLoop loop;
    constexpr std::size_t MB = 1024 * 1024;
    // The streams are built before the heap measurement starts, so their own memory is not charged
    // to the viewer.
    const Bytes junkTiles = OneColourTiles(512, 512, 1 * MB);
    // One tile takes two bytes, which leaves three bytes over after it.
    const Bytes trailing = OneColourTiles(64, 64, 3);
    struct Case {
        const char* rule;
        int offeredW, offeredH;
        Bytes stream;
        bool protocolError; // else the stream just ends
        // Set so that a late refusal shows. An 8192 x 8192 picture at four bytes a pixel would be
        // 256 MiB against a bound of 1 MiB. In the 2048 x 2048 case the picture itself is 16 MiB,
        // which leaves 1 MiB for the rest although about 8 MiB of data are announced.
        std::size_t heapBound; // bytes the viewer may take at most
    } cases[] = {
        {"a screen record other than the offered size is refused before its picture is made", 64, 64,
         ServerInfo(8192, 8192), true, 1 * MB},
        {"data announced past two bytes a pixel is refused before it is read", 512, 512,
         Join(ServerInfo(512, 512), Update(512, 512, ertZRLE, 5 * 512 * 512)), true, 2 * MB},
        {"an announced size within bounds takes room only as bytes arrive", 2048, 2048,
         Join(ServerInfo(2048, 2048), Update(2048, 2048, ertZRLE, std::uint32_t(MaxRectDataSize(2048, 2048)))),
         false, 17 * MB},
        {"tile data inflating past what a valid coding needs is refused", 512, 512,
         Join(ServerInfo(512, 512), Update(512, 512, ertZRLE, std::uint32_t(junkTiles.size()), junkTiles)), true,
         3 * MB},
        {"bytes after the last tile are refused", 64, 64,
         Join(ServerInfo(64, 64), Update(64, 64, ertZRLE, std::uint32_t(trailing.size()), trailing)), true, 1 * MB},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        const Bytes& in = c.stream;
        bool protocolError = false, ended = false;
        // Comes right before the viewer is made, so its construction counts too. The peak survives
        // the viewer's destruction and can be read after the block.
        ResetHeapPeak();
        {
            TRDClient viewer;
            // Must be set before the server record is read, because that is where the sizes are
            // compared.
            viewer.SetOfferedSize(c.offeredW, c.offeredH);
            viewer.InitClient(
                0,
                [&](void* b, std::size_t n) {
                    // Compares with what is left, which cannot wrap since the position never
                    // passes the end. A read that asks for too much takes nothing.
                    if (n > in.size() - at)
                        throw EndOfStream();
                    std::memcpy(b, in.data() + at, n);
                    at += n;
                },
                [](const void*, std::size_t) {});
            try {
                viewer.ReadServerInfo();
                // Should the viewer stop without an exception, both flags stay false and one of
                // the two checks below fails.
                while (viewer.ReadCommand()) {
                }
            } catch (const ERDProtocolError&) {
                protocolError = true;
            } catch (const EndOfStream&) {
                ended = true;
            }
        }
        EXPECT_EQ(protocolError, c.protocolError) << c.rule;
        EXPECT_EQ(ended, !c.protocolError) << c.rule;
        EXPECT_LE(HeapPeakSinceReset(), c.heapBound) << c.rule;
    }

    // The offered size itself is drawn, and a valid coding of the costliest
    // kind (two bytes a pixel) stays within the announced bound.
    Bytes tiles;
    // Neighbouring pixels differ in colour, so each needs its own two bytes: 64 * 64 * 2 = 8192,
    // and 8193 with the leading byte.
    for (int i = 0; i < 64 * 64; ++i)
        tiles.insert(tiles.end(), {std::uint8_t(i), 0});
    Bytes costly = {128};
    costly.insert(costly.end(), tiles.begin(), tiles.end());
    const Bytes data = ZlibCompress(costly);
    ASSERT_LE(data.size(), MaxRectDataSize(64, 64));
    EXPECT_EQ(DecodeRectData(ertZRLE, data, 64, 64).size(), 64u * 64u);
}

TEST(RDHostileRecords, EveryHeldButtonAndKeyIsReleasedWhenControlEnds)
{
    constexpr std::uint32_t kControl = 0x11, kShift = 0x10;
    const Bytes held = {
        REQUEST_MOUSEUPDATE, MOUSE_LEFTMASK | MOUSE_RIGHTMASK, 5, 0, 6, 0, // buttons 1 and 3 down
        REQUEST_KEYBORDUPDATE, 1, kControl, 0, 0, 0, // Control down
        REQUEST_KEYBORDUPDATE, 1, kShift, 0, 0, 0, // Shift down...
        REQUEST_KEYBORDUPDATE, 0, kShift, 0, 0, 0, // ...and up again
    };
    // In sorted order, as the result is sorted before comparing. Key 17 is Control (0x11); Shift
    // is absent because the viewer had already released it.
    const std::vector<std::string> released{"button 1 up", "button 3 up", "key 17 up"};
    struct Case {
        const char* rule;
        // The releases must be in the log when this returns, since the test reads it at once
        // without waiting.
        std::function<void(TRDDeskTop&, SocketPair&)> end;
    } cases[] = {
        {"the sharer withdraws control", [](TRDDeskTop& d, SocketPair&) { d.StopControl(); }},
        {"the viewer gives control back",
         [](TRDDeskTop& d, SocketPair& p) {
             const std::uint8_t back[] = {REQUEST_CONTROLSERVER, 0};
             p.Sender(1)(back, sizeof back);
             d.ProcessRequest();
         }},
        {"the link drops",
         [](TRDDeskTop& d, SocketPair& p) {
             // The sharer's next read finds the stream closed and raises; the held input has to be
             // let go before that exception gets out.
             p.Shutdown(1);
             EXPECT_THROW(d.ProcessRequest(), std::runtime_error);
         }},
        {"the session ends", [](TRDDeskTop& d, SocketPair&) { d.Terminate(); }},
    };
    for (const auto& c : cases) {
        // Declared before the sharer and so destroyed after it: the sharer's procedures point into
        // this pair.
        SocketPair pipe;
        auto input = std::make_unique<RecordingInput>();
        // Taken before the sink is moved into the sharer, after which the pointer is empty.
        const auto log = input->log;
        auto sharer = vx::Thread::Create<TRDDeskTop>(std::make_unique<FakeScreen>(20, 10), std::move(input));
        ASSERT_TRUE(sharer->InitDesktop({0, 0, 20, 10}, pipe.Receiver(0), pipe.Sender(0)));
        // The viewer asks, the sharer grants.
        const std::uint8_t ask[] = {REQUEST_CONTROLSERVER, 1};
        pipe.Sender(1)(ask, sizeof ask);
        // The request has to be read before the grant; a grant that comes first is only an offer,
        // and the input below would not be replayed.
        sharer->ProcessRequest();
        sharer->StartControl();
        pipe.Sender(1)(held.data(), held.size());
        // One call for each of the four records sent above.
        for (int i = 0; i < 4; ++i)
            sharer->ProcessRequest();
        // Marks where the replayed input ends, so that only lines added by the end of control are
        // compared.
        const std::size_t before = log->Lines().size();
        c.end(*sharer, pipe);
        EXPECT_FALSE(sharer->Controled()) << c.rule;
        const auto lines = log->Lines();
        std::vector<std::string> after(lines.begin() + std::ptrdiff_t(before), lines.end());
        // The order of the releases is left open; only the set of them matters.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, released) << c.rule;
        // Control granted again starts from nothing held.
        if (c.rule == cases[0].rule) {
            sharer->StartControl();
            sharer->StopControl();
            // A button or key still remembered as held would add another line here.
            EXPECT_EQ(log->Lines().size(), lines.size()) << "released twice";
        }
    }
}
