// The reader's framing without a transport: what the cutter cuts must parse
// as exactly one element, received bytes must be UTF-8, and every refusal
// names its stream error. The hand-over to the main thread: in batches,
// bounded, in order.
#include "REZAVoz/oxel/stream/AwaitedAnswers.h"
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/StandaloneBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vx;

namespace {

// A stream for the reader alone. Quiet, it hears nothing and the elements
// stay queued for the test; live (active and connected), it hands over what
// its reader queues, counting the wake-ups.
class TestStream final : public TXMLStream {
public:
    explicit TestStream(bool live = false) : TXMLStream(u"stream:stream")
    {
        _active = live;
        SetConnected(live);
    }
    ~TestStream() override { DetachThread(); }
    void Adopt(std::shared_ptr<TParseThread> thread) { _thread = std::move(thread); }
    void JabberMessage(TJabberMsg& msg) override
    {
        if (msg.lparam == WM_XML) {
            ++wakes;
            DeliverQueued();
        }
    }
    void Connect(const TConnectionSettings&) override {}
    void Send(const WideString&) override {}
    void Disconnect() override {}
    bool isSSLCapable() override { return false; }
    void EnableSSL() override {}
    void EnableCompression() override {}

    int wakes = 0;
};

// A reader thread that receives the bytes in small reads as fast as it may.
class Feeder final : public TParseThread {
public:
    Feeder(TXMLStream* stream, std::string bytes, TParseQueue::Limits limits)
        : TParseThread(stream, u"stream:stream", 4096, limits), bytes_(std::move(bytes))
    {
    }
    std::atomic<std::size_t> fed{0};

protected:
    void Run() override
    {
        const std::size_t n = std::min<std::size_t>(100, bytes_.size() - fed);
        PushUtf8(std::string_view(bytes_).substr(fed, n));
        fed += n;
        if (fed == bytes_.size())
            Terminate();
    }

private:
    const std::string bytes_;
};

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> delivered; // names of the elements delivered before the refusal
    const char* condition;              // empty: nothing refused
};

} // namespace

TEST(ParseThread, ReceivedBytesBecomeOneElementPerFragmentOrAStreamError)
{
    const Case cases[] = {
        {"a NUL for a name", std::string("<a/><\0/>", 8), {"a"}, kNotWellFormed},
        {"a fragment the parser reads as two elements", "<t/'><s/'>", {}, kNotWellFormed},
        {"a name that is not an XML name", "<a/><=/>", {"a"}, kNotWellFormed},
        {"a stray continuation byte", "<a/><b>\x80</b>", {"a"}, kNotWellFormed},
        {"an overlong encoding", "<b>\xC0\xAF</b>", {}, kNotWellFormed},
        {"an encoded surrogate", "<b>\xED\xA0\x80</b>", {}, kNotWellFormed},
        {"beyond U+10FFFF", "<b>\xF4\x90\x80\x80</b>", {}, kNotWellFormed},
        {"a declaration", "<!DOCTYPE b><b/>", {}, kRestrictedXml},
        {"good text in several languages", "<b>\xE4\xB8\xAD \xF0\x9F\x98\x80 \xC3\xA9</b><c/>", {"b", "c"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestStream stream;
        const auto thread = Thread::Create<TParseThread>(&stream, u"stream:stream", std::size_t{4096});
        std::string condition;
        try {
            thread->PushUtf8(c.bytes);
        } catch (const EXMLStream& e) {
            condition = e.Condition();
        }
        EXPECT_EQ(condition, c.condition);
        EXPECT_EQ(thread->StreamError(), c.condition);
        std::vector<std::string> delivered;
        while (const auto tag = thread->GetTag())
            delivered.push_back(WideToUtf8(tag->Name()));
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST(ParseThread, AReaderFasterThanTheMainThreadStopsAtTheBoundAndLosesNothing)
{
    constexpr int kMessages = 2000;
    constexpr std::size_t kBound = 16;
    std::string bytes;
    for (int i = 0; i < kMessages; ++i)
        bytes += "<message id='" + std::to_string(i) + "'><body>text " + std::to_string(i) + "</body></message>";
    StandaloneBackend backend;
    MessageLoop loop(backend);
    TestStream stream(true);
    std::vector<int> ids;
    std::vector<std::size_t> perWake;
    int lastWake = -1;
    stream.RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        ASSERT_EQ(event, "xml");
        ids.push_back(std::stoi(WideToUtf8(tag->GetAttribute(u"id"))));
        if (stream.wakes != lastWake) {
            lastWake = stream.wakes;
            perWake.push_back(0);
        }
        ++perWake.back();
    }});
    const auto thread = Thread::Create<Feeder>(&stream, bytes, TParseQueue::Limits{kBound, 1 << 20});
    stream.Adopt(thread);
    thread->Start();

    // The main thread does not run: the reader fills the queue to its bound and waits there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread->Queue().Count() < kBound && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(thread->Queue().Count(), kBound);
    EXPECT_LT(thread->fed.load(), bytes.size());
    EXPECT_EQ(thread->Queue().Count(), kBound);

    // One wake-up takes all that waits, and everything arrives once, in order.
    ASSERT_TRUE(loop.PumpUntil([&] { return ids.size() == kMessages; }, std::chrono::seconds(30)));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(ids[std::size_t(i)], i);
    ASSERT_FALSE(perWake.empty());
    EXPECT_GE(perWake.front(), kBound);
    EXPECT_LT(stream.wakes, kMessages);
    EXPECT_LE(thread->Queue().Count(), kBound);
}

TEST(ParseThread, PastTheSoftBoundOnlyAwaitedAnswersAndTheStreamErrorAreKept)
{
    // The bound here is 4096 characters; the hard one stays far above.
    const std::string big(8000, 'x');
    const std::string answer = "<query xmlns='jabber:iq:roster'><item jid='a@kelvo.test' name='" + big + "'/></query>";
    struct Large {
        const char* name;
        std::string bytes;
        bool kept;
    };
    const Large cases[] = {
        {"an awaited answer without a sender", "<iq type='result' id='r1'>" + answer + "</iq>", true},
        {"an awaited answer from the server", "<iq type='error' id='r1' from='Kelvo.Test'>" + answer + "</iq>", true},
        {"an awaited answer from a contact", "<iq type='result' id='r1' from='bob@kelvo.test/x'>" + answer + "</iq>",
         false},
        {"an answer no one awaits", "<iq type='result' id='r2'>" + answer + "</iq>", false},
        {"a request with the awaited id", "<iq type='set' id='r1'>" + answer + "</iq>", false},
        {"a message", "<message id='r1'><body>" + big + "</body></message>", false},
        {"a stream error", "<stream:error><system-shutdown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/><text>" + big +
                               "</text></stream:error>",
         true},
    };
    for (const Large& c : cases) {
        SCOPED_TRACE(c.name);
        TestStream stream;
        stream.Awaited()->Await(u"r1", {u"kelvo.test"}, true);
        const auto thread = Thread::Create<TParseThread>(&stream, u"stream:stream", std::size_t{4096});
        // In reads of 1000 bytes, as a socket may hand them over.
        for (std::size_t at = 0; at < c.bytes.size(); at += 1000)
            thread->PushUtf8(std::string_view(c.bytes).substr(at, 1000));
        const auto tag = thread->GetTag();
        ASSERT_EQ(tag != nullptr, c.kept);
        if (!tag)
            continue;
        if (tag->Name() == u"iq") {
            EXPECT_EQ(tag->QueryXPTag(u"/iq/query/item")->GetAttribute(u"name"), Utf8ToWide(big));
        } else {
            // The condition stays; the text is cut to the length of a heading.
            EXPECT_TRUE(tag->TagExists(u"system-shutdown"));
            EXPECT_EQ(tag->GetBasicText(u"text"), WideString(1000, u'x'));
        }
    }
}

// A server's stream error whose text is many mebibytes: read past like any
// stanza past the bound, it still says why the stream ends, with a heading of
// its text, and it is not held whole meanwhile. (The reader's peak memory
// is a figure of bench/xml's stream error bench.)
TEST(ParseThread, AStreamErrorOfManyMebibytesKeepsItsConditionAndAHeading)
{
    for (const std::size_t mebibytes : {10, 50}) {
        SCOPED_TRACE(mebibytes);
        TestStream stream;
        const auto thread = Thread::Create<TParseThread>(&stream, u"stream:stream", TStreamCutter::kDefaultMaxStanza);
        thread->PushUtf8("<stream:error><see-other-host xmlns='urn:ietf:params:xml:ns:xmpp-streams'>x.example"
                         "</see-other-host><text xmlns='urn:ietf:params:xml:ns:xmpp-streams'>&lt;why&gt; ");
        const std::string chunk(64 * 1024, 'w');
        std::size_t mostHeld = 0;
        for (std::size_t sent = 0; sent < mebibytes << 20; sent += chunk.size()) {
            thread->PushUtf8(chunk);
            mostHeld = std::max(mostHeld, thread->Pending());
        }
        // What is read past is not held: at most a read's worth at a time.
        EXPECT_LE(mostHeld, TStreamCutter::kDefaultMaxStanza + chunk.size());
        thread->PushUtf8("</text></stream:error>");
        const auto tag = thread->GetTag();
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->Name(), u"stream:error");
        EXPECT_TRUE(tag->TagExists(u"see-other-host"));
        EXPECT_EQ(tag->GetBasicText(u"text"), u"<why> " + WideString(994, u'w'));
        EXPECT_EQ(thread->StreamError(), "");
    }
}
