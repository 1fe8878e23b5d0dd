// Media packets and the receive list: wire form, malformed input, ordering,
// assembly and the caps. Plain unit tests on the test thread.
#include "REZAVoz/jingle2/media/DRtp.h"
#include "REZAVoz/jingle2/media/MediaTrace.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

using namespace vx;

namespace {

// Covers the media packet on the wire and the list that puts received packets back in order.
// PushPacket takes a packet by reference and empties the caller's pointer only if it accepts it;
// the list keeps sequence order, counts markers as finished frames, and PopBuffer joins the
// packets up to a marker into one buffer. The helpers below make small packets whose payload tells
// which ones came out, and collect trace lines for the checks on late and lost packets.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Unless a payload is given, it is one byte, the low half of the sequence number: 32869 is 0x8065
// and gives 0x65. The default time stamp puts packets pushed without one into the same frame.
std::unique_ptr<TDRtpPacket> Packet(std::uint16_t seq, bool marker, std::uint32_t ts = 7,
                                    std::vector<std::uint8_t> payload = {})
{
    auto p = std::make_unique<TDRtpPacket>();
    p->FSequenceNumber = seq;
    p->FMarker = marker ? 1 : 0;
    p->FTimeStamp = ts;
    p->FPayloadType = RtpPayloadVideo;
    if (payload.empty())
        payload.push_back(static_cast<std::uint8_t>(seq));
    p->WriteBuffer(payload.data(), payload.size());
    return p;
}

// The hook holds this object's address, so the destructor clears it before the lines go away. Each
// test keeps one such object alive at a time.
struct Traces {
    Traces() { SetMediaTraceHook([this](const std::string& l) { lines.push_back(l); }); }
    ~Traces() { SetMediaTraceHook({}); }
    // Compares whole lines, so the expected text must match the trace exactly.
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

} // namespace

TEST(DRtpPacket, GoldenBytesAndRoundTrip)
{
    TDRtpPacket p;
    p.FMarker = 1;
    p.FPayloadType = RtpPayloadAudio;
    p.FSequenceNumber = 0x1234;
    // The two halves of each byte differ, so an exchange shows up: 0x1234 goes out as 21 43, not
    // as 43 21. The byte order stays most significant first.
    p.FTimeStamp = 0xA1B2C3D4;
    p.FSSRC = 0x0F1E2D3C;
    p.FCSRCCount = 2;
    p.FCSRC[0] = 0x01020304;
    p.FCSRC[1] = 0xFFEEDDCC;
    const auto payload = Bytes({0x80, 0x12, 0x00, 0xAB});
    p.WriteBuffer(payload.data(), payload.size());
    std::vector<std::uint8_t> wire{0x55}; // written behind what the stream holds
    // The result counts what was added, 24 bytes, without the 0x55 already there. The payload
    // bytes follow unexchanged.
    EXPECT_EQ(p.OutputBuffer(wire), 12u + 8u + 4u);
    // Version 2, CSRC count 2 = 0x82, halves exchanged 0x28; marker + 18 = 0x92 -> 0x29.
    EXPECT_EQ(wire, Bytes({0x55, 0x28, 0x29, 0x21, 0x43, 0x1A, 0x2B, 0x3C, 0x4D, 0xF0, 0xE1, 0xD2, 0xC3,
                           0x10, 0x20, 0x30, 0x40, 0xFF, 0xEE, 0xDD, 0xCC, 0x80, 0x12, 0x00, 0xAB}));
    // A plain RTP reader would see version 0 in the first byte.
    EXPECT_NE(wire[1] >> 6, 2);

    TDRtpPacket q;
    // Parsing starts behind the 0x55 and must give back each value set above.
    ASSERT_TRUE(q.PaserBuffer(wire.data() + 1, wire.size() - 1));
    EXPECT_EQ(q.FMarker, 1);
    EXPECT_EQ(q.FPayloadType, RtpPayloadAudio);
    EXPECT_EQ(q.FSequenceNumber, 0x1234);
    EXPECT_EQ(q.FTimeStamp, 0xA1B2C3D4u);
    EXPECT_EQ(q.FSSRC, 0x0F1E2D3Cu);
    EXPECT_EQ(q.FCSRCCount, 2);
    EXPECT_EQ(q.FCSRC[1], 0xFFEEDDCCu);
    EXPECT_EQ(std::vector<std::uint8_t>(q.Buffer(), q.Buffer() + q.BufferSize()), payload);
}

TEST(DRtpPacket, ParserLimits)
{
    struct Case {
        const char* rule;
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::size_t payload;
    };
    std::vector<std::uint8_t> header12(12, 0);
    header12[0] = 0x08; // version 2 after the exchange
    auto csrc = header12;
    csrc[0] = 0x28; // two CSRCs need 20 bytes
    auto big = header12;
    // One byte above the limit; the copy below loses that byte and so sits exactly on it.
    big.resize(12 + MaxPacketBufferSize + 1);
    auto largest = big;
    largest.pop_back();
    const std::vector<Case> cases{
        {"12 bytes of version 2: empty payload", header12, true, 0},
        {"11 bytes", std::vector<std::uint8_t>(header12.begin(), header12.end() - 1), false, 0},
        {"version 0", std::vector<std::uint8_t>(12, 0), false, 0},
        {"version 2 without the exchange", [] { std::vector<std::uint8_t> b(12, 0); b[0] = 0x80; return b; }(), false, 0},
        {"CSRC list past the end", csrc, false, 0},
        {"payload over the limit", big, false, 0},
        {"payload at the limit", largest, true, MaxPacketBufferSize},
    };
    for (const auto& c : cases) {
        // A fresh packet for each case keeps an earlier payload from hiding a wrong result.
        TDRtpPacket p;
        EXPECT_EQ(p.PaserBuffer(c.bytes.data(), c.bytes.size()), c.ok) << c.rule;
        if (c.ok) {
            EXPECT_EQ(p.BufferSize(), c.payload) << c.rule;
        }
    }
    TDRtpPacket p;
    std::vector<std::uint8_t> tooMuch(MaxPacketBufferSize + 1);
    // The same limit is reported in two ways: the parser returns false for received bytes, while
    // WriteBuffer throws for the caller's own data.
    EXPECT_THROW(p.WriteBuffer(tooMuch.data(), tooMuch.size()), std::length_error);
}

TEST(DRtpPacketList, OrdersAndAssembles)
{
    TDRtpPacketList list;
    // The marker packet 7 arrives before 6, so the list has to sort by number and cannot close the
    // frame by arrival.
    for (auto [seq, marker] : {std::pair{5, false}, {7, true}, {6, false}}) {
        auto p = Packet(static_cast<std::uint16_t>(seq), marker);
        EXPECT_TRUE(list.PushPacket(p));
        EXPECT_FALSE(p);
    }
    // Three packets but one marker, hence one buffer.
    EXPECT_EQ(list.BufferCount(), 1);
    std::uint8_t out[64];
    std::size_t size = 0;
    std::uint8_t type = 0;
    std::uint32_t ts = 0;
    ASSERT_TRUE(list.PopBuffer(out, sizeof out, size, type, ts));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + size), Bytes({5, 6, 7}));
    EXPECT_EQ(type, RtpPayloadVideo);
    EXPECT_EQ(ts, 7u);
    // On an empty list the call fails and also resets size, which was 3 after the first pop.
    EXPECT_FALSE(list.PopBuffer(out, sizeof out, size, type, ts));
    EXPECT_EQ(size, 0u);
}

TEST(DRtpPacketList, RefusesDuplicatesLatePacketsAndForeignSources)
{
    Traces traces;
    TDRtpPacketList list;
    auto a = Packet(100, false);
    ASSERT_TRUE(list.PushPacket(a));
    auto dup = Packet(100, false);
    EXPECT_FALSE(list.PushPacket(dup));
    EXPECT_TRUE(dup) << "a refused packet stays with the caller";
    auto late = Packet(50, false);
    EXPECT_FALSE(list.PushPacket(late));
    // The trace names the refused number and the oldest one held.
    EXPECT_TRUE(traces.Has("drop late packet 50 < 100"));
    auto older = Packet(90, false); // older than the oldest by less than 6000
    EXPECT_FALSE(list.PushPacket(older));

    TDRtpPacketList only;
    // A session ID set on the list limits it to packets whose FSSRC is the same.
    only.FSessionID = 9;
    auto foreign = Packet(1, true);
    foreign->FSSRC = 8;
    EXPECT_FALSE(only.PushPacket(foreign));
    // The refused packet is still owned here, so it can be changed and pushed again.
    foreign->FSSRC = 9;
    EXPECT_TRUE(only.PushPacket(foreign));
}

TEST(DRtpPacketList, OrderAcrossTheWrapOfTheSequenceNumber)
{
    // One push, with the answer expected from PushPacket in taken.
    struct Step {
        std::uint16_t seq;
        bool marker;
        std::uint32_t ts;
        bool taken;
    };
    // An empty held or popped means that this part is not compared. Distances are taken modulo
    // 65536: 65534 lies 4 before 2 and is late. With 10 held, 40000 is 39990 ahead, more than half
    // the range, so 10 would seem newer than 40000 and is dropped; 30000 is only 10000 behind and
    // stays.
    struct Case {
        const char* rule;
        std::vector<Step> pushed;
        std::vector<std::uint16_t> held; // in list order afterwards
        std::vector<std::vector<std::uint8_t>> popped; // buffers then delivered
    } cases[] = {
        {"a frame straddling 65535 -> 0 stays whole and in order",
         {{65534, false, 1, true}, {0, true, 1, true}, {65535, false, 1, true}},
         {},
         {{0xFE, 0xFF, 0x00}}},
        {"a packet shortly before the oldest is late across the wrap too",
         {{2, false, 1, true}, {65534, false, 0, false}, {3, true, 1, true}},
         {},
         {{2, 3}}},
        {"held before the wrap, then after it: kept in sequence order",
         {{65000, false, 3, true}, {2, false, 4, true}, {1, false, 4, true}},
         {65000, 1, 2},
         {}},
        {"an incomplete frame the wrap has passed is dropped, not kept as newest",
         {{10, false, 1, true}, {30000, false, 2, true}, {40000, true, 3, true}},
         {30000, 40000},
         {}},
        {"a jump far from everything held starts over",
         {{100, false, 1, true}, {101, false, 1, true}, {40000, true, 2, true}},
         {40000},
         {{0x40}}},
    };
    for (const auto& c : cases) {
        Traces traces;
        TDRtpPacketList list;
        for (const auto& s : c.pushed) {
            auto p = Packet(s.seq, s.marker, s.ts);
            EXPECT_EQ(list.PushPacket(p), s.taken) << c.rule << ": " << s.seq;
        }
        if (!c.held.empty()) {
            std::vector<std::uint16_t> held;
            // SequenceAt reads without removing, so the same packets are still there for the pops
            // below.
            for (std::int32_t i = 0; i < list.GetCount(); ++i)
                held.push_back(list.SequenceAt(std::size_t(i)));
            EXPECT_EQ(held, c.held) << c.rule;
        }
        std::vector<std::vector<std::uint8_t>> popped;
        std::uint8_t out[64];
        std::size_t size = 0;
        std::uint8_t type = 0;
        std::uint32_t ts = 0;
        // PopBuffer also removes packets when it fails, which lets this loop end. Failed buffers
        // are not recorded.
        while (list.HasBuffer())
            if (list.PopBuffer(out, sizeof out, size, type, ts))
                popped.emplace_back(out, out + size);
        if (c.popped.empty())
            continue;
        EXPECT_EQ(popped, c.popped) << c.rule;
        // The step from 65535 to 0 is no gap, so it must not be traced as a loss.
        for (const auto& l : traces.lines)
            EXPECT_EQ(l.find("lost"), std::string::npos) << c.rule << ": " << l;
    }
}

TEST(DRtpPacketList, ADroppedPacketTakesItsFrameAndLatenessFollowsWhatWasPlayed)
{
    // A step is either a push or a pop, so that a case can let the list run empty and then go on
    // pushing.
    struct Step {
        bool pop; // else a push
        std::uint16_t seq;
        bool marker;
        std::uint32_t ts;
        bool taken;
    };
    const auto push = [](std::uint16_t seq, bool marker, std::uint32_t ts, bool taken) {
        return Step{false, seq, marker, ts, taken};
    };
    // Only the pop flag matters here; the other fields are not read.
    const Step pop{true, 0, false, 0, false};
    // In the first case 32868 is exactly 32768 after 100: it is refused, and 100 and 101 go with
    // it, so only 32869 plays. In the second, 100 comes after 101 and 102 are held; without its
    // head that frame must not play, even though its marker is there. A newer time stamp is what
    // lets 7000 in after 10001, whereas an old stamp is refused. The last two cases need the list
    // to remember what it played after it is empty.
    struct Case {
        const char* rule;
        std::vector<Step> steps;
        std::vector<std::vector<std::uint8_t>> played; // every buffer delivered, in order
    } cases[] = {
        {"a jump of half the numbers inside a held frame drops all of it",
         {push(100, false, 1, true), push(101, false, 1, true), push(32868, true, 1, false),
          push(32869, true, 2, true), pop},
         {{0x65}}},
        {"a late packet drops what is held of its frame",
         {push(101, false, 1, true), push(102, true, 1, true), push(100, false, 1, false), push(103, true, 2, true),
          pop},
         {{0x67}}},
        {"numbers that went back while a frame is held, with a newer time stamp, are taken",
         {push(10000, false, 1, true), push(10001, false, 1, true), push(7000, false, 2, true),
          push(7001, true, 2, true), pop},
         {{0x58, 0x59}}},
        {"a duplicate of the last played packet after the list emptied is not played again",
         {push(5, false, 1, true), push(6, true, 1, true), pop, push(6, true, 1, false), push(5, false, 1, false),
          push(7, true, 2, true), pop},
         {{5, 6}, {7}}},
        {"numbers that went back after the list emptied, with a newer time stamp, are taken",
         {push(5000, true, 1, true), pop, push(4000, true, 2, true), pop},
         {{0x88}, {0xA0}}},
    };
    for (const auto& c : cases) {
        TDRtpPacketList list;
        std::vector<std::vector<std::uint8_t>> played;
        for (const Step& s : c.steps) {
            if (s.pop) {
                std::uint8_t out[64];
                std::size_t size = 0;
                std::uint8_t type = 0;
                std::uint32_t ts = 0;
                // A pop step drains every finished buffer, not just one.
                while (list.HasBuffer())
                    if (list.PopBuffer(out, sizeof out, size, type, ts))
                        played.emplace_back(out, out + size);
                continue;
            }
            auto p = Packet(s.seq, s.marker, s.ts);
            EXPECT_EQ(list.PushPacket(p), s.taken) << c.rule << ": " << s.seq;
        }
        EXPECT_EQ(played, c.played) << c.rule;
    }
}

TEST(DRtpPacketList, ACallPastSeveralWrapsLosesNothing)
{
    // Three packets a frame, one sent late within its frame, for more than two
    // cycles of the counter: every packet is taken and comes out in order. The
    // same three packets travel again and again.
    TDRtpPacketList list;
    // Ownership goes round: a push empties the slot, and PopPacket fills it again in sequence
    // order.
    std::vector<std::unique_ptr<TDRtpPacket>> packets;
    for (int i = 0; i < 3; ++i)
        packets.push_back(Packet(0, false));
    std::uint16_t seq = 60000;
    // 75000 numbers from 60000 on pass the wrap twice, at 65536 and 131072. The cast is needed
    // because seq + 3 is computed as int.
    for (std::uint32_t frame = 0; frame < 25000; ++frame, seq = static_cast<std::uint16_t>(seq + 3)) {
        // The marker packet goes in before the middle one, so each frame is out of order once.
        for (const int i : {0, 2, 1}) {
            auto& p = packets[std::size_t(i)];
            // The sum can pass 65535 within a frame: the one starting at 65535 goes on with 0 and
            // 1.
            p->FSequenceNumber = static_cast<std::uint16_t>(seq + i);
            p->FTimeStamp = frame + 1;
            p->FMarker = i == 2;
            ASSERT_TRUE(list.PushPacket(p)) << "frame " << frame << " packet " << seq + i;
        }
        ASSERT_EQ(list.BufferCount(), 1);
        for (std::size_t i = 0; i < 3; ++i) {
            packets[i] = list.PopPacket();
            // Ends the test on a null packet, since the next line and the next frame use it.
            ASSERT_TRUE(packets[i]);
            ASSERT_EQ(packets[i]->FSequenceNumber, static_cast<std::uint16_t>(seq + i)) << "frame " << frame;
        }
    }
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(DRtpPacketList, MixedTimeStampsAndOversizeAreNotDelivered)
{
    Traces traces;
    TDRtpPacketList list;
    auto a = Packet(1, false, 10);
    // The marker carries another time stamp than the packet before it, so the two do not form one
    // frame.
    auto b = Packet(2, true, 11);
    ASSERT_TRUE(list.PushPacket(a));
    ASSERT_TRUE(list.PushPacket(b));
    std::uint8_t out[32];
    std::size_t size = 0;
    std::uint8_t type = 0;
    std::uint32_t ts = 0;
    // The first packet has been taken out when the stamps turn out to differ. It is not put back,
    // which leaves only the second.
    EXPECT_FALSE(list.PopBuffer(out, sizeof out, size, type, ts));
    EXPECT_EQ(list.GetCount(), 1) << "the packets taken so far are gone";

    // A buffer larger than the destination is dropped up to its marker.
    TDRtpPacketList big;
    // 20 and 20 bytes make 40, more than the 32 of the destination.
    auto x = Packet(3, false, 5, std::vector<std::uint8_t>(20, 1));
    auto y = Packet(4, true, 5, std::vector<std::uint8_t>(20, 2));
    auto z = Packet(6, true, 6);
    ASSERT_TRUE(big.PushPacket(x));
    ASSERT_TRUE(big.PushPacket(y));
    ASSERT_TRUE(big.PushPacket(z));
    EXPECT_FALSE(big.PopBuffer(out, sizeof out, size, type, ts));
    // The failed call has removed 3 and 4 up to the marker, so this one starts cleanly at 6 and
    // gives its single byte.
    ASSERT_TRUE(big.PopBuffer(out, sizeof out, size, type, ts));
    EXPECT_EQ(size, 1u);
    EXPECT_TRUE(traces.Has("lost 2 packet"));
}

TEST(DRtpPacketList, MarkerCountFollowsEveryChangeAndTheCapHolds)
{
    TDRtpPacketList list;
    for (std::uint16_t seq = 1; seq <= 9; ++seq) {
        // Markers fall on 3, 6 and 9.
        auto p = Packet(seq, seq % 3 == 0);
        ASSERT_TRUE(list.PushPacket(p));
    }
    EXPECT_EQ(list.BufferCount(), 3);
    list.PopPacket();
    list.PopPacket();
    list.PopPacket(); // 3 carries a marker
    // Taking out 1 and 2 leaves the count alone; only the marker on 3 lowers it.
    EXPECT_EQ(list.BufferCount(), 2);
    list.Clear();
    EXPECT_EQ(list.BufferCount(), 0);
    EXPECT_EQ(list.GetCount(), 0);
    // An empty list gives a null packet.
    EXPECT_FALSE(list.PopPacket());

    // Without markers the list stays within its caps instead of growing.
    for (std::uint16_t seq = 1; seq <= TDRtpPacketList::MaxPackets + 10; ++seq) {
        // Two numbers share each time stamp, so the list fills with many small unfinished frames.
        auto p = Packet(seq, false, seq / 2);
        // The answer is ignored on purpose: only the cap matters here, and it must hold after
        // every push, not just at the end.
        list.PushPacket(p);
        ASSERT_LE(list.GetCount(), std::int32_t(TDRtpPacketList::MaxPackets));
    }
    list.Clear();
    // Full payloads reach the byte cap before the packet cap. The loop only tests this while 300
    // is more than MaxBytes / MaxPacketBufferSize.
    for (std::uint16_t seq = 1; seq <= 300; ++seq) {
        auto p = Packet(seq, false, seq, std::vector<std::uint8_t>(MaxPacketBufferSize, 0));
        list.PushPacket(p);
    }
    EXPECT_LE(std::size_t(list.GetCount()), TDRtpPacketList::MaxBytes / MaxPacketBufferSize);
}

TEST(DRtpPacketList, AFullListDropsItsOldestIncompleteFrameAndKeepsDelivering)
{
    struct Case {
        const char* name;
        std::uint32_t stampsOfTheFill; // how many frames the marker-less packets spread over
        std::size_t payload;
        std::size_t headPayload; // of the whole frames that follow
    };
    for (const Case c : {Case{"one endless frame", 1, 1, 2}, Case{"many broken frames", 64, 1, 2},
                         Case{"by bytes", 1, MaxPacketBufferSize, 4000}}) {
        SCOPED_TRACE(c.name);
        TDRtpPacketList list;
        // Fills the list right up to one cap: the packet count for one-byte payloads, the byte
        // total for full ones.
        const std::uint16_t fill = c.payload == 1 ? std::uint16_t(TDRtpPacketList::MaxPackets)
                                                  : std::uint16_t(TDRtpPacketList::MaxBytes / MaxPacketBufferSize);
        // Rounds up, so the stamps never exceed the number asked for: 1000 packets over 64 frames
        // would make 16 each. With one stamp all packets share 100.
        const std::uint32_t perFrame = (fill + c.stampsOfTheFill - 1) / c.stampsOfTheFill;
        for (std::uint16_t seq = 1; seq <= fill; ++seq) {
            auto p = Packet(seq, false, 100 + (seq - 1) / perFrame, std::vector<std::uint8_t>(c.payload, 1));
            ASSERT_TRUE(list.PushPacket(p)) << seq;
        }
        EXPECT_EQ(list.BufferCount(), 0);
        // The next frames come whole: they are taken and delivered.
        std::uint16_t seq = fill;
        for (std::uint32_t frame = 0; frame < 3; ++frame) {
            const std::vector<std::uint8_t> headBytes(c.headPayload, 1);
            auto head = Packet(++seq, false, 5000 + frame, headBytes);
            auto tail = Packet(++seq, true, 5000 + frame, std::vector<std::uint8_t>{3});
            // Accepting this packet means that older, unfinished ones had to make room.
            ASSERT_TRUE(list.PushPacket(head)) << frame;
            ASSERT_TRUE(list.PushPacket(tail)) << frame;
            ASSERT_EQ(list.BufferCount(), 1);
            std::uint8_t out[MaxMediaBufferSize];
            std::size_t size = 0;
            std::uint8_t type = 0;
            std::uint32_t ts = 0;
            // Whatever is left of the broken frames before it is drained first.
            bool delivered = false;
            // Each turn overwrites delivered, size and ts, so after the loop they describe the
            // last buffer. Earlier failures from broken frames are allowed.
            while (list.HasBuffer())
                delivered = list.PopBuffer(out, sizeof out, size, type, ts);
            ASSERT_TRUE(delivered);
            EXPECT_EQ(ts, 5000 + frame);
            std::vector<std::uint8_t> expected = headBytes;
            expected.push_back(3);
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + size), expected);
        }
        // A late packet of the dropped oldest frame is not taken.
        auto late = Packet(++seq, true, 100);
        EXPECT_FALSE(list.PushPacket(late));
    }
}
