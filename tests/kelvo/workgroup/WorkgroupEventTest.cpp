// The receiving half without a server: which stanzas fire which of the five
// events, with what fields; the stanzas the requests send and their ids.
#include "../core/HostFixture.h"

#include "kelvo/core/HostEvents.h"
#include "kelvo/workgroup/WorkgroupEvent.h"
#include "kelvo/workgroup/WorkgroupStanzas.h"
#include "platform/disp/Dispatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace vx;
using namespace vx::host;

// What a listener sees of one event, read through automation as a plugin would.
struct Seen {
    std::u16string path;
    std::string kind, from, bareFrom, to, element;
    std::vector<std::string> elements;
};

// Reads a property by name; args carries the index when the property takes one, as Elements does.
std::string Get(IDispatch* obj, const char16_t* name, std::span<Variant> args = {})
{
    return WideToUtf8(DispatchInvokeByName(obj, name, args, DISPATCH_PROPERTYGET).ToString());
}

// Copies everything into plain strings while the event is being fired, so the later checks do not
// depend on how long the event's object lives.
Seen Read(const std::u16string& path, const Variant& w)
{
    const ComPtr<IDispatch> obj = w.ToDispatch();
    Seen s{path, Get(obj.Get(), u"Kind"), Get(obj.Get(), u"From"), Get(obj.Get(), u"BareFrom"),
           Get(obj.Get(), u"To"), Get(obj.Get(), u"Element"), {}};
    const int count = DispatchInvokeByName(obj.Get(), u"ElementCount", {}, DISPATCH_PROPERTYGET).ToInt32();
    for (int i = 0; i < count; ++i) {
        Variant index(std::int32_t{i});
        s.elements.push_back(Get(obj.Get(), u"Elements", std::span<Variant>(&index, 1)));
    }
    return s;
}

class WorkgroupEventTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // The expected senders and the apps namespace are built on this domain, so stanzas from
        // kelvo.test services count and those of other.test do not.
        DefaultDomain = u"kelvo.test";
        events = std::make_unique<TVxWorkgroupEvent>();
        // All five events are hooked in every test, so a stanza that fires the wrong event, or a
        // second one beside the right one, shows up in seen.
        for (const char16_t* path :
             {kWorkgroupListEvent, kWorkgroupStatusEvent, kWorkgroupInvitedEvent, kAppsListEvent, kAppsInvokeEvent}) {
            // The path is captured by value, so each sink records the event it was hooked to. The
            // event's second argument is expected to be empty.
            auto sink = MakeCom<vxtest::TEventSink>(path, &fired, [this, path](const Variant& w, const Variant& l, Variant*) {
                EXPECT_TRUE(l.IsEmpty());
                seen.push_back(Read(path, w));
            });
            hooks.push_back(HookEvent(path, sink.Get()));
        }
    }
    void TearDown() override
    {
        // The sinks write into this fixture's vectors, so they are unhooked before anything else
        // goes away.
        for (std::int32_t hook : hooks)
            UnHookEvent(hook);
        events.reset();
        // The domain is a global that outlives the test, so it is emptied for whichever test runs
        // next.
        DefaultDomain.clear();
        HostFixture::TearDown();
    }

    std::unique_ptr<TVxWorkgroupEvent> events;
    std::vector<vxtest::TFired> fired;
    std::vector<Seen> seen;
    std::vector<std::int32_t> hooks;
};

constexpr char16_t kWg[] = u"xmlns='http://jabber.org/protocol/workgroup'";

TEST_F(WorkgroupEventTest, EachPayloadFiresItsEventWithItsFields)
{
    struct Case {
        // Printed with each failed check, as the rows share the same lines of test code.
        const char* rule;
        WideString stanza;
        std::u16string path; // empty: nothing fires
        std::string kind, bareFrom, element;
        size_t elements;
    };
    // Serves as the base for several rows, which swap the first "workgroup.kelvo.test" for another
    // sender. That first match is the from attribute and is 20 characters long, so the addresses
    // of the two workgroups inside stay as they are.
    const WideString list = u"<iq type='result' from='workgroup.kelvo.test' to='a@kelvo.test/k'><workgroups " +
                            WideString(kWg) + u"><workgroup jid='s@workgroup.kelvo.test'/><workgroup jid='t@workgroup.kelvo.test'/></workgroups></iq>";
    // The sender's domain is matched without regard to case but otherwise exactly: a user address,
    // a sub-domain or the other service fires nothing. Two notify-queue elements still make one
    // status event, which carries the first. The offer is expected with jid ahead of xmlns, the
    // reverse of the input, so the text is the parsed element written out again. The last two rows
    // contain the namespace as mere text, so searching for it is not enough to recognise a
    // payload.
    const Case cases[] = {
        {"workgroup list", list, kWorkgroupListEvent, "list", "workgroup.kelvo.test", "", 2},
        {"the service's domain in other case",
         WideString(list).replace(list.find(u"workgroup.kelvo.test"), 20, u"WorkGroup.Kelvo.TEST"),
         kWorkgroupListEvent, "list", "WorkGroup.Kelvo.TEST", "", 2},
        {"a list beside a queue status fires only the list",
         u"<iq type='result' from='workgroup.kelvo.test'><workgroups " + WideString(kWg) +
             u"><workgroup jid='s@workgroup.kelvo.test'/></workgroups><notify-queue/></iq>",
         kWorkgroupListEvent, "list", "workgroup.kelvo.test", "", 1},
        {"queue status", u"<presence from='s@workgroup.kelvo.test/agent'><notify-queue " + WideString(kWg) +
                             u"><count>3</count></notify-queue><notify-queue " + WideString(kWg) + u"/></presence>",
         kWorkgroupStatusEvent, "status", "s@workgroup.kelvo.test",
         "<notify-queue xmlns=\"http://jabber.org/protocol/workgroup\"><count>3</count></notify-queue>", 0},
        {"queue status from a sender without a resource has no bare sender",
         u"<presence from='s@workgroup.kelvo.test'><notify-queue " + WideString(kWg) + u"/></presence>",
         kWorkgroupStatusEvent, "status", "", "<notify-queue xmlns=\"http://jabber.org/protocol/workgroup\"/>", 0},
        {"invitation offer", u"<iq type='set' from='s@workgroup.kelvo.test'><offer " + WideString(kWg) +
                                 u" jid='guest@kelvo.test'><metadata/></offer></iq>",
         kWorkgroupInvitedEvent, "list", "s@workgroup.kelvo.test",
         "<offer jid=\"guest@kelvo.test\" xmlns=\"http://jabber.org/protocol/workgroup\"><metadata/></offer>", 0},
        {"an offer in a result is no invitation",
         u"<iq type='result' from='s@workgroup.kelvo.test'><offer " + WideString(kWg) + u"><metadata/></offer></iq>",
         {}, "", "", "", 0},
        {"apps list", u"<iq type='result' from='apps.kelvo.test'><apps xmlns='http://kelvo.test/protocol/apps'>"
                      u"<item name='mobilemessage' jid='m@apps.kelvo.test' passwdset='yes'/></apps></iq>",
         kAppsListEvent, "list", "apps.kelvo.test", "", 1},
        {"app invocation", u"<presence from='m@apps.kelvo.test'><app xmlns='http://kelvo.test/protocol/apps' "
                           u"name='mobilemessage'/><app xmlns='http://kelvo.test/protocol/apps'/></presence>",
         kAppsInvokeEvent, "invoke", "m@apps.kelvo.test", "", 2},
        {"a list from another domain", WideString(list).replace(list.find(u"workgroup.kelvo.test"), 20, u"workgroup.other.test"),
         {}, "", "", "", 0},
        {"a list from a user of the domain", WideString(list).replace(list.find(u"workgroup.kelvo.test"), 20, u"mallory@kelvo.test"),
         {}, "", "", "", 0},
        {"a list from a sub-domain of the service",
         WideString(list).replace(list.find(u"workgroup.kelvo.test"), 20, u"x.workgroup.kelvo.test"), {}, "", "", "", 0},
        {"apps payload from the workgroup service",
         u"<iq from='workgroup.kelvo.test'><apps xmlns='http://kelvo.test/protocol/apps'><item name='x'/></apps></iq>",
         {}, "", "", "", 0},
        {"apps payload of another organisation",
         u"<iq from='apps.kelvo.test'><apps xmlns='http://other.test/protocol/apps'><item name='x'/></apps></iq>",
         {}, "", "", "", 0},
        {"no payload", u"<message from='workgroup.kelvo.test'><body>http://jabber.org/protocol/workgroup</body></message>",
         {}, "", "", "", 0},
        {"not XML", u"<iq from='workgroup.kelvo.test' http://jabber.org/protocol/workgroup", {}, "", "", "", 0},
    };
    for (const Case& c : cases) {
        // Leftovers of the previous row would otherwise count towards this one.
        seen.clear();
        events->Receive(c.stanza);
        if (c.path.empty()) {
            EXPECT_TRUE(seen.empty()) << c.rule;
            continue;
        }
        // Asserted, since seen[0] is read next; a row with no event or several ends the whole test
        // here.
        ASSERT_EQ(seen.size(), 1u) << c.rule;
        const Seen& s = seen[0];
        EXPECT_EQ(s.path, c.path) << c.rule;
        EXPECT_EQ(s.kind, c.kind) << c.rule;
        EXPECT_EQ(s.bareFrom, c.bareFrom) << c.rule;
        EXPECT_EQ(s.element, c.element) << c.rule;
        EXPECT_EQ(s.elements.size(), c.elements) << c.rule;
    }
}

TEST_F(WorkgroupEventTest, ListenersGetTheSendersAndTheElements)
{
    events->Receive(u"<iq type='result' from='workgroup.kelvo.test' to='a@kelvo.test/k'><workgroups " + WideString(kWg) +
                    u"><workgroup jid='s@workgroup.kelvo.test'/></workgroups></iq>");
    ASSERT_EQ(seen.size(), 1u);
    // Both addresses come through in full: the receiver keeps its resource "/k", which a bare
    // address would have lost.
    EXPECT_EQ(seen[0].from, "workgroup.kelvo.test");
    EXPECT_EQ(seen[0].to, "a@kelvo.test/k");
    // The element comes back with double quotes although the stanza used single ones, so listeners
    // should compare the content and not the received bytes.
    EXPECT_EQ(seen[0].elements, std::vector<std::string>{"<workgroup jid=\"s@workgroup.kelvo.test\"/>"});
}

TEST_F(WorkgroupEventTest, AListenerMayKeepTheObjectAfterTheEvent)
{
    ComPtr<IDispatch> kept;
    // A second listener on an event the fixture already hooks. It takes a reference to the event's
    // object and reads nothing from it yet.
    auto sink = MakeCom<vxtest::TEventSink>(kAppsListEvent, &fired,
                                            [&](const Variant& w, const Variant&, Variant*) { kept = w.ToDispatch(); });
    hooks.push_back(HookEvent(kAppsListEvent, sink.Get()));
    events->Receive(u"<iq from='apps.kelvo.test'><apps xmlns='http://kelvo.test/protocol/apps'><item name='n'/></apps></iq>");
    // Destroys the source before the object is read, so the object has to own its elements and may
    // not look them up in the source. TearDown resets the same pointer again, which does nothing
    // on an empty one.
    events.reset();
    ASSERT_TRUE(kept);
    Variant index(std::int32_t{0});
    EXPECT_EQ(Get(kept.Get(), u"Elements", std::span<Variant>(&index, 1)), "<item name=\"n\"/>");
}

TEST_F(WorkgroupEventTest, StartHooksTheReceivedStanzas)
{
    std::int32_t received = 0;
    // The path has to be spelled exactly like this, because it is the name under which Start
    // listens.
    OleCheck(RegisterEvent(u"/event/xmpp/receviexml", &received));
    const WideString status = u"<presence from='s@workgroup.kelvo.test/a'><notify-queue " + WideString(kWg) + u"/></presence>";
    FireSyncNoResultEvent(received, Variant(status), Variant(std::int32_t{0}));
    // The object exists but has not been started, so a received stanza passes it by. The tests
    // above go round this by calling Receive themselves.
    EXPECT_TRUE(seen.empty());
    events->Start();
    FireSyncNoResultEvent(received, Variant(status), Variant(std::int32_t{0}));
    EXPECT_EQ(seen.size(), 1u);
    OleCheck(RemoveEvent(received));
}

TEST(WorkgroupStanzasTest, RequestsAreBuiltInTheServicesOrder)
{
    // These tests run without the fixture, so they set the global domain and clear it again at the
    // end.
    DefaultDomain = u"kelvo.test";
    EXPECT_EQ(AppsNamespace(), u"http://kelvo.test/protocol/apps");
    // The caller passes a bare address, and the query adds the resource "/kelvo" to it in the jid
    // attribute. The service address is "workgroup." plus the default domain.
    EXPECT_EQ(WideToUtf8(WorkgroupListQuery(u"wgrp1_1", u"a@kelvo.test")),
              "<iq id=\"wgrp1_1\" to=\"workgroup.kelvo.test\" type=\"get\"><workgroups "
              "xmlns=\"http://jabber.org/protocol/workgroup\" jid=\"a@kelvo.test/kelvo\"/></iq>");
    // The last argument means going away: false leaves the type out, which in XMPP means
    // available, and true writes "unavailable".
    EXPECT_EQ(WideToUtf8(WorkgroupPresence(u"wgrp1_2", u"s@workgroup.kelvo.test", false)),
              "<presence id=\"wgrp1_2\" to=\"s@workgroup.kelvo.test\"><agent-status "
              "xmlns=\"http://jabber.org/protocol/workgroup\"/></presence>");
    EXPECT_EQ(WideToUtf8(WorkgroupPresence(u"wgrp1_3", u"s@workgroup.kelvo.test", true)),
              "<presence id=\"wgrp1_3\" to=\"s@workgroup.kelvo.test\" type=\"unavailable\"><agent-status "
              "xmlns=\"http://jabber.org/protocol/workgroup\"/></presence>");
    EXPECT_EQ(WideToUtf8(AppsListQuery(u"apps1_1", u"a@kelvo.test")),
              "<iq id=\"apps1_1\" to=\"apps.kelvo.test\" type=\"get\"><apps xmlns=\"http://kelvo.test/protocol/apps\" "
              "jid=\"a@kelvo.test/kelvo\"/></iq>");
    // Holds all five characters that XML can escape. In element text only the two angle brackets
    // and the ampersand are replaced, while the quotes stay as typed.
    const WideString password = u"p<&>\"'w";
    EXPECT_EQ(WideToUtf8(StartAppPresence(u"apps1_2", u"m@apps.kelvo.test", &password)),
              "<presence id=\"apps1_2\" to=\"m@apps.kelvo.test\"><apps xmlns=\"http://kelvo.test/protocol/apps\">"
              "<certificate>p&lt;&amp;&gt;\"'w</certificate><apptype>system</apptype></apps></presence>");
    // A null password leaves the certificate element out altogether instead of sending an empty
    // one.
    EXPECT_EQ(WideToUtf8(StartAppPresence(u"apps1_3", u"m@apps.kelvo.test", nullptr)),
              "<presence id=\"apps1_3\" to=\"m@apps.kelvo.test\"><apps xmlns=\"http://kelvo.test/protocol/apps\">"
              "<apptype>system</apptype></apps></presence>");
    // Inside an attribute the quotes must be escaped too, or they could end the value early: a'"<b
    // becomes a&apos;&quot;&lt;b.
    EXPECT_EQ(WideToUtf8(WorkgroupPresence(u"i", u"a'\"<b", false)).find("to=\"a&apos;&quot;&lt;b\"") != std::string::npos,
              true);
    DefaultDomain.clear();
}

TEST(WorkgroupStanzasTest, IdsCountPerPrefixFromOne)
{
    // The process number is part of the id, so two programs running side by side do not produce
    // the same ones.
    const std::string pid = std::to_string(getpid());
    // Each prefix has a counter of its own: "apps" starts at 1 after two "wgrp" ids, and "wgrp"
    // then goes on with 3. The numbers hold only while nothing earlier in the process has drawn an
    // id with either prefix.
    EXPECT_EQ(WideToUtf8(NextStanzaId(u"wgrp")), "wgrp" + pid + "_1");
    EXPECT_EQ(WideToUtf8(NextStanzaId(u"wgrp")), "wgrp" + pid + "_2");
    EXPECT_EQ(WideToUtf8(NextStanzaId(u"apps")), "apps" + pid + "_1");
    EXPECT_EQ(WideToUtf8(NextStanzaId(u"wgrp")), "wgrp" + pid + "_3");
}

} // namespace
