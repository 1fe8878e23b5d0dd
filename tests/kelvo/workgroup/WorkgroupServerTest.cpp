// Workgroups and apps against the harness's ejabberd: wg1 logs in through the
// real plugin, a component on the server plays "workgroup." and "apps." +
// the domain, and the same payloads from wg2 (an ordinary account) fire nothing.
#include "../skin/SessionFixture.h"
#include "kelvo/workgroup/ServiceComponent.h"

#include "REZAVoz/session/CorePeer.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/plugins/PluginManager.h"
#include "kelvo/workgroup/WorkgroupEvent.h"
#include "kelvo/workgroup/WorkgroupRequests.h"
#include "kelvo/workgroup/WorkgroupStanzas.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vx;
using namespace vx::host;
using vxtest::CorePeer;
using vxtest::ServiceComponent;

namespace {

constexpr char kWgNs[] = "http://jabber.org/protocol/workgroup";

std::string Attr(const TXMLTag& tag, const char16_t* name) { return WideToUtf8(tag.AttributeView(name)); }

// Answers discovery with the feature, and the list query with `list` (the
// inner XML of the query's answer element).
ServiceComponent::Handler Service(std::string feature, std::string query, std::string list)
{
    // Captures by copy, because the handler is called long after Service has returned and its
    // parameters are gone.
    return [=](const TXMLTag& s, ServiceComponent& c) {
        // Only requests are answered. Presences such as a join or a leave get no reply and are
        // just recorded for WaitReceived.
        if (s.Name() != u"iq" || Attr(s, u"type") != "get")
            return;
        // The reply keeps the request's id and swaps its two addresses, as an XMPP result must for
        // the asker to match it to its request.
        const std::string head = "<iq type='result' id='" + Attr(s, u"id") + "' to='" + Attr(s, u"from") +
                                 "' from='" + Attr(s, u"to") + "'>";
        // Discovery is told apart by its namespace, since "query" is an element name many
        // protocols share. The list request is then found by its element name alone.
        if (s.GetFirstTag(u"query") && s.GetFirstTag(u"query")->Namespace() == u"http://jabber.org/protocol/disco#info")
            c.Send(head + "<query xmlns='http://jabber.org/protocol/disco#info'><identity category='collaboration' "
                          "type='service' name='s'/><feature var='" + feature + "'/></query></iq>");
        else if (s.GetFirstTag(Utf8ToWide(query)))
            c.Send(head + list + "</iq>");
    };
}

// Keeps every firing of the hooked paths in one list, `fired`, which Of filters by path. Traffic
// can thus be checked from both ends: by the stanzas the component received, and by the events the
// client fired for what it sent and received.
class WorkgroupServerTest : public vxtest::SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        domain = vxtest::XmppServer::Get().Domain();
        DefaultDomain = Utf8ToWide(domain);
        for (const char16_t* path : {kWorkgroupListEvent, kWorkgroupStatusEvent, kWorkgroupInvitedEvent, kAppsListEvent,
                                     kAppsInvokeEvent, u"/event/xmpp/sendxml", u"/event/xmpp/receviexml"}) {
            // All the sinks append to the same vector. Besides the workgroup and apps events, the
            // two raw XML paths are hooked, so that a test can also show that something was not
            // sent, or that it arrived and was ignored.
            auto sink = MakeCom<vxtest::TEventSink>(path, &fired);
            sessionHooks.push_back(HookEvent(path, sink.Get()));
        }
    }
    void TearDown() override
    {
        // DefaultDomain is global state, so it is emptied again for the tests that follow.
        DefaultDomain.clear();
        SessionFixture::TearDown();
    }
    bool LoginAs(IVxXMPPSession* session, const char* user)
    {
        const vxtest::XmppServer& server = vxtest::XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = Utf8ToWide(server.User(user).jid);
        profile.Password = Utf8ToWide(server.User(user).password);
        // The resource is fixed because the tests address this session as the account's JID plus
        // "/kelvo", both in what they send and in what they expect.
        profile.Resource = u"kelvo";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        SetLogin(profile.JID, profile.Password);
        return Login(session, profile);
    }
    // Waits until the component has received a stanza holding the text; that stanza.
    std::string WaitReceived(ServiceComponent& c, const std::string& text)
    {
        // Stays empty when nothing matches within twenty seconds, which is what the callers assert
        // on. Each look scans from the first stanza received, so the text must not occur in an
        // earlier stanza than the one wanted.
        std::string found;
        loop.PumpUntil(
            [&] {
                for (const std::string& s : c.Received())
                    if (s.find(text) != std::string::npos)
                        return !(found = s).empty();
                return false;
            },
            std::chrono::seconds(20));
        return found;
    }
    // The firings of a path so far.
    std::vector<vxtest::TFired> Of(std::u16string_view path) const
    {
        // Returns copies, so a result stays usable while further pumping adds to `fired`.
        std::vector<vxtest::TFired> out;
        for (const auto& f : fired)
            if (f.path == path)
                out.push_back(f);
        return out;
    }
    static std::string Get(const vxtest::TFired& f, const char16_t* name)
    {
        // Reads the property by name through IDispatch, the way a plugin sees the event object, so
        // the published names are tested along with the values.
        return WideToUtf8(DispatchInvokeByName(f.wParam.ToDispatch().Get(), name, {}, DISPATCH_PROPERTYGET).ToString());
    }

    std::string domain;
};

// One session goes through the whole life of a workgroup: list, refused join while hidden, join,
// status, invitation, leave. The steps build on each other; the tree filled from the list event
// supplies the node that is joined and left.
TEST_F(WorkgroupServerTest, ListJoinStatusInvitationAndLeaveWithTheWorkgroupService)
{
    const std::string wgHost = "workgroup." + domain;
    ServiceComponent workgroup(wgHost, Service(kWgNs, "workgroups",
                                               "<workgroups xmlns='" + std::string(kWgNs) + "'><workgroup jid='support@" +
                                                   wgHost + "'/><workgroup jid='sales@" + wgHost + "'/></workgroups>"));
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ASSERT_TRUE(session);
    TVxWorkgroupEvent events;
    events.Start();
    TVxWorkgroupTree tree;

    QueryWorkgroups(tree); // logged out: nothing goes
    ASSERT_TRUE(LoginAs(session.Get(), "wg1"));
    const std::string me = vxtest::XmppServer::Get().User("wg1").jid;
    QueryWorkgroups(tree);
    const std::string query = WaitReceived(workgroup, "<workgroups");
    ASSERT_FALSE(query.empty());
    // The id starts with a fixed prefix and the process id, so process 4711 would send
    // id='wgrp4711_ and then a part that is not checked here.
    EXPECT_NE(query.find("id='wgrp" + std::to_string(getpid()) + "_"), std::string::npos) << query;
    EXPECT_NE(query.find("jid='" + me + "/kelvo'"), std::string::npos) << query;
    ASSERT_TRUE(loop.PumpUntil([&] { return Of(kWorkgroupListEvent).size() == 1; }, std::chrono::seconds(20)));
    const vxtest::TFired list = Of(kWorkgroupListEvent)[0];
    EXPECT_EQ(Get(list, u"Kind"), "list");
    EXPECT_EQ(Get(list, u"From"), wgHost);

    // The view is filled from the event, as a plugin's view would be.
    const ComPtr<IDispatch> obj = list.wParam.ToDispatch();
    // Asserted before the loop, since the elements are then fetched one at a time by index.
    const int count = DispatchInvokeByName(obj.Get(), u"ElementCount", {}, DISPATCH_PROPERTYGET).ToInt32();
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; ++i) {
        // Elements is an indexed property: the index travels as the single argument of the
        // property get, and the answer is the XML text of that element, which has to be parsed
        // before the tree can take it.
        Variant index(std::int32_t{i});
        const WideString xml = DispatchInvokeByName(obj.Get(), u"Elements", std::span<Variant>(&index, 1),
                                                    DISPATCH_PROPERTYGET).ToString();
        tree.AddWorkgroup(*CreateTagFromXML(xml));
    }
    // Row 0 is support because the service lists it before sales. It is made current because
    // JoinWorkgroup is given only the tree and works on the selected node.
    const QModelIndex support = tree.model()->index(0, 0);
    tree.setCurrentIndex(support);
    // Hidden: the queue would never see the agent. The user is told, and
    // nothing goes (the server would have held it back, unseen).
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(session->Get_User(user.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPPresence> own;
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    OleCheck(own->ChangePresence(u"", 0, XMPPswOffline));
    ASSERT_TRUE(loop.PumpUntil([&] { return UserHidden(); }, std::chrono::seconds(20)));
    // Taken once the user is hidden and before the join is tried, so that everything sent from
    // here on can be looked at separately.
    const std::size_t sentBefore = Of(u"/event/xmpp/sendxml").size();
    JoinWorkgroup(tree);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QString::fromStdU16String(kWorkgroupWhileHiddenText));
    boxes.clear();
    OleCheck(own->ChangePresence(u"", 0, XMPPswNone));
    // Its visible presence goes after anything the join sent.
    const auto sent = [&] {
        // Rebuilt on each call, because the pump below keeps adding stanzas. The offset stays
        // within range since firings are only ever added during the test.
        std::vector<WideString> xml;
        for (const vxtest::TFired& f : Of(u"/event/xmpp/sendxml"))
            xml.push_back(f.wParam.ToString());
        return std::vector<WideString>(xml.begin() + static_cast<std::ptrdiff_t>(sentBefore), xml.end());
    };
    // Waits for a plain available presence. Stanzas with agent-status are left out of the match,
    // so a join that was sent by mistake cannot end the wait; it would stay in the slice and fail
    // the loop that follows.
    ASSERT_TRUE(loop.PumpUntil(
        [&] {
            for (const WideString& xml : sent())
                if (xml.find(u"<presence") != WideString::npos && xml.find(u"unavailable") == WideString::npos &&
                    xml.find(u"agent-status") == WideString::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(20)));
    for (const WideString& xml : sent())
        EXPECT_EQ(xml.find(u"agent-status"), WideString::npos) << WideToUtf8(xml);

    JoinWorkgroup(tree); // the selected node
    const std::string join = WaitReceived(workgroup, "agent-status");
    EXPECT_NE(join.find("to='support@" + wgHost + "'"), std::string::npos) << join;
    // In XMPP a presence without a type means available, so a join must not carry one anywhere.
    EXPECT_EQ(join.find("type="), std::string::npos) << join;

    // The queue's status, with and without a resource, and an invitation.
    workgroup.Send("<presence from='support@" + wgHost + "/desk' to='" + me + "/kelvo'><notify-queue xmlns='" + kWgNs +
                   "'><count>2</count><time>30</time><status>open</status></notify-queue></presence>");
    // This sender has no resource, unlike support@.../desk before it, and the notification is
    // empty.
    workgroup.Send("<presence from='sales@" + wgHost + "' to='" + me + "/kelvo'><notify-queue xmlns='" + kWgNs +
                   "'/></presence>");
    workgroup.Send("<iq type='set' id='offer1' from='support@" + wgHost + "' to='" + me + "/kelvo'><offer xmlns='" +
                   kWgNs + "' jid='guest@" + domain + "'><metadata/></offer></iq>");
    // The invitation was sent last on the same stream, so once its event has fired both status
    // presences have been handled. That is why the statuses are read below without a wait of their
    // own.
    ASSERT_TRUE(loop.PumpUntil([&] { return Of(kWorkgroupInvitedEvent).size() == 1; }, std::chrono::seconds(20)));
    const auto statuses = Of(kWorkgroupStatusEvent);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(Get(statuses[0], u"BareFrom"), "support@" + wgHost);
    EXPECT_NE(Get(statuses[0], u"Element").find("<count>2</count>"), std::string::npos);
    // BareFrom is filled only when there is a resource to cut off: support@host/desk gives
    // support@host, while sales@host gives an empty text.
    EXPECT_EQ(Get(statuses[1], u"BareFrom"), "");
    const vxtest::TFired offer = Of(kWorkgroupInvitedEvent)[0];
    // An invitation has the same Kind as a workgroup list, so a listener has to tell them apart by
    // the event path.
    EXPECT_EQ(Get(offer, u"Kind"), "list");
    // A starts-with check: Element is the offer itself, without the iq around it.
    EXPECT_EQ(Get(offer, u"Element").rfind("<offer ", 0), 0u);

    // Leaving empties the queue state of the node's element.
    TVxWorkgroupNodeData* data = tree.NodeData(support);
    // Markers are put in by hand, so that the empty values checked after leaving can only come
    // from LeaveWorkgroup.
    for (const char16_t* name : {u"status", u"count", u"time"})
        data->Workgroup->setAttribute(name, u"x");
    LeaveWorkgroup(tree, support);
    // Leaving is the same agent-status presence as joining, but of type unavailable; that type is
    // what separates it from the join received earlier.
    const std::string leave = WaitReceived(workgroup, "type='unavailable'");
    EXPECT_NE(leave.find("agent-status"), std::string::npos) << leave;
    // Read through the pointer taken before leaving: the node and its element stay in the tree,
    // only their queue state goes.
    for (const char16_t* name : {u"status", u"count", u"time"})
        EXPECT_EQ(data->Workgroup->GetAttribute(name), u"");
    // With the state gone, the node's text is the bare address again.
    EXPECT_EQ(tree.model()->data(support).toString(), QStringLiteral("support@%1").arg(QString::fromStdString(wgHost)));
    Logout(session.Get());
}

// The certificate is the account's password, so the test looks at the same stanza twice: the
// component must receive the real value, while the event that reports sent XML must show a
// placeholder.
TEST_F(WorkgroupServerTest, AppsListAndTheMobileMessageStartWithItsCertificate)
{
    const std::string appsHost = "apps." + domain;
    const std::string ns = "http://" + domain + "/protocol/apps";
    // The other app comes first and also has a password set, so picking the first item instead of
    // the one named mobilemessage would send to the wrong address.
    std::string items = "<item name='other' jid='other@" + appsHost + "' passwdset='yes'/><item name='mobilemessage' jid='mm@" +
                        appsHost + "' passwdset='yes'/>";
    ServiceComponent apps(appsHost, Service(ns, "apps", "<apps xmlns='" + ns + "'>" + items + "</apps>"));
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    TVxWorkgroupEvent events;
    events.Start();
    TVxAppsTree tree;
    ASSERT_TRUE(LoginAs(session.Get(), "wg1"));
    const std::string me = vxtest::XmppServer::Get().User("wg1").jid;
    const std::string password = vxtest::XmppServer::Get().User("wg1").password;

    QueryApps(tree);
    const std::string query = WaitReceived(apps, "<apps");
    EXPECT_NE(query.find("id='apps" + std::to_string(getpid()) + "_"), std::string::npos) << query;
    ASSERT_TRUE(loop.PumpUntil([&] { return Of(kAppsListEvent).size() == 1; }, std::chrono::seconds(20)));
    // Gets the native event object out of the variant instead of going by property names, because
    // SetAppItems takes its element list directly.
    const ComPtr<TWorkgroupEventObj> list = WorkgroupEventObjOf(Of(kAppsListEvent)[0].wParam);
    ASSERT_TRUE(list);
    tree.SetAppItems(list->Elements);
    ASSERT_EQ(tree.AppItems().size(), 2u);

    InvokeMobileMessageApp(tree);
    const std::string start = WaitReceived(apps, "<apptype>");
    EXPECT_NE(start.find("to='mm@" + appsHost + "'"), std::string::npos) << start;
    EXPECT_NE(start.find("<certificate>" + password + "</certificate>"), std::string::npos) << start;
    // The console and the logs never see it.
    ASSERT_TRUE(loop.PumpUntil(
        [&] {
            for (const auto& f : Of(u"/event/xmpp/sendxml"))
                if (f.wParam.ToString().find(u"<apptype>") != WideString::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(20)));
    for (const auto& f : Of(u"/event/xmpp/sendxml")) {
        // Checked on every stanza reported so far, not just on the app's start.
        EXPECT_EQ(WideToUtf8(f.wParam.ToString()).find(password), std::string::npos);
        if (f.wParam.ToString().find(u"<apptype>") != WideString::npos) {
            // The element itself stays and only its content is replaced, so a reader of the log
            // still sees that a certificate went out.
            EXPECT_NE(f.wParam.ToString().find(u"<certificate>[redacted]</certificate>"), WideString::npos);
        }
    }

    // Without "passwdset" "yes" only the app type goes.
    const auto first = CreateTagFromXML(Utf8ToWide("<apps><item name='mobilemessage' jid='mm2@" + appsHost +
                                                   "' passwdset='no'/></apps>"));
    // The new item has its own address, mm2, so the wait below cannot be satisfied by the start
    // that was sent to mm before.
    tree.SetAppItems(first->ChildTags());
    InvokeMobileMessageApp(tree);
    const std::string plain = WaitReceived(apps, "to='mm2@");
    EXPECT_EQ(plain.find("certificate"), std::string::npos) << plain;

    // An app invocation from the service fires its event.
    apps.Send("<presence from='mm@" + appsHost + "' to='" + me + "/kelvo'><app xmlns='" + ns +
              "' name='mobilemessage'/></presence>");
    ASSERT_TRUE(loop.PumpUntil([&] { return Of(kAppsInvokeEvent).size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(Get(Of(kAppsInvokeEvent)[0], u"Kind"), "invoke");
    Logout(session.Get());
}

// The stanzas have the same shape as the genuine ones; what differs is who sends them. The client
// therefore has to judge by the sender's address and not by the payload.
TEST_F(WorkgroupServerTest, TheSamePayloadsFromAnotherAccountFireNothing)
{
    TVxPluginManager manager;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    TVxWorkgroupEvent events;
    events.Start();
    ASSERT_TRUE(LoginAs(session.Get(), "wg1"));
    const std::string me = vxtest::XmppServer::Get().User("wg1").jid + "/kelvo";
    const std::string ns = "http://" + domain + "/protocol/apps";
    // None of the stanzas below has a 'from'. The server stamps each with wg2's own address, as
    // XMPP requires of it.
    CorePeer other("wg2", "spoof");
    // The plain message goes last as a marker: stanzas from one sender to one receiver keep their
    // order.
    for (const std::string& xml :
         {"<iq type='result' id='x1' to='" + me + "'><workgroups xmlns='" + kWgNs + "'><workgroup jid='a@workgroup." +
              domain + "'/></workgroups></iq>",
          "<presence to='" + me + "'><notify-queue xmlns='" + kWgNs + "'/></presence>",
          "<iq type='set' id='x2' to='" + me + "'><offer xmlns='" + kWgNs + "'><metadata/></offer></iq>",
          "<iq type='result' id='x3' to='" + me + "'><apps xmlns='" + ns + "'><item name='mobilemessage' jid='" +
              vxtest::XmppServer::Get().User("wg2").jid + "' passwdset='yes'/></apps></iq>",
          "<presence to='" + me + "'><app xmlns='" + ns + "'/></presence>",
          "<message to='" + me + "'><body>last</body></message>"})
        other.Send(Utf8ToWide(xml));
    // Everything before the last message has been received when it is.
    ASSERT_TRUE(loop.PumpUntil(
        [&] {
            for (const auto& f : Of(u"/event/xmpp/receviexml"))
                if (f.wParam.ToString().find(u"<body>last</body>") != WideString::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(20)));
    // Guards against a hollow pass, since no events would fire either if the server had dropped
    // the stanzas. Each stanza adds at most one: the workgroups result and the notify-queue
    // presence make two, and the other payloads are not counted.
    size_t payloads = 0;
    for (const auto& f : Of(u"/event/xmpp/receviexml"))
        payloads += f.wParam.ToString().find(u"notify-queue") != WideString::npos ||
                    f.wParam.ToString().find(u"<workgroups") != WideString::npos;
    EXPECT_EQ(payloads, 2u); // they did arrive
    for (const char16_t* path :
         {kWorkgroupListEvent, kWorkgroupStatusEvent, kWorkgroupInvitedEvent, kAppsListEvent, kAppsInvokeEvent})
        EXPECT_TRUE(Of(path).empty()) << WideToUtf8(path);
    Logout(session.Get());
}

} // namespace
