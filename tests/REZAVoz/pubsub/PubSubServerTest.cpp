// The publish-subscribe objects through the library's COM interfaces, the
// library loaded as the program loads it, against the harness's ejabberd:
// the library's account creates, configures, publishes, retracts and deletes
// nodes and follows a node that a core session of another account owns; a
// third account forges a notification.
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>

using namespace vx;
using namespace vxtest;

namespace {

// The fixture hooks these four paths. The last is an ordinary chat message and not a
// publish-subscribe event: a test uses its arrival as a marker that an earlier stanza from the
// same sender has been delivered.
constexpr const char16_t* kSubscribe = EVENT_XMPP_PUBSUB_SUBSCRIBE;
constexpr const char16_t* kUnSubscribe = EVENT_XMPP_PUBSUB_UNSUBSCRIBE;
constexpr const char16_t* kMessage = EVENT_XMPP_PUBSUB_MESSAGE;
constexpr const char16_t* kChat = EVENT_XMPP_MESSAGE_RECEIVE;

WideString W(const std::string& s) { return Utf8ToWide(s); }

// The process id keeps runs that share a service apart. Within one process the same stem gives the
// same name again, so tests that must not meet on a node need different stems.
WideString Unique(const char* stem) { return W(std::string(stem) + "-" + std::to_string(getpid())); }

class PubSubServerTest : public testing::Test {
protected:
    // A failed ASSERT in here makes gtest skip the test body, so the bodies may use pubsub without
    // checking it for null.
    void SetUp() override
    {
        // The variable has to be set before Login, because the TLS handshake must already accept
        // the harness's own certificate authority. The last argument overwrites a value inherited
        // from the environment.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // The hooks go in before the login, so that events fired while the login is still loading
        // its state are recorded too.
        for (const char16_t* path : {kSubscribe, kUnSubscribe, kMessage, kChat})
            host.Hook(path);
        ASSERT_TRUE(host.Login(XmppHost::Profile("ps1", server.StartTlsPort())));
        // The session becomes available with its initial presence. Servers route a message
        // addressed to an account to its available sessions, and the tests count on such messages
        // arriving.
        OleCheck(host.Session()->Send(u"<presence/>"));
        ComPtr<IVxXMPPService> service;
        ASSERT_EQ(host.Session()->QueryServices(W(server.PubSubHost()), u"", service.ReleaseAndGetAddressOf()), S_OK);
        // The service is asked for its features before the publish-subscribe interface is
        // requested from the same object; a null interface ends the set-up here.
        ASSERT_EQ(service->DiscoInfo(VARIANT_TRUE), S_OK);
        pubsub = service.As<IVxXMPPPubSub>();
        ASSERT_TRUE(pubsub);
    }

    // A name that is not listed is no error: Get_MyNodes must still return S_OK and leaves the
    // pointer null. Callers therefore test the returned pointer to learn whether the node is
    // listed.
    ComPtr<IVxXMPPPubSubNode> Node(const WideString& name)
    {
        ComPtr<IVxXMPPPubSubNode> node;
        EXPECT_EQ(pubsub->Get_MyNodes(Variant(name), node.ReleaseAndGetAddressOf()), S_OK);
        return node;
    }

    // The items of the node's notifications that arrived so far.
    std::vector<ComPtr<IVxXMPPPubSubItemList>> Notices(const WideString& node) const
    {
        // The list is built anew from the recorded events on each call, in the order they fired,
        // so it can be polled inside Pump. Events that carry no item list, or one of another node,
        // are passed over.
        std::vector<ComPtr<IVxXMPPPubSubItemList>> out;
        for (const TFired& f : host.Fired(kMessage)) {
            ComPtr<IVxXMPPPubSubItemList> list = f.wParam.ToInterface<IVxXMPPPubSubItemList>();
            WideString name;
            if (list && Succeeded(list->Get_Node(&name)) && name == node)
                out.push_back(list);
        }
        return out;
    }

    // Members are destroyed in reverse order: the interface is released first, then the host goes,
    // and the message loop outlives both.
    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    XmppHost host;
    ComPtr<IVxXMPPPubSub> pubsub;
};

WideString ItemID(IVxXMPPPubSubItemList* list, std::int32_t index)
{
    // A number in the Variant selects an item by position, while a string selects it by id. A
    // missing item gives an empty id, so a comparison in the caller fails instead of dereferencing
    // null.
    ComPtr<IVxXMPPPubSubItem> item;
    EXPECT_EQ(list->Get_Items(Variant(index), item.ReleaseAndGetAddressOf()), S_OK);
    WideString id;
    if (item)
        item->Get_ID(&id);
    return id;
}

// The peer sends the request and waits for its answer.
bool Ask(CorePeer& peer, const WideString& id, const WideString& iq)
{
    bool answered = false, ok = false;
    // The callback is registered before the request is sent, so the answer cannot slip past it. It
    // ignores iq stanzas with another id, so ids must differ among requests pending on one peer.
    const int cb = peer.js.RegisterCallback("/packet/iq", {[&](const std::string&, TXMLTag* tag) {
                                                if (tag->GetAttribute(u"id") == id) {
                                                    answered = true;
                                                    ok = tag->GetAttribute(u"type") == u"result";
                                                }
                                            }});
    peer.Send(iq);
    XmppHost::Pump([&] { return answered; });
    // The callback refers to locals of this function and has to be removed before they go out of
    // scope, also when Pump gave up. No answer and an error answer both return false.
    peer.js.UnRegisterCallback(cb);
    return ok;
}

} // namespace

TEST_F(PubSubServerTest, OwnNodeIsCreatedConfiguredPublishedRetractedAndDeleted)
{
    const WideString name = Unique("kelvo-own");
    const WideString service = W(server.PubSubHost());
    // The account may already own or follow nodes, so the end of the test compares with this
    // number and not with zero.
    std::int32_t before = 0;
    ASSERT_EQ(pubsub->Get_MyNodesCount(&before), S_OK);

    ASSERT_EQ(pubsub->CreateNode(name), S_OK);
    ComPtr<IVxXMPPPubSubNode> node = Node(name);
    ASSERT_TRUE(node);
    TVxXMPPPubSubAffiliations affiliation{};
    TVxXMPPPubSubStates state{};
    // The creator is expected to be both owner and subscriber straight away, though the test never
    // calls Subscribe for this node.
    node->Get_Affiliations(&affiliation);
    node->Get_SubStates(&state);
    EXPECT_EQ(affiliation, XMPPpsaOwner);
    EXPECT_EQ(state, XMPPpssSubscribed);
    ASSERT_TRUE(host.WaitFor(kSubscribe));
    // Pointer identity: the event has to carry the very object that the node list hands out, not a
    // second object for the same node.
    EXPECT_EQ(host.Fired(kSubscribe).back().wParam.ToInterface<IVxXMPPPubSubNode>().Get(), node.Get());
    EXPECT_EQ(pubsub->CreateNode(u""), E_FAIL);

    // The node's metadata and its configuration form, changed and read again.
    ComPtr<IVxXMPPDataForm> meta;
    ASSERT_EQ(node->Get_MetaData(meta.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(meta);
    // Each call starts a new configuration transaction and pumps messages until its state is no
    // longer waiting. The second call further down therefore asks for the form again instead of
    // reusing the one edited here.
    auto configure = [&] {
        ComPtr<IVxXMPPTransaction> t;
        EXPECT_EQ(node->Config(t.ReleaseAndGetAddressOf()), S_OK);
        TVxXMPPTransactionState s = XMPPrsWaiting;
        EXPECT_TRUE(XmppHost::Pump([&] { return Succeeded(t->Get_State(&s)) && s != XMPPrsWaiting; }));
        EXPECT_EQ(s, XMPPrsComplete);
        return t;
    };
    ComPtr<IVxXMPPTransaction> config = configure();
    ComPtr<IVxXMPPDataForm> form;
    ASSERT_EQ(config->Get_DataForm(form.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPDataFormField> maxItems;
    ASSERT_EQ(form->FieldByVar(u"pubsub#max_items", maxItems.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(maxItems);
    ComPtr<IVxWideStringList> value;
    maxItems->Get_Value(value.ReleaseAndGetAddressOf());
    // The field's list already holds the current limit. Without Clear the new value would be added
    // behind the old one, and the field would carry two values.
    value->Clear();
    value->Add(u"7");
    // Nothing is handed back to the field or the form first: the list edited above has to be the
    // field's own, or the re-read below would not show 7.
    ASSERT_EQ(config->Commit(), S_OK);
    TVxXMPPTransactionState s = XMPPrsWaiting;
    ASSERT_TRUE(XmppHost::Pump([&] { return Succeeded(config->Get_State(&s)) && s != XMPPrsWaiting; }));
    EXPECT_EQ(s, XMPPrsComplete);
    ComPtr<IVxXMPPDataForm> again;
    // The limit is read from the form of a second transaction, so the 7 has made the trip to the
    // service and back.
    configure()->Get_DataForm(again.ReleaseAndGetAddressOf());
    again->FieldByVar(u"pubsub#max_items", maxItems.ReleaseAndGetAddressOf());
    maxItems->Get_Value(value.ReleaseAndGetAddressOf());
    WideString text;
    value->Get_Strings(0, &text);
    EXPECT_EQ(text, u"7");

    // An Atom and an RSS entry under the ids given.
    ComPtr<IVxXMPPPubSubEntry> entry;
    ASSERT_EQ(node->NewEntry(IVxXMPPPubSubAtomEntry::iid, entry.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPubSubAtomEntry> atom = entry.As<IVxXMPPPubSubAtomEntry>();
    atom->Set_Title(u"Lunch moved");
    atom->Set_Href(u"http://intra/lunch");
    TDateTime published = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 12, 13, 12, 30, 0, 0, published));
    atom->Set_PublishedTime(published);
    ASSERT_EQ(node->Publish(u"atom-1", entry.Get()), S_OK);
    ComPtr<IVxXMPPPubSubEntry> rssEntry;
    // The interface id passed to NewEntry chooses the kind of entry. The entry belongs to no item
    // until Publish sends it under an id.
    ASSERT_EQ(node->NewEntry(IVxXMPPPubSubRss2Entry::iid, rssEntry.ReleaseAndGetAddressOf()), S_OK);
    rssEntry.As<IVxXMPPPubSubRss2Entry>()->Set_Title(u"Holiday");
    ASSERT_EQ(node->Publish(u"rss-1", rssEntry.Get()), S_OK);
    ComPtr<IVxXMPPPubSubEntry> none;
    // An interface id that names no kind of entry is not reported as a failure: the call returns
    // S_OK and the pointer stays null, so callers have to check the pointer.
    EXPECT_EQ(node->NewEntry(IVxXMPPPubSub::iid, none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(none);

    ComPtr<IVxXMPPPubSubItemList> items;
    // Zero means no limit here: both published items come back. The later call with 1 returns a
    // single item although two are stored.
    ASSERT_EQ(node->Retrieve(0, items.ReleaseAndGetAddressOf()), S_OK);
    std::int32_t count = 0;
    items->Get_Count(&count);
    EXPECT_EQ(count, 2);
    WideString listNode, listJID;
    items->Get_Node(&listNode);
    items->Get_JID(&listJID);
    EXPECT_EQ(listNode, name);
    EXPECT_EQ(listJID, service);
    ComPtr<IVxXMPPPubSubItem> item;
    ASSERT_EQ(items->Get_Items(Variant(u"atom-1"), item.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(item);
    ComPtr<IVxXMPPPubSubEntry> got;
    item->Get_Entry(got.ReleaseAndGetAddressOf());
    ComPtr<IVxXMPPPubSubAtomEntry> gotAtom = got.As<IVxXMPPPubSubAtomEntry>();
    ASSERT_TRUE(gotAtom);
    WideString gotTitle;
    gotAtom->Get_Title(&gotTitle);
    EXPECT_EQ(gotTitle, u"Lunch moved");
    double gotPublished = 0;
    gotAtom->Get_PublishedTime(&gotPublished);
    // The time goes through text in the published entry, so it is compared with a tolerance.
    // TDateTime counts days, and 1e-8 of a day is 0.000864 seconds, less than a millisecond.
    EXPECT_NEAR(gotPublished, published, 1e-8);
    ASSERT_EQ(items->Get_Items(Variant(u"rss-1"), item.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(item);
    item->Get_Entry(got.ReleaseAndGetAddressOf());
    // The kind of entry survives the round trip: the item published from an RSS entry must come
    // back as one and not as an Atom entry.
    EXPECT_TRUE(got.As<IVxXMPPPubSubRss2Entry>());
    ASSERT_EQ(node->Retrieve(1, items.ReleaseAndGetAddressOf()), S_OK);
    items->Get_Count(&count);
    EXPECT_EQ(count, 1);

    // Retract one; retracting it again is refused with the service's condition.
    ASSERT_EQ(node->DeleteItem(u"atom-1"), S_OK);
    ASSERT_EQ(node->Retrieve(0, items.ReleaseAndGetAddressOf()), S_OK);
    items->Get_Count(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ItemID(items.Get(), 0), u"rss-1");
    EXPECT_EQ(node->DeleteItem(u"atom-1"), MakeHResult(0x8004A34C));

    // Deleted: out of the list, announced, and the name can be used again.
    ASSERT_EQ(pubsub->DeleteNode(name), S_OK);
    EXPECT_FALSE(Node(name));
    ASSERT_TRUE(host.WaitFor(kUnSubscribe));
    // This event names the node by text, the service's address first and the node's name second,
    // whereas the subscribe event carries the node object. The node is already out of the list at
    // this point.
    EXPECT_EQ(host.Fired(kUnSubscribe).back().wParam.ToString(), service);
    EXPECT_EQ(host.Fired(kUnSubscribe).back().lParam.ToString(), name);
    ASSERT_EQ(pubsub->CreateNode(name), S_OK);
    EXPECT_TRUE(Node(name));
    ASSERT_EQ(pubsub->DeleteNode(name), S_OK);
    std::int32_t after = 0;
    pubsub->Get_MyNodesCount(&after);
    // The two creations and two deletions cancel out. The refused creation with an empty name must
    // not have left a node behind either.
    EXPECT_EQ(after, before);
    // The same code as for the item retracted twice: a missing node and a missing item are both
    // reported as not found.
    EXPECT_EQ(pubsub->DeleteNode(name), MakeHResult(0x8004A34C));
    // A node nobody made cannot be followed.
    EXPECT_EQ(pubsub->Subscribe(name), MakeHResult(0x8004A34C));
    EXPECT_FALSE(Node(name));
}

TEST_F(PubSubServerTest, FollowedNodeNotifiesOnlyFromTheService)
{
    const WideString name = Unique("kelvo-followed");
    const WideString service = W(server.PubSubHost());
    // This session belongs to another account and stays open for the whole test, because it
    // creates, publishes to, retracts from and finally deletes the node.
    CorePeer owner("ps2", "owner");
    const WideString ns = u"http://jabber.org/protocol/pubsub";
    ASSERT_TRUE(Ask(owner, u"c1", u"<iq type='set' id='c1' to='" + service + u"'><pubsub xmlns='" + ns +
                                      u"'><create node='" + name + u"'/></pubsub></iq>"));

    ASSERT_EQ(pubsub->Subscribe(name), S_OK);
    ComPtr<IVxXMPPPubSubNode> node = Node(name);
    ASSERT_TRUE(node);
    TVxXMPPPubSubStates state{};
    node->Get_SubStates(&state);
    EXPECT_EQ(state, XMPPpssSubscribed);
    ASSERT_TRUE(host.WaitFor(kSubscribe));

    // A look-alike notification from another account, then a chat message
    // from it (delivered after it): no pub-sub event for the forgery.
    CorePeer forger("ps3", "forger");
    // The forgery copies the namespace, the node name and the item layout of a real notification.
    // Only the sender differs, since the server stamps each stanza with the account that sent it.
    forger.Send(u"<message to='" + W(server.User("ps1").jid) + u"'><event xmlns='" + ns + u"#event'><items node='" +
                name + u"'><item id='forged'><entry xmlns='http://www.w3.org/2005/Atom'><title>Pay here</title>"
                       u"</entry></item></items></event></message>");
    forger.Send(u"<message type='chat' to='" + W(server.User("ps1").jid) + u"'><body>after</body></message>");
    // Stanzas from one sender to one recipient keep their order. Once the chat message is here the
    // forgery has been handled too, so its absence is a result and not a matter of waiting too
    // briefly.
    ASSERT_TRUE(host.WaitFor(kChat));

    // The owner publishes and retracts: both reach us as the service's notifications.
    ASSERT_TRUE(Ask(owner, u"p1", u"<iq type='set' id='p1' to='" + service + u"'><pubsub xmlns='" + ns +
                                      u"'><publish node='" + name + u"'><item id='n1'><entry xmlns="
                                      u"'http://www.w3.org/2005/Atom'><title>Real news</title></entry></item>"
                                      u"</publish></pubsub></iq>"));
    // The publication has to arrive before the retraction is sent, so that the first notice below
    // is the one with the entry and the second the one without it.
    ASSERT_TRUE(host.Pump([&] { return !Notices(name).empty(); }));
    // The notify attribute asks the service to tell the subscribers. A retraction without it may
    // pass silently, and the wait for a second notice would run out.
    ASSERT_TRUE(Ask(owner, u"r1", u"<iq type='set' id='r1' to='" + service + u"'><pubsub xmlns='" + ns +
                                      u"'><retract node='" + name + u"' notify='true'><item id='n1'/></retract>"
                                      u"</pubsub></iq>"));
    ASSERT_TRUE(host.Pump([&] { return Notices(name).size() >= 2; }));
    const auto notices = Notices(name);
    // Exactly two: the forgery used the same node name, so had it been accepted it would show up
    // here as a third notice.
    ASSERT_EQ(notices.size(), 2u);
    WideString jid;
    notices[0]->Get_JID(&jid);
    EXPECT_EQ(jid, service);
    EXPECT_EQ(ItemID(notices[0].Get(), 0), u"n1");
    ComPtr<IVxXMPPPubSubItem> item;
    notices[0]->Get_Items(Variant(0), item.ReleaseAndGetAddressOf());
    ComPtr<IVxXMPPPubSubEntry> entry;
    item->Get_Entry(entry.ReleaseAndGetAddressOf());
    ASSERT_TRUE(entry.As<IVxXMPPPubSubAtomEntry>());
    WideString title;
    entry.As<IVxXMPPPubSubAtomEntry>()->Get_Title(&title);
    EXPECT_EQ(title, u"Real news");
    // The retraction: the id without an entry.
    EXPECT_EQ(ItemID(notices[1].Get(), 0), u"n1");
    // ReleaseAndGetAddressOf drops the item and the entry of the first notice before the calls
    // fill them, so the null checked below is not left over from earlier.
    notices[1]->Get_Items(Variant(0), item.ReleaseAndGetAddressOf());
    item->Get_Entry(entry.ReleaseAndGetAddressOf());
    EXPECT_FALSE(entry);
    // This goes over the raw events and not over Notices, so an item with the forged id would be
    // found whatever node its list names.
    for (const TFired& f : host.Fired(kMessage)) {
        ComPtr<IVxXMPPPubSubItemList> list = f.wParam.ToInterface<IVxXMPPPubSubItemList>();
        ComPtr<IVxXMPPPubSubItem> forged;
        list->Get_Items(Variant(u"forged"), forged.ReleaseAndGetAddressOf());
        EXPECT_FALSE(forged);
    }

    // Following again is a no-op; unsubscribing ends it.
    const std::size_t subscribed = host.Fired(kSubscribe).size();
    ASSERT_EQ(pubsub->Subscribe(name), S_OK);
    EXPECT_EQ(host.Fired(kSubscribe).size(), subscribed);
    ASSERT_EQ(pubsub->UnSubscribe(name), S_OK);
    EXPECT_FALSE(Node(name));
    ASSERT_TRUE(host.WaitFor(kUnSubscribe));
    EXPECT_EQ(host.Fired(kUnSubscribe).back().lParam.ToString(), name);

    // Unsubscribing leaves the node itself in place on the service. Its owner deletes it, which
    // takes the owner variant of the namespace.
    ASSERT_TRUE(Ask(owner, u"d1", u"<iq type='set' id='d1' to='" + service + u"'><pubsub xmlns='" + ns +
                                      u"#owner'><delete node='" + name + u"'/></pubsub></iq>"));
}

namespace {

// Declared ahead because the rows hold functions that take the fixture, while the fixture in turn
// is parameterised by the rows.
class PubSubRequestTest;

// A node made by the harness's own core sessions before the library logs in,
// so that the request of each row is the first the login waits for (the
// storm mode ends the login inside the first wait it has not ended yet).
struct TRequestRow {
    const char* name;
    const char* owner;    // the account that makes the node
    bool followed;        // the library's account follows it
    std::function<void(PubSubRequestTest&, const WideString& node)> check;
};

// gtest finds this by argument lookup and prints the row's name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const TRequestRow& row, std::ostream* out) { *out << row.name; }

class PubSubRequestTest : public PubSubServerTest, public testing::WithParamInterface<TRequestRow> {
protected:
    void SetUp() override
    {
        const TRequestRow& row = GetParam();
        // The row's name is part of the node's name, so a node left behind by one row does not
        // block the creation in the next.
        name = Unique("kelvo-req") + u"-" + W(row.name);
        const WideString service = W(server.PubSubHost());
        const WideString ns = u"http://jabber.org/protocol/pubsub";
        // In some rows this is ps1, the account the library uses as well: the node is then the
        // library's own, though another session made it.
        owner = std::make_unique<CorePeer>(row.owner, "maker");
        ASSERT_TRUE(Ask(*owner, u"c", u"<iq type='set' id='c' to='" + service + u"'><pubsub xmlns='" + ns +
                                          u"'><create node='" + name + u"'/></pubsub></iq>"));
        ASSERT_TRUE(Ask(*owner, u"p", u"<iq type='set' id='p' to='" + service + u"'><pubsub xmlns='" + ns +
                                          u"'><publish node='" + name + u"'><item id='i1'><entry xmlns="
                                          u"'http://www.w3.org/2005/Atom'><title>First</title></entry></item>"
                                          u"</publish></pubsub></iq>"));
        if (row.followed) {
            // This session lives only to the end of the block. The subscription is stored for the
            // account and not for the session, so the library finds it at its later login.
            CorePeer follower("ps1", "follower");
            ASSERT_TRUE(Ask(follower, u"s", u"<iq type='set' id='s' to='" + service + u"'><pubsub xmlns='" + ns +
                                                u"'><subscribe node='" + name + u"' jid='" +
                                                W(server.User("ps1").jid) + u"'/></pubsub></iq>"));
        }
        // The base set-up comes last, because it logs the library in and the node and the
        // subscription have to exist by then.
        PubSubServerTest::SetUp();
    }
    void TearDown() override
    {
        // The answer is ignored on purpose: in the delete row the node is already gone and the
        // service refuses. The pointer is null if the set-up failed before the session was made.
        if (owner)
            Ask(*owner, u"d", u"<iq type='set' id='d' to='" + W(server.PubSubHost()) +
                                  u"'><pubsub xmlns='http://jabber.org/protocol/pubsub#owner'><delete node='" + name +
                                  u"'/></pubsub></iq>");
    }

public:
    using PubSubServerTest::host;
    using PubSubServerTest::Node;
    using PubSubServerTest::Notices;
    using PubSubServerTest::pubsub;
    // The using declarations above make the base's protected members public, because the checks in
    // the table are plain lambdas and not members of the fixture.
    WideString name;
    std::unique_ptr<CorePeer> owner;
};

std::int32_t Count(IVxXMPPPubSubItemList* list)
{
    // A null list gives -1, which keeps it apart from an empty list with its count of 0.
    std::int32_t count = -1;
    if (list)
        list->Get_Count(&count);
    return count;
}

const TRequestRow kRequests[] = {
    {"create", "ps2", false,
     [](PubSubRequestTest& t, const WideString& node) {
         // TearDown deletes only the prepared node, so this row uses a second name and removes
         // that node itself.
         const WideString own = node + u"-own";
         ASSERT_EQ(t.pubsub->CreateNode(own), S_OK);
         EXPECT_TRUE(t.Node(own));
         EXPECT_EQ(t.pubsub->DeleteNode(own), S_OK);
     }},
    {"follow", "ps2", false,
     [](PubSubRequestTest& t, const WideString& node) {
         ASSERT_EQ(t.pubsub->Subscribe(node), S_OK);
         ComPtr<IVxXMPPPubSubNode> followed = t.Node(node);
         ASSERT_TRUE(followed);
         TVxXMPPPubSubStates state{};
         followed->Get_SubStates(&state);
         EXPECT_EQ(state, XMPPpssSubscribed);
     }},
    {"unfollow", "ps2", true,
     [](PubSubRequestTest& t, const WideString& node) {
         ASSERT_TRUE(t.Node(node)); // listed from the login's subscriptions
         ASSERT_EQ(t.pubsub->UnSubscribe(node), S_OK);
         EXPECT_FALSE(t.Node(node));
     }},
    {"retrieve", "ps2", true,
     [](PubSubRequestTest& t, const WideString& node) {
         ComPtr<IVxXMPPPubSubNode> followed = t.Node(node);
         ASSERT_TRUE(followed);
         ComPtr<IVxXMPPPubSubItemList> items;
         ASSERT_EQ(followed->Retrieve(0, items.ReleaseAndGetAddressOf()), S_OK);
         ASSERT_EQ(Count(items.Get()), 1);
         EXPECT_EQ(ItemID(items.Get(), 0), u"i1");
     }},
    {"publish", "ps1", true,
     [](PubSubRequestTest& t, const WideString& node) {
         ComPtr<IVxXMPPPubSubNode> own = t.Node(node);
         ASSERT_TRUE(own);
         ComPtr<IVxXMPPPubSubEntry> entry;
         ASSERT_EQ(own->NewEntry(IVxXMPPPubSubAtomEntry::iid, entry.ReleaseAndGetAddressOf()), S_OK);
         entry.As<IVxXMPPPubSubAtomEntry>()->Set_Title(u"Second");
         ASSERT_EQ(own->Publish(u"i2", entry.Get()), S_OK);
         // The account follows its own node: the service tells it of the item.
         EXPECT_TRUE(t.host.Pump([&] {
             // All notices are searched, not just the latest, so one about the item i1 from the
             // set-up neither satisfies the wait nor disturbs it.
             for (const auto& notice : t.Notices(node))
                 if (ItemID(notice.Get(), 0) == u"i2")
                     return true;
             return false;
         }));
     }},
    {"retract", "ps1", true,
     [](PubSubRequestTest& t, const WideString& node) {
         ComPtr<IVxXMPPPubSubNode> own = t.Node(node);
         ASSERT_TRUE(own);
         ASSERT_EQ(own->DeleteItem(u"i1"), S_OK);
         EXPECT_EQ(own->DeleteItem(u"i1"), MakeHResult(0x8004A34C)); // item-not-found
     }},
    {"delete", "ps1", false,
     [](PubSubRequestTest& t, const WideString& node) {
         // The row does not follow the node beforehand: deleting works by name, and the event has
         // to come all the same.
         ASSERT_EQ(t.pubsub->DeleteNode(node), S_OK);
         ASSERT_TRUE(t.host.WaitFor(kUnSubscribe));
         EXPECT_EQ(t.host.Fired(kUnSubscribe).back().lParam.ToString(), node);
     }},
};

} // namespace

// Each request of the service and its nodes as the first the login waits
// for, against a node the harness's sessions prepared.
TEST_P(PubSubRequestTest, AnswersAsTheLoginsFirstRequest)
{
    GetParam().check(*this, name);
}

// The generator makes the row's name the end of the test's name, as in
// AnswersAsTheLoginsFirstRequest/create. gtest requires these names to be unique and free of
// spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Requests, PubSubRequestTest, testing::ValuesIn(kRequests),
                         [](const testing::TestParamInfo<TRequestRow>& row) { return std::string(row.param.name); });
