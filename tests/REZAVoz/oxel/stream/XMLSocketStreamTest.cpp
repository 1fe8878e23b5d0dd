// The socket stream against scripted servers on loopback: framing across
// reads, the end of the stream, the stanza bound, failed writes, keep-alive
// on an injected clock, disconnecting in every state, proxies, TLS verdicts,
// STARTTLS and compression.
#include "REZAVoz/oxel/signals/ReceivedElement.h"
#include "REZAVoz/oxel/stream/ParseQueue.h"
#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/stream/StreamPeer.h"
#include "REZAVoz/oxel/stream/XMLSocketStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/loop/StandaloneBackend.h"
#include "platform/net/NetTestSupport.h"
#include "platform/net/TestPki.h"
#include "platform/net/TlsIOHandler.h"
#include "platform/sys/ManualClock.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

const std::string kServerHeader = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.com' "
                                  "version='1.0'>";
const std::string kClientHeader = "<stream:stream to='example.com' xmlns='jabber:client' "
                                  "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";

// The server's side of the stream opening.
void OpenStream(StreamPeer& peer, const std::string& after = {})
{
    peer.ReadUntil(kClientHeader);
    peer.Write(kServerHeader + after);
}

// A port on which nothing listens.
std::uint16_t ClosedPort()
{
    LoopbackListener listener;
    return listener.Port();
}

class SocketStream : public testing::Test {
protected:
    SocketStream()
    {
        stream_->RegisterStreamCallback({[this](const std::string& event, TXMLTag* tag) { Record(event, tag); }});
        stream_->OnData = [this](bool send, const WideString& text) { (send ? sent_ : received_).push_back(text); };
    }
    ~SocketStream() override
    {
        stream_.reset();
        loop_.ProcessMessages();
    }

    void Record(const std::string& event, TXMLTag* tag)
    {
        if (event == "xml") {
            events_.push_back("xml:" + WideToUtf8(tag->Name()));
            elements_.push_back(tag->XML());
        } else {
            events_.push_back(event);
            if (tag)
                elements_.push_back(tag->XML());
        }
        if (react_)
            react_(event, tag);
        if (event == "connected" && sendHeader_)
            stream_->Send(Utf8ToWide(kClientHeader));
    }

    TConnectionSettings Settings(std::uint16_t port) const
    {
        TConnectionSettings s;
        s.addresses = {{"127.0.0.1", port}};
        s.server = u"example.com";
        s.useSystemStore = false;
        s.connectTimeout = 10s;
        return s;
    }

    void Serve(std::function<void(StreamPeer&)> script)
    {
        server_ = std::make_unique<FakeServer>([script = std::move(script)](int fd) {
            StreamPeer peer(fd);
            script(peer);
        });
    }

    // Runs the loop until `done` holds; false after 10 s of real time.
    bool Pump(const std::function<bool()>& done, std::chrono::seconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            backend_.ProcessPending(20ms);
        }
        return true;
    }
    bool PumpFor(const std::string& event, std::chrono::seconds limit = 10s)
    {
        return Pump([&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); }, limit);
    }
    bool SentBlanks() const { return std::count(sent_.begin(), sent_.end(), u"    ") > 0; }

    StandaloneBackend backend_;
    ManualClock clock_;
    MessageLoop loop_{backend_, clock_};
    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<TXMLSocketStream> stream_ = std::make_unique<TXMLSocketStream>();
    std::vector<std::string> events_;
    std::vector<WideString> elements_;
    std::vector<WideString> sent_;
    std::vector<WideString> received_;
    std::function<void(const std::string&, TXMLTag*)> react_;
    bool sendHeader_ = true;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(SocketStream, DeliversEachElementOnceWholeWhateverTheReadsCut)
{
    Serve([](StreamPeer& peer) {
        // The first read ends inside a three-byte character and inside a stanza.
        OpenStream(peer, "<presence id='p1'/><message id='m1'><body>\xE4\xB8");
        peer.ReadUntil("<ack/>");
        peer.Write("\xAD</body></message><iq type='get' id='i1'><query xmlns='q'/></i");
        peer.ReadUntil("<ack2/>");
        peer.Write("q>");
        peer.WaitForClose();
    });
    react_ = [this](const std::string&, TXMLTag* tag) {
        if (tag && tag->Name() == u"presence")
            stream_->Send(u"<ack/>");
        if (tag && tag->Name() == u"message")
            stream_->Send(u"<ack2/>");
    };
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("xml:iq"));

    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:presence", "xml:message", "xml:iq"}));
    const auto header = CreateTagFromXML(elements_[0]);
    EXPECT_EQ(header->GetAttribute(u"id"), u"s1");
    EXPECT_EQ(header->ChildCount(), 0);
    EXPECT_EQ(CreateTagFromXML(elements_[2])->GetBasicText(u"body"), u"\u4E2D");
    const auto iq = CreateTagFromXML(elements_[3]);
    EXPECT_EQ(iq->GetAttribute(u"id"), u"i1");
    ASSERT_NE(iq->GetFirstTag(u"query"), nullptr);
    EXPECT_EQ(iq->GetFirstTag(u"query")->GetAttribute(u"xmlns"), u"q");
    // Each element's text reached the data callback before the element itself.
    EXPECT_EQ(received_.size(), 4u);
    EXPECT_EQ(received_[1], elements_[1]);
    EXPECT_EQ(sent_.front(), Utf8ToWide(kClientHeader));
    EXPECT_EQ(stream_->LocalIP(), u"127.0.0.1");
    EXPECT_TRUE(stream_->Active());
}

TEST_F(SocketStream, AfterConnectedIsSetElementsArriveThroughTheMessageQueue)
{
    Serve([](StreamPeer& peer) {
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        peer.Write("<message id='a'/><message id='b'/>");
        peer.WaitForClose();
    });
    react_ = [this](const std::string&, TXMLTag* tag) {
        if (tag && tag->Name() == u"stream:stream") {
            stream_->SetConnected(true);
            stream_->Send(u"<go/>");
        }
    };
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(Pump([&] { return events_.size() == 4; }));
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:message", "xml:message"}));
    EXPECT_EQ(CreateTagFromXML(elements_[2])->GetAttribute(u"id"), u"b");
}

TEST_F(SocketStream, EndOfTheStreamAnywhereInAReadEndsTheConnection)
{
    std::promise<bool> closed;
    Serve([&closed](StreamPeer& peer) {
        OpenStream(peer, "<message id='m1'/>  </stream:stream><message id='late'/>");
        closed.set_value(peer.WaitForClose());
    });
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("disconnected"));
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:message", "commerror", "disconnected"}));
    EXPECT_FALSE(stream_->Active());
    EXPECT_EQ(stream_->LastError(), "The server ended the stream");
    // The client let go of the connection.
    EXPECT_TRUE(closed.get_future().get());
}

namespace {

// The text is made when its case runs: every process of the program (each
// shard, each death-test child) registers the cases, and the stanza past the
// hard bound is 64 MiB.
struct BrokenCase {
    const char* name;
    std::string (*text)();
    const char* condition;
    const char* error;
};

std::string Nested(int depth)
{
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += "<a>";
    for (int i = 0; i < depth; ++i)
        out += "</a>";
    return out;
}

class SocketStreamBroken : public SocketStream, public testing::WithParamInterface<BrokenCase> {};

} // namespace

TEST_P(SocketStreamBroken, TextTheStreamCannotBeIsAnsweredWithAStreamErrorAndTheEnd)
{
    const BrokenCase& c = GetParam();
    // Made before the connection, and held by the server's script.
    const auto text = std::make_shared<const std::string>(c.text());
    std::promise<std::string> last;
    Serve([text, &last](StreamPeer& peer) {
        OpenStream(peer, "<message id='small'/>");
        peer.ReadUntil("<ack/>");
        peer.Write(*text);
        last.set_value(peer.ReadUntil("</stream:stream>"));
        peer.WaitForClose();
    });
    react_ = [this](const std::string&, TXMLTag* tag) {
        if (tag && tag->Name() == u"message")
            stream_->Send(u"<ack/>");
    };
    TConnectionSettings settings = Settings(server_->Port());
    settings.maxStanza = 4096;
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("disconnected"));
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:message", "stream-error", "disconnected"}));
    EXPECT_NE(stream_->LastError().find(c.error), std::string::npos) << stream_->LastError();
    const WideString condition =
        u"<" + Utf8ToWide(c.condition) + u" xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>";
    const WideString error = u"<stream:error>" + condition;
    // The listeners learn it was ours (the session then logs in again).
    EXPECT_EQ(elements_.back(), u"<stream:error origin=\"client\">" + condition);
    auto written = last.get_future();
    ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(Utf8ToWide(written.get()), error + u"</stream:stream>");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SocketStreamBroken,
    testing::Values(BrokenCase{"StanzaPastTheHardBound",
                               [] {
                                   return "<message><body>" +
                                          std::string(TStreamCutter::kDefaultHardMaxStanza, 'x') + "</body></message>";
                               },
                               "policy-violation", "Stanza too large"},
                    BrokenCase{"TextOutsideAnyElement", [] { return std::string("HTTP/1.1 400 Bad Request\r\n"); },
                               "not-well-formed", "Text outside an element"},
                    BrokenCase{"StrayEndTag", [] { return std::string("</message>"); }, "not-well-formed",
                               "End tag outside an element"},
                    BrokenCase{"NestedPastTheHardBound",
                               [] { return Nested(TStreamCutter::kDefaultHardMaxDepth + 1); }, "policy-violation",
                               "nested too deep"}),
    [](const testing::TestParamInfo<BrokenCase>& p) { return std::string(p.param.name); });

// Any server may forward a stanza past our bounds: it is read past alone, a
// request among such stanzas is refused, and the stream goes on.
TEST_F(SocketStream, StanzasPastTheBoundsAreDroppedAloneAndRequestsAmongThemRefused)
{
    const std::string big(8192, 'x');
    const std::string text =
        "<message id='large'><body>" + big + "</body></message>" +                                 // size
        "<iq type='get' id='q1' from='bob@example.com/x'><query xmlns='urn:x'>" + big + "</query></iq>" + //
        "<iq type='set' id='q2' from='bob@example.com/x'>" + Nested(300) + "</iq>" +              // depth
        "<iq type='result' id='r1' from='bob@example.com/x'>" + Nested(300) + "</iq>" +
        "<message id='after'/>";
    std::promise<std::string> answers;
    Serve([&](StreamPeer& peer) {
        OpenStream(peer, text);
        std::string got = peer.ReadUntil("id=\"q2\"");
        got += peer.ReadUntil("</iq>");
        answers.set_value(got);
        peer.Write("</stream:stream>");
        peer.WaitForClose();
    });
    TConnectionSettings settings = Settings(server_->Port());
    settings.maxStanza = 4096;
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("disconnected"));
    // Only the stanza within the bounds reaches the listeners, after the
    // note of the answer read past (for its request to fail); no stream error.
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "dropped", "xml:message", "commerror", "disconnected"}));
    EXPECT_EQ(CreateTagFromXML(elements_[1])->GetAttribute(u"id"), u"r1");
    EXPECT_EQ(CreateTagFromXML(elements_[1])->GetAttribute(u"dropped"), u"depth");
    EXPECT_EQ(CreateTagFromXML(elements_[2])->GetAttribute(u"id"), u"after");
    auto written = answers.get_future();
    ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
    const std::string got = written.get();
    for (const char* id : {"q1", "q2"}) {
        const std::string answer = std::string("<iq id=\"") + id +
                                   "\" to=\"bob@example.com/x\" type=\"error\"><error type=\"modify\">"
                                   "<policy-violation xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
        EXPECT_NE(got.find(answer), std::string::npos) << got;
    }
    EXPECT_EQ(got.find("r1"), std::string::npos) << got;
}

TEST_F(SocketStream, GoodStanzasBeforeBrokenTextInTheSameReadAreDelivered)
{
    Serve([](StreamPeer& peer) {
        // Header, two stanzas and a stray end tag in one write.
        OpenStream(peer, "<message id='a'/><message id='b'/></message>");
        peer.WaitForClose();
    });
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("disconnected"));
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:message", "xml:message", "stream-error",
                               "disconnected"}));
    EXPECT_NE(stream_->LastError().find("End tag outside an element"), std::string::npos) << stream_->LastError();
}

namespace {

// How a flood ends: the text after it, whether the server then closes, the
// events after its last stanza and what LastError holds.
struct FloodEndCase {
    const char* name;
    std::string end;
    bool serverCloses;
    std::vector<std::string> last;
    const char* error;
};

class SocketStreamFloodEnd : public SocketStream, public testing::WithParamInterface<FloodEndCase> {};

} // namespace

// Connected, one thread reads and cuts while another builds the trees: what
// ends the stream still comes after every stanza read before it, in order.
TEST_P(SocketStreamFloodEnd, EveryStanzaReadBeforeTheEndIsDeliveredFirst)
{
    const FloodEndCase& c = GetParam();
    constexpr int kStanzas = 3000;
    Serve([&c](StreamPeer& peer) {
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        std::string flood;
        for (int i = 0; i < kStanzas; ++i)
            flood += "<message id='" + std::to_string(i) + "'><body>" + std::string(200, 'x') + "</body></message>";
        peer.Write(flood + c.end);
        if (!c.serverCloses)
            peer.WaitForClose();
    });
    std::vector<WideString> ids;
    react_ = [&](const std::string&, TXMLTag* tag) {
        if (tag && tag->Name() == u"stream:stream") {
            stream_->SetConnected(true);
            stream_->Send(u"<go/>");
        } else if (tag && tag->Name() == u"message") {
            ids.push_back(tag->GetAttribute(u"id"));
        }
    };
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("disconnected"));
    ASSERT_EQ(ids.size(), std::size_t(kStanzas));
    for (int i = 0; i < kStanzas; ++i)
        ASSERT_EQ(ids[std::size_t(i)], Utf8ToWide(std::to_string(i)));
    ASSERT_EQ(events_.size(), 2 + kStanzas + c.last.size());
    EXPECT_EQ(Events(events_.end() - std::ptrdiff_t(c.last.size()), events_.end()), c.last);
    EXPECT_NE(stream_->LastError().find(c.error), std::string::npos) << stream_->LastError();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SocketStreamFloodEnd,
    testing::Values(FloodEndCase{"BadlyNamedElement", "<message id='bad'><1a/></message>", false,
                                 {"stream-error", "disconnected"}, "badly named"},
                    FloodEndCase{"StrayEndTag", "</message>", false, {"stream-error", "disconnected"},
                                 "End tag outside an element"},
                    FloodEndCase{"StreamEndTag", "</stream:stream>", false, {"commerror", "disconnected"},
                                 "The server ended the stream"},
                    FloodEndCase{"ServerCloses", "", true, {"disconnected"}, ""}),
    [](const testing::TestParamInfo<FloodEndCase>& p) { return std::string(p.param.name); });

TEST_F(SocketStream, AGracefulCloseByTheServerIsDisconnectedAlone)
{
    Serve([](StreamPeer& peer) { OpenStream(peer); });
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("disconnected"));
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "disconnected"}));
    EXPECT_EQ(stream_->LastError(), "");
}

TEST_F(SocketStream, AFailedWriteIsReportedAfterSendReturns)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    Serve([released](StreamPeer& peer) {
        OpenStream(peer);
        // Reads nothing more, so the client's buffers fill up. The peer holds
        // on far longer than the write time-out: sending 16 MiB may take
        // seconds in a sanitizer build on a busy machine, and a peer that
        // closed first would end the stream without the write failing.
        released.wait_for(60s);
    });
    TConnectionSettings settings = Settings(server_->Port());
    settings.writeTimeout = 200ms;
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("xml:stream:stream"));

    stream_->Send(u"<message><body>" + WideString(16 * 1024 * 1024, u'x') + u"</body></message>");
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream"}));
    ASSERT_TRUE(PumpFor("disconnected", 60s));
    release.set_value();
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "commerror", "disconnected"}));
    EXPECT_FALSE(stream_->LastError().empty());
    // Nothing further is written once the end is known.
    stream_->Send(u"<presence/>");
    EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(SocketStream, KeepAliveSendsFourBlanksAfterAFullIntervalOfSilence)
{
    std::promise<std::string> tail;
    Serve([&tail](StreamPeer& peer) {
        OpenStream(peer);
        peer.ReadUntil("<a/>");
        tail.set_value(peer.ReadUntil("    "));
        peer.WaitForClose();
    });
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("xml:stream:stream"));

    clock_.Advance(59s);
    loop_.ProcessMessages();
    EXPECT_FALSE(SentBlanks());
    // A send postpones the next blanks by a whole interval.
    stream_->Send(u"<a/>");
    clock_.Advance(59s);
    loop_.ProcessMessages();
    EXPECT_FALSE(SentBlanks());
    clock_.Advance(1s);
    loop_.ProcessMessages();
    EXPECT_EQ(std::count(sent_.begin(), sent_.end(), u"    "), 1);

    auto received = tail.get_future();
    ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(received.get(), "    ");
}

TEST_F(SocketStream, WithoutKeepAliveNoBlanksAreSent)
{
    Serve([](StreamPeer& peer) {
        OpenStream(peer);
        peer.WaitForClose();
    });
    TConnectionSettings settings = Settings(server_->Port());
    settings.keepAliveInterval = 0ms;
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("xml:stream:stream"));
    clock_.Advance(24h);
    loop_.ProcessMessages();
    EXPECT_FALSE(SentBlanks());
}

TEST_F(SocketStream, DisconnectWhileConnectingReturnsAtOnceAndReportsDisconnected)
{
    // A SOCKS 5 proxy that takes the greeting and never answers.
    std::atomic<bool> greeted{false};
    std::promise<bool> closed;
    server_ = std::make_unique<FakeServer>([&](int fd) {
        ReadExact(fd, 3);
        greeted = true;
        closed.set_value(StreamPeer(fd).WaitForClose());
    });
    TConnectionSettings settings = Settings(4444);
    settings.proxy.kind = ProxySettings::Kind::Socks5;
    settings.proxy.host = "127.0.0.1";
    settings.proxy.port = server_->Port();
    settings.connectTimeout = 0ms; // only the cancellation can end it
    stream_->Connect(settings);
    ASSERT_TRUE(Pump([&] { return greeted.load(); }));

    stream_->Disconnect();
    EXPECT_EQ(events_, (Events{"disconnected"}));
    EXPECT_FALSE(stream_->Active());
    EXPECT_TRUE(closed.get_future().get());
    loop_.ProcessMessages();
    EXPECT_EQ(events_, (Events{"disconnected"}));
}

class SocketStreamDisconnect : public SocketStream, public testing::WithParamInterface<bool> {};

TEST_P(SocketStreamDisconnect, ReportsCommErrorThenDisconnectedAndTheListenerMayFreeTheStream)
{
    const bool posted = GetParam();
    std::promise<bool> closed;
    Serve([&closed](StreamPeer& peer) {
        OpenStream(peer);
        closed.set_value(peer.WaitForClose());
    });
    // As the session does: the stream goes with "disconnected".
    react_ = [this](const std::string& event, TXMLTag*) {
        if (event == "disconnected")
            stream_.reset();
    };
    stream_->Connect(Settings(server_->Port()));
    ASSERT_TRUE(PumpFor("xml:stream:stream"));
    stream_->SetConnected(posted);

    stream_->Disconnect();
    if (posted) {
        // Heard from the message queue, after Disconnect returned.
        EXPECT_EQ(events_.size(), 2u);
        ASSERT_TRUE(PumpFor("disconnected"));
    }
    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "commerror", "disconnected"}));
    EXPECT_EQ(stream_, nullptr);
    EXPECT_TRUE(closed.get_future().get());
}

INSTANTIATE_TEST_SUITE_P(HandOff, SocketStreamDisconnect, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Posted" : "Synchronous"; });

// A listener ends the connection, or frees the stream, in the middle of a
// burst the reader has queued and the main thread takes in batches: ending
// it, what was read before the end still arrives whole and in order, then
// "commerror" and "disconnected", and nothing after them; freeing it,
// nothing more arrives at all.
class SocketStreamMidBurst : public SocketStream, public testing::WithParamInterface<bool> {};

TEST_P(SocketStreamMidBurst, AListenerEndingTheConnectionHearsNothingOutOfOrderOrAfterTheEnd)
{
    const bool frees = GetParam();
    // Reads large enough that their trees are built on the reader's second thread.
    constexpr int kMessages = 4000;
    constexpr int kEndAt = 100;
    std::promise<bool> closed;
    Serve([&closed](StreamPeer& peer) {
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        std::string burst;
        for (int i = 0; i < kMessages; ++i)
            burst += "<message id='" + std::to_string(i) + "'/>";
        peer.Write(burst);
        closed.set_value(peer.WaitForClose());
    });
    std::vector<int> ids;
    react_ = [&](const std::string& event, TXMLTag* tag) {
        if (event == "xml" && tag->Name() == u"stream:stream") {
            stream_->SetConnected(true);
            stream_->Send(u"<go/>");
        } else if (event == "xml") {
            ids.push_back(std::stoi(WideToUtf8(tag->GetAttribute(u"id"))));
            if (ids.size() == kEndAt) {
                if (frees)
                    stream_.reset();
                else
                    stream_->Disconnect();
            }
        }
    };
    stream_->Connect(Settings(server_->Port()));
    if (frees) {
        ASSERT_TRUE(Pump([&] { return stream_ == nullptr; }));
        loop_.ProcessMessages();
        EXPECT_EQ(ids.size(), std::size_t(kEndAt));
    } else {
        ASSERT_TRUE(PumpFor("disconnected"));
        loop_.ProcessMessages();
        ASSERT_GE(ids.size(), std::size_t(kEndAt));
        ASSERT_GE(events_.size(), 2u);
        EXPECT_EQ(events_[events_.size() - 2], "commerror");
        EXPECT_EQ(events_.back(), "disconnected");
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], int(i));
    EXPECT_TRUE(closed.get_future().get());
}

INSTANTIATE_TEST_SUITE_P(Burst, SocketStreamMidBurst, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Freed" : "Disconnected"; });

TEST_F(SocketStream, TriesTheNextAddressWhenAConnectionFails)
{
    Serve([](StreamPeer& peer) {
        OpenStream(peer);
        peer.WaitForClose();
    });
    TConnectionSettings settings = Settings(server_->Port());
    settings.addresses.insert(settings.addresses.begin(), {"127.0.0.1", ClosedPort()});
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("xml:stream:stream"));
    EXPECT_EQ(events_.front(), "connected");
}

TEST_F(SocketStream, AFailedAttemptIsDisconnectedAloneWithItsReason)
{
    TConnectionSettings settings = Settings(ClosedPort());
    settings.addresses.push_back({"127.0.0.1", ClosedPort()});
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("disconnected"));
    EXPECT_EQ(events_, (Events{"disconnected"}));
    EXPECT_NE(stream_->LastError().find("refused"), std::string::npos) << stream_->LastError();
    EXPECT_FALSE(stream_->Active());
}

struct ProxyCase {
    const char* name;
    const char* reply;
    Events events;
    const char* error;
};

class SocketStreamHttpProxy : public SocketStream, public testing::WithParamInterface<ProxyCase> {};

TEST_P(SocketStreamHttpProxy, TheTunnelIsAskedForTheServerAndItsReplyChecked)
{
    const ProxyCase& c = GetParam();
    std::promise<std::string> request;
    Serve([&](StreamPeer& peer) {
        request.set_value(peer.ReadUntil("\r\n\r\n"));
        peer.Write(c.reply);
        if (std::string(c.reply).find(" 200 ") != std::string::npos)
            OpenStream(peer);
        peer.WaitForClose();
    });
    TConnectionSettings settings = Settings(5222);
    settings.addresses = {{"xmpp.example.com", 5222}};
    settings.proxy.kind = ProxySettings::Kind::Http;
    settings.proxy.host = "127.0.0.1";
    settings.proxy.port = server_->Port();
    settings.proxy.authentication = true;
    settings.proxy.username = "user";
    settings.proxy.password = "secret";
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor(c.events.back()));
    EXPECT_EQ(events_, c.events);
    const std::string sent = request.get_future().get();
    EXPECT_EQ(sent.rfind("CONNECT xmpp.example.com:5222 HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << sent;
    EXPECT_NE(stream_->LastError().find(c.error), std::string::npos) << stream_->LastError();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SocketStreamHttpProxy,
    testing::Values(ProxyCase{"AcceptedWithBareLineFeeds", "HTTP/1.1 200 Connection established\n\n",
                              {"connected", "xml:stream:stream"}, ""},
                    ProxyCase{"RefusedWith407", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
                              {"disconnected"}, "407"}),
    [](const testing::TestParamInfo<ProxyCase>& p) { return std::string(p.param.name); });

TEST_F(SocketStream, WithoutTlsTheConnectionIsPlainAndNoTlsIsOffered)
{
    struct Restore {
        ~Restore() { TlsIOHandler::SetAvailable(true); }
    } restore;
    TlsIOHandler::SetAvailable(false);
    Serve([](StreamPeer& peer) {
        OpenStream(peer);
        peer.WaitForClose();
    });
    TConnectionSettings settings = Settings(server_->Port());
    settings.ssl = TSslMode::DirectTls;
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("xml:stream:stream"));
    EXPECT_FALSE(stream_->isSSLCapable());
    // Never on in clear after the server's "proceed".
    EXPECT_THROW(stream_->EnableSSL(), Exception);
}

namespace {

// When a TLS stream is freed just before the process ends: with its
// connection live, while its handshake is in flight, or while its reader
// waits for the main thread to take "connected" with the certificate's
// verdict (the reader then outlives the stream for a moment).
enum class FreedAt { Live, MidHandshake, MidVerdict };

// The folder of the keys the children use, made once by the parent.
constexpr const char* kStreamKeysVariable = "KELVO_TEST_STREAM_KEYS";

// Waits for `done` without running the loop; false after 10 s.
bool WaitWithoutLoop(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TConnectionSettings LoopbackSettings(std::uint16_t port)
{
    TConnectionSettings s;
    s.addresses = {{"127.0.0.1", port}};
    s.server = u"example.com";
    s.useSystemStore = false;
    return s;
}

// In a process of its own: first a plain stream freed while its reader waits
// for the main thread, before the TLS library has started (as plain cases do
// before TLS ones in a run of the suite); then a TLS stream freed `when`, and
// the process ends at once. Whatever its threads made must go with them.
[[noreturn]] void FreeStreamsAndExit(StandaloneBackend& backend, FreedAt when, const std::filesystem::path& keys)
{
    // The server's last writes may meet a connection the client has closed.
    std::signal(SIGPIPE, SIG_IGN);
    {
        FakeServer plain([](int fd) { (void)ReadToEnd(fd); });
        auto stream = std::make_unique<TXMLSocketStream>();
        stream->Connect(LoopbackSettings(plain.Port()));
        if (!WaitWithoutLoop([&] { return stream->ReaderWaits(); }))
            std::exit(3);
        stream.reset();
        plain.Join();
    }
    const auto cert = std::make_shared<const TestCert>(ReadPem(keys / "server.pem"));
    std::promise<void> hello;
    FakeServer server([cert, when, &hello](int fd) {
        if (when == FreedAt::MidHandshake) {
            (void)ReadExact(fd, 5); // the client's hello has begun
            hello.set_value();
            (void)ReadToEnd(fd);
            return;
        }
        StreamPeer peer(fd);
        peer.StartTls(*cert);
        if (when == FreedAt::Live)
            OpenStream(peer);
        peer.WaitForClose();
    });
    bool opened = false;
    auto stream = std::make_unique<TXMLSocketStream>();
    stream->RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        if (event == "connected")
            stream->Send(Utf8ToWide(kClientHeader));
        opened = opened || (tag && tag->Name() == u"stream:stream");
    }});
    TConnectionSettings s = LoopbackSettings(server.Port());
    s.caFile = (keys / "ca.pem").string();
    s.ssl = TSslMode::DirectTls;
    stream->Connect(s);
    bool reached = false;
    if (when == FreedAt::Live) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!opened && std::chrono::steady_clock::now() < end)
            backend.ProcessPending(20ms);
        reached = opened;
    } else if (when == FreedAt::MidHandshake) {
        reached = hello.get_future().wait_for(10s) == std::future_status::ready;
    } else {
        reached = WaitWithoutLoop([&] { return stream->ReaderWaits(); });
    }
    stream.reset();
    server.Join();
    std::exit(reached ? 0 : 3);
}

} // namespace

TEST_F(SocketStream, AStreamFreedJustBeforeExitTakesItsReaderThreadWithIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each child is this program started again, running this body up to its
    // own case: the keys are made once, by the parent, for all of them.
    const char* made = std::getenv(kStreamKeysVariable);
    std::optional<TempDir> own;
    if (!made) {
        own.emplace();
        const TestCert ca = MakeCert({.cn = "Test Authority", .ca = true});
        WritePem(own->Path() / "ca.pem", ca);
        WritePem(own->Path() / "server.pem", MakeCert({.cn = "example.com"}, &ca), true);
        ASSERT_EQ(setenv(kStreamKeysVariable, own->Path().c_str(), 1), 0);
    }
    struct Unset {
        ~Unset() { unsetenv(kStreamKeysVariable); }
    } unset;
    const std::filesystem::path keys = made ? std::filesystem::path(made) : own->Path();
    for (const FreedAt when : {FreedAt::Live, FreedAt::MidHandshake, FreedAt::MidVerdict}) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EXIT(FreeStreamsAndExit(backend_, when, keys), testing::ExitedWithCode(0), "")
                << "freed at " << static_cast<int>(when);
    }
}

namespace {

// An authority in a CA file that the stream trusts, and one it does not know.
class SocketStreamTls : public SocketStream {
protected:
    SocketStreamTls() { WritePem(caFile_, ca_); }
    TConnectionSettings TlsSettings(std::uint16_t port) const
    {
        TConnectionSettings s = Settings(port);
        s.caFile = caFile_.string();
        return s;
    }

    TempDir dir_;
    std::filesystem::path caFile_ = dir_.Path() / "ca.pem";
    TestCert ca_ = MakeCert({.cn = "Test Authority", .ca = true});
    TestCert stranger_ = MakeCert({.cn = "Unknown Authority", .ca = true});
};

struct VerdictCase {
    const char* name;
    CertSpec spec;
    bool trusted;
    const char* text; // empty: no "ssl-error"; else the beginning of its text
};

class SocketStreamVerdict : public SocketStreamTls, public testing::WithParamInterface<VerdictCase> {};

const long kDay = 24 * 3600;

} // namespace

TEST_P(SocketStreamVerdict, TlsFromTheFirstByteReportsAFailedCheckAndGoesOn)
{
    const VerdictCase& c = GetParam();
    // Held by the server's script: it may run on after the test body.
    const auto cert = std::make_shared<const TestCert>(MakeCert(c.spec, c.trusted ? &ca_ : &stranger_));
    Serve([cert](StreamPeer& peer) {
        peer.StartTls(*cert);
        OpenStream(peer);
        peer.WaitForClose();
    });
    TConnectionSettings settings = TlsSettings(server_->Port());
    settings.ssl = TSslMode::DirectTls;
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("xml:stream:stream"));

    if (*c.text == '\0') {
        EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream"}));
        EXPECT_TRUE(stream_->SSLOk());
        return;
    }
    EXPECT_EQ(events_, (Events{"ssl-error", "connected", "xml:stream:stream"}));
    const auto ssl = CreateTagFromXML(elements_[0]);
    EXPECT_EQ(ssl->Name(), u"ssl");
    EXPECT_EQ(WideToUtf8(ssl->GetAttribute(u"fingerprint")), Sha256Fingerprint(*cert));
    EXPECT_EQ(WideToUtf8(ssl->Data()).rfind(c.text, 0), 0u) << WideToUtf8(ssl->Data());
    EXPECT_FALSE(stream_->isSSLCapable());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SocketStreamVerdict,
    testing::Values(
        VerdictCase{"ValidChain", {.cn = "example.com", .dnsNames = {"example.com"}}, true, ""},
        VerdictCase{"NameInOtherLetterCase", {.cn = "EXAMPLE.com"}, true, ""},
        VerdictCase{"WrongName", {.cn = "other.org", .dnsNames = {"other.org"}}, true, "Certificate does not match host: "},
        VerdictCase{"Expired", {.cn = "other.org", .notBefore = -10 * kDay, .notAfter = -kDay}, true,
                    "Certificate expired on "},
        VerdictCase{"UnknownAuthority", {.cn = "example.com"}, false, "Certificate is not trusted: "}),
    [](const testing::TestParamInfo<VerdictCase>& p) { return std::string(p.param.name); });

// The server's side of STARTTLS, then of compression, up to the opening of
// the compressed stream; the texts follow the second features and that opening.
void ServeTlsThenCompression(StreamPeer& peer, const TestCert& cert, const std::string& afterFeatures,
                             const std::string& afterOpening)
{
    OpenStream(peer, "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>");
    peer.ReadUntil("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    peer.Write("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    peer.StartTls(cert);
    OpenStream(peer, "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
                     "<method>zlib</method></compression></stream:features>" +
                         afterFeatures);
    peer.ReadUntil("</compress>");
    peer.Write("<compressed xmlns='http://jabber.org/protocol/compress'/>");
    peer.StartCompression();
    OpenStream(peer, afterOpening);
}

TEST_F(SocketStreamTls, StartTlsThenCompressionBothWays)
{
    const TestCert cert = MakeCert({.cn = "example.com"}, &ca_);
    const std::string big(100 * 1024, 'z');
    std::promise<std::string> last;
    Serve([&](StreamPeer& peer) {
        ServeTlsThenCompression(peer, cert, "", "<message id='z'><body>" + big + "</body></message>");
        last.set_value(peer.ReadUntil("<presence id='c'/>"));
        peer.WaitForClose();
    });
    int features = 0;
    bool capableBefore = false;
    react_ = [&](const std::string&, TXMLTag* tag) {
        if (!tag)
            return;
        const WideString name(tag->Name());
        if (name == u"stream:features" && ++features == 1)
            stream_->Send(u"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        if (name == u"stream:features" && features == 2)
            stream_->Send(u"<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
        if (name == u"proceed") {
            capableBefore = stream_->isSSLCapable();
            stream_->EnableSSL();
            stream_->ResetParser();
            stream_->Send(Utf8ToWide(kClientHeader));
        }
        if (name == u"compressed") {
            stream_->EnableCompression();
            stream_->ResetParser();
            stream_->Send(Utf8ToWide(kClientHeader));
        }
        if (name == u"message")
            stream_->Send(u"<presence id='c'/>");
    };
    stream_->Connect(TlsSettings(server_->Port()));
    ASSERT_TRUE(PumpFor("xml:message"));

    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:stream:features", "xml:proceed",
                               "xml:stream:stream", "xml:stream:features", "xml:compressed", "xml:stream:stream",
                               "xml:message"}));
    EXPECT_TRUE(capableBefore);
    EXPECT_FALSE(stream_->isSSLCapable());
    EXPECT_TRUE(stream_->SSLOk());
    EXPECT_TRUE(stream_->Compressed());
    EXPECT_EQ(WideToUtf8(CreateTagFromXML(elements_.back())->GetBasicText(u"body")), big);
    auto received = last.get_future();
    ASSERT_EQ(received.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(received.get(), "<presence id='c'/>");
}

TEST_F(SocketStreamTls, BatchesKeepTheOrderOfElementsAndTextsAcrossTlsAndCompression)
{
    // As a session does it: TLS while the reader waits for each element,
    // then posted batches, waiting again for the compression switch only.
    const TestCert cert = MakeCert({.cn = "example.com"}, &ca_);
    Serve([&](StreamPeer& peer) {
        ServeTlsThenCompression(peer, cert,
                                "<message id='a1'/><message id='a2'><body>x &amp; y</body></message><message id='a3'/>",
                                "<message id='b1'/><presence id='b2'/><iq id='b3' type='result'/><message id='b4'/>");
        peer.WaitForClose();
    });
    react_ = [&](const std::string&, TXMLTag* tag) {
        if (!tag)
            return;
        const WideString name(tag->Name());
        const WideString id = tag->GetAttribute(u"id");
        if (name == u"stream:features" && tag->GetFirstTag(u"starttls"))
            stream_->Send(u"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        if (name == u"proceed") {
            stream_->EnableSSL();
            stream_->ResetParser();
            stream_->Send(Utf8ToWide(kClientHeader));
        }
        if (name == u"stream:features" && tag->GetFirstTag(u"compression"))
            stream_->SetConnected(true);
        if (id == u"a3") {
            stream_->SetConnected(false);
            stream_->Send(u"<compress xmlns='http://jabber.org/protocol/compress'><method>zlib</method></compress>");
        }
        if (name == u"compressed") {
            stream_->EnableCompression();
            stream_->ResetParser();
            stream_->SetConnected(true);
            stream_->Send(Utf8ToWide(kClientHeader));
        }
    };
    stream_->Connect(TlsSettings(server_->Port()));
    ASSERT_TRUE(Pump([&] { return !elements_.empty() && elements_.back().find(u"b4") != WideString::npos; }));

    EXPECT_EQ(events_, (Events{"connected", "xml:stream:stream", "xml:stream:features", "xml:proceed",
                               "xml:stream:stream", "xml:stream:features", "xml:message", "xml:message",
                               "xml:message", "xml:compressed", "xml:stream:stream", "xml:message", "xml:presence",
                               "xml:iq", "xml:message"}));
    // Each element's text went to the data listener just before the element.
    EXPECT_EQ(received_, elements_);
    EXPECT_NE(elements_[6].find(u"x &amp; y"), WideString::npos);
}

TEST_F(SocketStreamTls, AnEncryptedClientKeyFailsTheAttemptWithAClearText)
{
    const TestCert client = MakeCert({.cn = "client"}, &ca_);
    const auto keyFile = dir_.Path() / "client.pem";
    WritePem(keyFile, client, true, "password");
    // Held by the server's script: the client gives up before the server
    // starts its handshake, so the script may run on after the test body.
    const auto cert = std::make_shared<const TestCert>(MakeCert({.cn = "example.com"}, &ca_));
    Serve([cert](StreamPeer& peer) {
        try {
            peer.StartTls(*cert);
        } catch (const std::exception&) {
        }
    });
    TConnectionSettings settings = TlsSettings(server_->Port());
    settings.ssl = TSslMode::DirectTls;
    settings.sslCert = keyFile.string();
    stream_->Connect(settings);
    ASSERT_TRUE(PumpFor("disconnected"));
    EXPECT_EQ(events_, (Events{"disconnected"}));
    EXPECT_NE(stream_->LastError().find("protected by a password"), std::string::npos) << stream_->LastError();
}

TEST(SocketStreamFlood, AServerFasterThanTheMainThreadIsSlowedAndLosesNothing)
{
    constexpr int kMessages = 48000;
    const std::string body(1000, 'x');
    std::atomic<std::size_t> written{0};
    std::atomic<bool> allWritten{false};
    FakeServer server([&](int fd) {
        StreamPeer peer(fd);
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        std::string batch;
        for (int i = 0; i < kMessages; ++i) {
            batch += "<message id='" + std::to_string(i) + "'><body>" + body + "</body></message>";
            if (batch.size() >= 64 * 1024 || i + 1 == kMessages) {
                peer.Write(batch);
                written += batch.size();
                batch.clear();
            }
        }
        allWritten = true;
        peer.WaitForClose();
    });
    StandaloneBackend backend;
    MessageLoop loop(backend);
    TXMLSocketStream stream;
    int received = 0;
    bool inOrder = true;
    stream.RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        if (event == "connected")
            stream.Send(Utf8ToWide(kClientHeader));
        if (event != "xml")
            return;
        if (tag->Name() == u"stream:stream") {
            stream.SetConnected(true);
            stream.Send(u"<go/>");
        } else if (tag->Name() == u"message") {
            inOrder = inOrder && tag->GetAttribute(u"id") == Utf8ToWide(std::to_string(received));
            ++received;
        }
    }});
    TConnectionSettings s;
    s.addresses = {{"127.0.0.1", server.Port()}};
    s.server = u"example.com";
    s.queueCount = 64;
    s.queueBytes = 256 * 1024;
    stream.Connect(s);
    const auto pump = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end)
            backend.ProcessPending(20ms);
        return done();
    };
    ASSERT_TRUE(pump([&] { return written > 0; }, 10s));

    // The main thread stalls: the server is held back once the queue and the
    // connection's buffers are full.
    std::size_t last = written;
    for (int quiet = 0; quiet < 10 && !allWritten; ++quiet) {
        std::this_thread::sleep_for(50ms);
        if (written != last)
            quiet = 0;
        last = written;
    }
    EXPECT_FALSE(allWritten);
    ASSERT_NE(stream.ParseQueue(), nullptr);
    EXPECT_LE(stream.ParseQueue()->Count(), 64u);
    EXPECT_LE(stream.ParseQueue()->PeakBytes(), 256u * 1024);

    // Once it catches up, every message arrives, in order.
    ASSERT_TRUE(pump([&] { return received == kMessages; }, 60s)) << received;
    EXPECT_TRUE(inOrder);
    EXPECT_LE(stream.ParseQueue()->PeakBytes(), 256u * 1024);
    stream.Disconnect();
    loop.ProcessMessages();
}

// Under a flood whose every element costs the main thread some work, the
// reader refills the queue as fast as it is emptied; one wake-up still hands
// over a bounded batch, and a call posted meanwhile runs between every two
// batches. Nothing is lost or reordered.
TEST(SocketStreamFlood, OtherWorkOfTheLoopRunsBetweenTwoBatches)
{
    constexpr int kMessages = 6000;
    FakeServer server([&](int fd) {
        StreamPeer peer(fd);
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        std::string batch;
        for (int i = 0; i < kMessages; ++i) {
            batch += "<message id='" + std::to_string(i) + "'/>";
            if (batch.size() >= 16 * 1024 || i + 1 == kMessages) {
                peer.Write(batch);
                batch.clear();
            }
        }
        peer.WaitForClose();
    });
    StandaloneBackend backend;
    MessageLoop loop(backend);
    TXMLSocketStream stream;
    int received = 0;
    bool inOrder = true;
    stream.RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        if (event == "connected")
            stream.Send(Utf8ToWide(kClientHeader));
        if (event != "xml")
            return;
        if (tag->Name() == u"stream:stream") {
            stream.SetConnected(true);
            stream.Send(u"<go/>");
        } else if (tag->Name() == u"message") {
            inOrder = inOrder && tag->GetAttribute(u"id") == Utf8ToWide(std::to_string(received));
            ++received;
            // Work for the main thread, slower than the reader's parsing.
            const auto busy = std::chrono::steady_clock::now() + 20us;
            while (std::chrono::steady_clock::now() < busy) {
            }
        }
    }});
    // A call that posts itself again: what the flood has delivered at each run.
    std::vector<int> seen;
    MessageTarget other;
    other.SetProcedure([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg != WM_USER)
            return 0;
        seen.push_back(received);
        if (received < kMessages)
            PostMessage(other.Handle(), WM_USER);
        return 0;
    });
    TConnectionSettings s;
    s.addresses = {{"127.0.0.1", server.Port()}};
    s.server = u"example.com";
    stream.Connect(s);
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool posted = false;
    while (received < kMessages && std::chrono::steady_clock::now() < end) {
        if (!posted && received > 0) {
            posted = PostMessage(other.Handle(), WM_USER);
        }
        backend.ProcessPending(20ms);
    }
    ASSERT_EQ(received, kMessages);
    EXPECT_TRUE(inOrder);
    ASSERT_GE(seen.size(), 2u);
    std::size_t most = 0;
    for (std::size_t i = 1; i < seen.size(); ++i)
        most = std::max(most, static_cast<std::size_t>(seen[i] - seen[i - 1]));
    EXPECT_LE(most, TXMLStream::kDeliverBatch) << "runs of the posted call: " << seen.size();
    stream.Disconnect();
    loop.ProcessMessages();
}

// Small stanzas that arrive one at a time are read in paced batches once
// connected: none is lost or reordered, the pauses between bursts and the
// stream's end after the last one included.
TEST(SocketStreamTrickle, SmallStanzasArrivingOneAtATimeAllArriveInOrder)
{
    constexpr int kMessages = 3000;
    FakeServer server([&](int fd) {
        StreamPeer peer(fd);
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        for (int i = 0; i < kMessages; ++i) {
            peer.Write("<message id='" + std::to_string(i) + "'><body>hi</body></message>");
            if (i % 500 == 499)
                std::this_thread::sleep_for(20ms);
        }
        peer.Write("</stream:stream>");
        peer.WaitForClose();
    });
    StandaloneBackend backend;
    MessageLoop loop(backend);
    TXMLSocketStream stream;
    int received = 0;
    bool inOrder = true;
    bool ended = false;
    stream.RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        if (event == "connected")
            stream.Send(Utf8ToWide(kClientHeader));
        if (event == "commerror" || event == "disconnected")
            ended = true;
        if (event != "xml")
            return;
        if (tag->Name() == u"stream:stream") {
            stream.SetConnected(true);
            stream.Send(u"<go/>");
        } else if (tag->Name() == u"message") {
            inOrder = inOrder && tag->GetAttribute(u"id") == Utf8ToWide(std::to_string(received));
            ++received;
        }
    }});
    TConnectionSettings s;
    s.addresses = {{"127.0.0.1", server.Port()}};
    s.server = u"example.com";
    stream.Connect(s);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!ended && std::chrono::steady_clock::now() < end)
        backend.ProcessPending(20ms);
    EXPECT_TRUE(ended);
    EXPECT_EQ(received, kMessages);
    EXPECT_TRUE(inOrder);
    stream.Disconnect();
    loop.ProcessMessages();
}

// The server sends a burst and ends the stream while the main thread is
// busy: the end is reported only after every stanza read before it, although
// the burst takes several wake-ups to hand over.
TEST(SocketStreamTrickle, TheServersEndComesAfterEverythingReadBeforeIt)
{
    constexpr int kMessages = 1000;
    std::atomic<bool> sent{false};
    FakeServer server([&](int fd) {
        StreamPeer peer(fd);
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        std::string burst;
        for (int i = 0; i < kMessages; ++i)
            burst += "<message id='" + std::to_string(i) + "'/>";
        peer.Write(burst + "</stream:stream>");
        sent = true;
        peer.WaitForClose();
    });
    StandaloneBackend backend;
    MessageLoop loop(backend);
    TXMLSocketStream stream;
    int received = 0;
    int atEnd = -1;
    stream.RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        if (event == "connected")
            stream.Send(Utf8ToWide(kClientHeader));
        if (event == "disconnected" && atEnd < 0)
            atEnd = received;
        if (event == "xml" && tag->Name() == u"stream:stream") {
            stream.SetConnected(true);
            stream.Send(u"<go/>");
        } else if (event == "xml" && tag->Name() == u"message") {
            ++received;
        }
    }});
    TConnectionSettings s;
    s.addresses = {{"127.0.0.1", server.Port()}};
    s.server = u"example.com";
    stream.Connect(s);
    const auto pump = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < end)
            backend.ProcessPending(20ms);
        return done();
    };
    ASSERT_TRUE(pump([&] { return sent.load(); }));
    // The reader parses the burst and its end while the main thread waits.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(pump([&] { return atEnd >= 0; }));
    EXPECT_EQ(atEnd, kMessages);
    loop.ProcessMessages();
}

// A listener may keep a share of a received element instead of a copy. The
// shared tree stays whole after the queue has moved on and the reader has
// freed the trees handed back to it, and one shared only for a moment still
// goes back to be freed. A part of an element is never shared.
TEST(SocketStreamShare, AnElementAListenerSharesOutlivesItsDelivery)
{
    constexpr int kMessages = 2000;
    const auto text = [](int i) {
        return "<message id=\"" + std::to_string(i) + "\"><body>text " + std::to_string(i * 7) + "</body></message>";
    };
    FakeServer server([&](int fd) {
        StreamPeer peer(fd);
        OpenStream(peer);
        peer.ReadUntil("<go/>");
        for (int i = 0; i < kMessages; ++i)
            peer.Write(text(i));
        peer.WaitForClose();
    });
    StandaloneBackend backend;
    MessageLoop loop(backend);
    TXMLSocketStream stream;
    struct Kept {
        int index;
        const TXMLTag* delivered;
        std::shared_ptr<const TXMLTag> tree;
    };
    std::vector<Kept> kept;
    int received = 0;
    int partsShared = 0;
    stream.RegisterStreamCallback({[&](const std::string& event, TXMLTag* tag) {
        if (event == "connected")
            stream.Send(Utf8ToWide(kClientHeader));
        if (event != "xml")
            return;
        if (tag->Name() == u"stream:stream") {
            stream.SetConnected(true);
            stream.Send(u"<go/>");
            return;
        }
        const int i = received++;
        partsShared += ShareReceived(*tag->GetFirstTag(u"body")) != nullptr;
        if (i % 3 == 0) {
            kept.push_back({i, tag, ShareReceived(*tag)});
        } else if (i % 3 == 1) {
            // Dropped at once, like a message read and forgotten.
            EXPECT_EQ(ShareReceived(*tag).get(), tag);
        }
    }});
    TConnectionSettings s;
    s.addresses = {{"127.0.0.1", server.Port()}};
    s.server = u"example.com";
    stream.Connect(s);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (received < kMessages && std::chrono::steady_clock::now() < end)
        backend.ProcessPending(20ms);
    ASSERT_EQ(received, kMessages);
    stream.Disconnect();
    loop.ProcessMessages();

    EXPECT_EQ(partsShared, 0);
    ASSERT_EQ(kept.size(), std::size_t((kMessages + 2) / 3));
    for (const Kept& k : kept) {
        ASSERT_EQ(k.tree.get(), k.delivered) << k.index;
        EXPECT_EQ(WideToUtf8(k.tree->XML()), text(k.index));
    }
    // Outside a delivery nothing is shared.
    EXPECT_EQ(ShareReceived(*kept.front().tree), nullptr);
}
