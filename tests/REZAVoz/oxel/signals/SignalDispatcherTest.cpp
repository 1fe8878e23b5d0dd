/*
 * Pins down how events and stanzas find their listeners. The dispatcher picks signals by the start
 * of the event name, and each signal then picks among its own listeners: basic signals by text
 * within the event, packet signals by a path into the stanza. Packet signals are linked by name,
 * so an untaken stanza travels on to the next one. The tests also fix what happens when a listener
 * throws, or when listeners are added or removed while a signal is being invoked. Most of them
 * record calls as "<name>:<event>" and compare the whole list, so order counts too.
 */
#include "REZAVoz/oxel/signals/BasicSignal.h"
#include "REZAVoz/oxel/signals/PacketSignal.h"
#include "REZAVoz/oxel/signals/SignalDispatcher.h"
#include "REZAVoz/oxel/signals/StringSignal.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vx;

namespace {

// The caller owns the tree and must keep it until the dispatch is over, since listeners get a bare
// pointer into it.
std::unique_ptr<TXMLTag> Parse(const char16_t* xml)
{
    return CreateTagFromXML(xml);
}

// The session's stanza chain plus its basic signals.
class Chain : public ::testing::Test {
protected:
    Chain()
    {
        // Each packet signal names its successor, giving the path /filter, /pre, /packet, /post,
        // /unhandled. The dispatcher owns the signals; the returned pointers are for adding
        // listeners.
        filter = d.AddSignal(std::make_unique<TPacketSignal>("/filter", "/pre"));
        pre = d.AddSignal(std::make_unique<TPacketSignal>("/pre", "/packet"));
        packet = d.AddSignal(std::make_unique<TPacketSignal>("/packet", "/post"));
        post = d.AddSignal(std::make_unique<TPacketSignal>("/post", "/unhandled"));
        unhandled = d.AddSignal(std::make_unique<TBasicSignal>("/unhandled"));
        session = d.AddSignal(std::make_unique<TBasicSignal>("/session"));
    }
    // A listener that records "<name>:<event>".
    TSignalMethod<TSignalEvent> Record(const std::string& name)
    {
        // The last two values are the class and method names that an exception report shows for
        // this listener.
        return {[this, name](const std::string& ev, TXMLTag*) { calls.push_back(name + ":" + ev); }, "Test", name};
    }

    TSignalDispatcher d;
    TPacketSignal* filter;
    TPacketSignal* pre;
    TPacketSignal* packet;
    TPacketSignal* post;
    TBasicSignal* unhandled;
    TBasicSignal* session;
    std::vector<std::string> calls;
};

} // namespace

TEST_F(Chain, BasicListenersMatchByCaseFreeEventAndSubstringOfTheirText)
{
    session->addListener("", Record("all"));
    session->addListener("/session/error", Record("prefix"));
    session->addListener("error", Record("substring"));
    // The event is lowered before the comparison, but this text is not, so it matches none of the
    // three events below.
    session->addListener("/session/ERROR", Record("capitals"));
    // Spaces around the name and capitals in it do not keep the event from reaching the "/session"
    // signal.
    d.DispatchSignal("  /Session/Error/Auth ", nullptr);
    d.DispatchSignal("/session/error/tls", nullptr);
    d.DispatchSignal("/session/connected", nullptr);
    // The event reaches listeners as given to the dispatcher.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "all:  /Session/Error/Auth ", "prefix:  /Session/Error/Auth ", "substring:  /Session/Error/Auth ",
                         "all:/session/error/tls", "prefix:/session/error/tls", "substring:/session/error/tls",
                         "all:/session/connected"}));
}

TEST_F(Chain, EveryPrefixSignalIsInvokedLastAddedFirst)
{
    // The comparison is by plain characters, not by path steps: "/session/err" is a prefix of
    // "/session/error" although it ends in the middle of a word.
    auto extra = d.AddSignal(std::make_unique<TBasicSignal>("/SESSION/err"));
    extra->addListener("", Record("extra"));
    session->addListener("", Record("session"));
    unhandled->addListener("", Record("unhandled"));
    d.DispatchSignal("/session/error", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"extra:/session/error", "session:/session/error"}));
    EXPECT_EQ(d.FindSignal("/Session"), session);
    EXPECT_EQ(d.FindSignal("/nothing"), nullptr);
}

TEST_F(Chain, StanzasGoDownTheChainUntilAListenerMatches)
{
    const auto iqGet = Parse(u"<iq type='get' id='1'><query xmlns='jabber:iq:version'/></iq>");
    const auto message = Parse(u"<message to='a@b'/>");
    // The path starts with the signal's own name, then goes into the stanza, with attribute tests
    // in brackets. The get request below fits both this path and the shorter one after it.
    packet->addListener("/packet/iq[@type=\"get\"]/query[@xmlns=\"jabber:iq:version\"]", Record("version"));
    packet->addListener("/packet/iq[@type=\"get\"]", Record("anyget"));
    post->addListener("/post", Record("post"));
    unhandled->addListener("/unhandled", Record("unhandled"));

    // Nobody listens on "/filter" or "/pre", so the stanza passes through both to "/packet".
    d.DispatchSignal("/filter", iqGet.get());
    // Both matching listeners are called with "xml"; the stanza stops there.
    EXPECT_EQ(calls, (std::vector<std::string>{"version:xml", "anyget:xml"}));

    calls.clear();
    // The message fits neither path on "/packet" and moves on. The bare "/post" accepts any
    // stanza, so "/unhandled" never sees it.
    d.DispatchSignal("/filter", message.get());
    EXPECT_EQ(calls, (std::vector<std::string>{"post:xml"}));

    // A signal with no next name drops what nobody took.
    TSignalDispatcher lone;
    auto* end = lone.AddSignal(std::make_unique<TPacketSignal>("/end", ""));
    end->addListener("/end/presence", Record("presence"));
    lone.DispatchSignal("/end", message.get());
    // The one entry is still "post:xml" from above.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Chain, AThrowingPacketListenerIsReportedAndDoesNotTakeTheStanza)
{
    std::vector<std::vector<WideString>> reports;
    d.ExceptionHandler = [&](const std::vector<WideString>& lines) { reports.push_back(lines); };
    const auto iq = Parse(u"<iq id='7'/>");
    packet->addListener("/packet/iq", {[](const std::string&, TXMLTag*) -> void { throw std::runtime_error("boom"); },
                                       "TRoster", "IQCallback"});
    packet->addListener("/packet/iq", Record("second"));
    post->addListener("/post", Record("post"));

    // The failure of the first listener does not stop the second, which takes the stanza; "/post"
    // therefore gets nothing.
    d.DispatchSignal("/packet", iq.get());
    EXPECT_EQ(calls, (std::vector<std::string>{"second:xml"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::vector<WideString>{u"Exception: boom", u"Signal Class: TPacketSignal", u"Event: xml",
                                                   u"Listener Classname: TRoster",
                                                   u"Listener Methodname: IQCallback",
                                                   u"XML Packet: <iq id=\"7\"/>"}));

    // When the only matching listener fails, the stanza goes on.
    calls.clear();
    const auto msg = Parse(u"<message/>");
    // A listener that throws does not count as having taken the stanza, so "/post" receives it
    // next.
    packet->addListener("/packet/message", {[](const std::string&, TXMLTag*) -> void { throw std::logic_error("x"); }});
    d.ExceptionHandler = nullptr; // dropped silently
    d.DispatchSignal("/packet", msg.get());
    EXPECT_EQ(calls, (std::vector<std::string>{"post:xml"}));
}

TEST_F(Chain, AThrowingMatchedBasicListenerReachesTheCallerAndLeavesTheSignalUsable)
{
    auto* thrower = session->addListener("/session/error", {[](const std::string&, TXMLTag*) -> void {
                                                                throw std::runtime_error("unguarded");
                                                            }});
    // A listener with a non-empty text runs unguarded in a basic signal, so its exception comes
    // out of DispatchSignal itself.
    EXPECT_THROW(d.DispatchSignal("/session/error/auth", nullptr), std::runtime_error);
    // The mark has to be cleared on the way out of the exception too. Otherwise the removal below
    // would be put off and delListener would return false.
    EXPECT_FALSE(session->Invoking());
    // Not invoking any more: removal is immediate.
    EXPECT_TRUE(session->delListener(thrower));
    EXPECT_EQ(session->Count(), 0);

    // An empty-text listener is guarded instead.
    session->addListener("", {[](const std::string&, TXMLTag*) -> void { throw std::runtime_error("guarded"); }});
    session->addListener("", Record("after"));
    EXPECT_NO_THROW(d.DispatchSignal("/session/x", nullptr));
    EXPECT_EQ(calls, (std::vector<std::string>{"after:/session/x"}));
}

TEST_F(Chain, ListenerChangesDuringAnInvocationWaitForItsEnd)
{
    // The listener needs its own pointer, which exists only after addListener returns. It is
    // therefore captured by reference, as is later.
    TSignalListener* self = nullptr;
    TSignalListener* later = nullptr;
    bool selfRemoveResult = true;
    self = session->addListener("", {[&](const std::string&, TXMLTag*) {
        calls.push_back("self");
        // False means that the removal is put off until the invocation ends.
        selfRemoveResult = session->delListener(self);
        EXPECT_EQ(session->Count(), 3); // still listed
        session->addListener("", Record("added"));
        // Removal by number through the dispatcher follows the same rule as removal through the
        // signal.
        d.DeleteListener(later->cb_id);
    }});
    session->addListener("", Record("middle"));
    later = session->addListener("", Record("later"));

    d.DispatchSignal("/session/a", nullptr);
    EXPECT_FALSE(selfRemoveResult);
    // The listener removed by another is not called even in this invocation;
    // the one added is not called before the next.
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "middle:/session/a"}));
    // Three listeners, less self and later, plus the added one.
    EXPECT_EQ(session->Count(), 2);

    calls.clear();
    d.DispatchSignal("/session/b", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"middle:/session/b", "added:/session/b"}));
}

TEST_F(Chain, ListenerNumbersAreUniqueAndDeleteIsIdempotent)
{
    const int a = session->addListener("", Record("a"))->cb_id;
    const int b = packet->addListener("/packet", Record("b"))->cb_id;
    // Numbers run on across signals: these two listeners belong to different ones and still get
    // consecutive numbers.
    EXPECT_EQ(b, a + 1);
    d.DeleteListener(a);
    // Deleting a number twice, or one that was never given out, does nothing.
    d.DeleteListener(a);
    d.DeleteListener(123456);
    EXPECT_EQ(session->Count(), 0);
    EXPECT_EQ(packet->Count(), 1);
    // A listener its signal removed directly is forgotten by the table too.
    auto* c = session->addListener("", Record("c"));
    // Copied first, because c must not be read after delListener has removed it.
    const int cid = c->cb_id;
    EXPECT_TRUE(session->delListener(c));
    d.DeleteListener(cid);
    EXPECT_EQ(session->Count(), 0);
}

TEST(StringSignal, EveryListenerGetsTheTextInOrder)
{
    TSignalDispatcher d;
    auto* data = d.AddSignal(std::make_unique<TStringSignal>("/data"));
    std::vector<WideString> got;
    data->addListener({[&](const std::string& ev, TXMLTag*, const WideString& text) {
        got.push_back(Utf8ToWide(ev) + u"=" + text);
    }});
    // Stands between the two recorders to show that a throwing listener does not keep the text
    // from the next one.
    data->addListener({[&](const std::string&, TXMLTag*, const WideString&) -> void { throw std::runtime_error("x"); }});
    data->addListener({[&](const std::string&, TXMLTag*, const WideString& text) { got.push_back(text); }});
    // The text can only be passed by calling the signal itself, as DispatchSignal carries just an
    // event and a tag.
    data->Invoke("/data/send", nullptr, u"<presence/>");
    EXPECT_EQ(got, (std::vector<WideString>{u"/data/send=<presence/>", u"<presence/>"}));
    // The dispatcher does not reach it without the text.
    d.DispatchSignal("/data/recv", nullptr);
    EXPECT_EQ(got.size(), 2u);
}
