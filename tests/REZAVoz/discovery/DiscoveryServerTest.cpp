// Service discovery, the answers to other entities' queries and client
// information through the library's COM interfaces, the library loaded as the
// program loads it, against the harness's ejabberd; a core session of another
// account plays the asking or answering peer.
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vx;
using namespace vxtest;

namespace {

// Runs a logged-in client against a live server and checks both its results and what other
// accounts see of it. The fixture hooks the discovery and client information events before the
// login, so a test can look through the recorded events as well as the return values. Most tests
// log in with Online, take entities from the session's cache through Query, and let a CorePeer on
// a second account send raw stanzas with Ask. Replies and events are waited for by pumping until a
// condition holds. AllowPresence sets up the one relation between accounts that changes an answer,
// the right to see the other's presence.
constexpr const char16_t* kDiscoInfo = EVENT_XMPP_SERVICE_DISCOINFO;
constexpr const char16_t* kItem = EVENT_XMPP_SERVICE_LISTITEMS_ITEM;
constexpr const char16_t* kItemsOver = EVENT_XMPP_SERVICE_LISTITEMS_OVER;
constexpr const char16_t* kClientInfo = EVENT_XMPP_CLIENTINFO_FETCHRESULT;

WideString W(const std::string& s) { return Utf8ToWide(s); }

// Reads one string property, picked by a pointer to member, so that a check fits in a single
// expression. The HRESULT goes to OleCheck and is not passed back to the caller.
WideString Get(IVxXMPPService* s, HRESULT (IVxXMPPService::*get)(WideString*))
{
    WideString out;
    OleCheck((s->*get)(&out));
    return out;
}

// Copies the identities out of the set, so the result stays usable after the set is released.
std::vector<TVxXMPPServiceIdentity> Identities(IVxXMPPService* s)
{
    ComPtr<IVxXMPPServiceIdentitySet> set;
    OleCheck(s->Get_Identities(set.ReleaseAndGetAddressOf()));
    std::int32_t n = 0;
    OleCheck(set->Get_Count(&n));
    std::vector<TVxXMPPServiceIdentity> out(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        OleCheck(set->Get_Items(i, &out[static_cast<std::size_t>(i)]));
    // Valid indexes run from 0 to n - 1, so n itself has to be refused: with two identities index
    // 2 is probed, with none index 0.
    TVxXMPPServiceIdentity none;
    EXPECT_NE(set->Get_Items(n, &none), S_OK);
    return out;
}

bool HasFeature(IVxXMPPService* s, const WideString& feature)
{
    ComPtr<IVxWideStringList> list;
    OleCheck(s->Get_Features(list.ReleaseAndGetAddressOf()));
    // Starts below zero, the value that also means absent, so index 0 counts as found.
    std::int32_t index = -1;
    OleCheck(list->IndexOf(feature, &index));
    return index >= 0;
}

class DiscoveryServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The login uses the STARTTLS port, so the test server's CA has to be in the environment
        // before the TLS library looks for its trusted certificates.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // Hooked before any login, because the login itself sends discovery queries and their
        // events would otherwise be missed.
        for (const char16_t* path : {kDiscoInfo, kItem, kItemsOver, kClientInfo})
            host.Hook(path);
    }
    // Gives back the login's result instead of asserting, so that the test body can stop with
    // ASSERT_TRUE; a fatal assertion in here would only leave this helper.
    bool Online(std::string_view user = "disco1")
    {
        return host.Login(XmppHost::Profile(user, server.StartTlsPort()));
    }
    // For lookups that are expected to succeed. A test that expects a refusal, as after the
    // logout, calls QueryServices directly. An empty node means the entity at the address itself.
    ComPtr<IVxXMPPService> Query(const WideString& jid, const WideString& node = {})
    {
        ComPtr<IVxXMPPService> s;
        OleCheck(host.Session()->QueryServices(jid, node, s.ReleaseAndGetAddressOf()));
        return s;
    }

    const XmppServer& server = XmppServer::Get();
    // Declared before the host: members are destroyed in reverse order, so the loop outlives the
    // host that works on it.
    MessageLoop loop;
    XmppHost host;
};

// The peer sends the request and waits for the answer with that id (a copy),
// or none within the time.
std::unique_ptr<TXMLTag> Ask(CorePeer& peer, const WideString& to, const WideString& id, const WideString& child,
                             const WideString& type = u"get",
                             std::chrono::milliseconds wait = std::chrono::seconds(10))
{
    std::unique_ptr<TXMLTag> answer;
    // Registered before the request goes out, so a quick reply cannot slip by. The match is by id
    // alone: an error reply is an answer too, and callers have to check the type themselves. Null
    // means only that nothing came in time.
    const int cb = peer.js.RegisterCallback("/packet/iq", {[&](const std::string&, TXMLTag* tag) {
                                                if (tag->GetAttribute(u"id") == id)
                                                    answer = std::make_unique<TXMLTag>(*tag);
                                            }});
    // With an empty `to` the attribute is left out, and the server then handles the request for
    // the peer's own account. The id and the child are pasted in as they are, so they must already
    // be valid XML.
    peer.Send(u"<iq type='" + type + u"'" + (to.empty() ? WideString() : u" to='" + to + u"'") + u" id='" + id +
              u"'>" + child + u"</iq>");
    XmppHost::Pump([&] { return answer != nullptr; }, wait);
    // The callback refers to this call's locals, so it has to go before the return, after a
    // time-out as well.
    peer.js.UnRegisterCallback(cb);
    return answer;
}

// `watcher` may see the presence of `owner` from now on (the owner's roster
// holds the watcher with the subscription "from" or "both"); the server then
// lets the watcher's idle-time queries through to the owner's clients.
void AllowPresence(std::string_view watcher, std::string_view owner)
{
    const XmppServer& server = XmppServer::Get();
    // The assertions below end only this helper. The calling test goes on after a failure here and
    // shows it later as a refused query.
    CorePeer w(watcher, "subscribe", false);
    CorePeer o(owner, "subscribe");
    bool asked = false;
    // Listens to the raw received text, accepting either quote style, and is in place before the
    // request is sent.
    o.js.RegisterDataCallback({[&](const std::string& event, TXMLTag*, const WideString& text) {
        if (event == "/data/recv" && (text.find(u"type=\"subscribe\"") != WideString::npos ||
                                      text.find(u"type='subscribe'") != WideString::npos))
            asked = true;
    }});
    w.Send(u"<presence type='subscribe' to='" + W(server.User(owner).jid) + u"'/>");
    // The approval waits for the request to arrive, because a `subscribed` with no request pending
    // need not be honoured by a server.
    ASSERT_TRUE(XmppHost::Pump([&] { return asked; }));
    o.Send(u"<presence type='subscribed' to='" + W(server.User(watcher).jid) + u"'/>");
    // A round trip through the owner's stream: the approval has been handled.
    ASSERT_TRUE(Ask(o, {}, u"sync", u"<query xmlns='jabber:iq:roster'/>"));
}

// Hidden, a stranger sends every kind of offer and a forged invitation: what
// goes back is only what the server sends for an account with no available
// resource (`service-unavailable` for each request), nothing asks the
// stranger anything, and no offer reaches the program.
TEST_F(DiscoveryServerTest, AHiddenUserAnswersAStrangersOffersAsAnAccountNotOnline)
{
    // Added to the fixture's hooks. The SENDXML events record what the client itself sends, which
    // the end of the test searches; the other three must stay without events.
    for (const char16_t* path : {EVENT_XMPP_SENDXML, EVENT_XMPP_FILETRANSFER_RECEIVE,
                                 EVENT_XMPP_REMOTEASSISTANCE_CLIENT, EVENT_XMPP_CONFERENCE_INVITE})
        host.Hook(path);
    ASSERT_TRUE(Online());
    // Becomes available first, so that hiding below is a change from a visible state.
    OleCheck(host.Session()->Send(u"<presence/>"));
    ComPtr<IVxXMPPRosterItem> user;
    ASSERT_EQ(host.Session()->Get_User(user.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPresence> own;
    ASSERT_EQ(user->Get_Presence(own.ReleaseAndGetAddressOf()), S_OK);
    // Offline is only the presence shown to others. The session stays connected, so stanzas to its
    // full address can still reach the client and be tested.
    ASSERT_EQ(own->ChangePresence(u"hidden", 0, XMPPswOffline), S_OK);
    // The resource is written out by hand and has to match the one the host logs in with. With
    // another resource the sender filter below would match nothing and the wait would time out.
    const WideString me = W(server.User("disco1").jid) + u"/kelvo";

    CorePeer stranger("disco2", "offers");
    std::vector<std::unique_ptr<TXMLTag>> back; // everything the stranger got from us
    // Takes packets of every kind, but only those from the hidden client's full address; the
    // stranger's other traffic is left out of the count.
    stranger.js.RegisterCallback("/packet", {[&](const std::string&, TXMLTag* tag) {
                                     if (tag->GetAttribute(u"from") == me)
                                         back.push_back(std::make_unique<TXMLTag>(*tag));
                                 }});
    // Marks where the checked part of the sent XML begins. What the login and the presence changes
    // sent lies before this index and is skipped.
    const std::size_t sentBefore = host.Fired(EVENT_XMPP_SENDXML).size();
    // The id repeats the one written inside the xml. The two have to agree, since replies are
    // matched to offers by it.
    struct Offer {
        const char* name;
        WideString id, xml; // id empty: no answer expected at all
    };
    const WideString sid = u"sid-hidden";
    // The first four are iq requests, which XMPP requires to be answered. The last two are a
    // message and a presence, to which silence is the correct reaction.
    const std::vector<Offer> offers = {
        {"file offer", u"o-file",
         u"<iq type='set' id='o-file' to='" + me + u"'><si xmlns='http://jabber.org/protocol/si' id='s1' "
         u"profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
         u"xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='3'/>"
         u"<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'>"
         u"<field var='stream-method' type='list-single'><option><value>http://jabber.org/protocol/bytestreams"
         u"</value></option></field></x></feature></si></iq>"},
        {"assistance offer", u"o-assist",
         u"<iq type='set' id='o-assist' to='" + me + u"'><si xmlns='http://jabber.org/protocol/si' id='s2' "
         u"profile='http://jabber.org/protocol/si/profile/remote-assistance'/></iq>"},
        {"call offer", u"o-call",
         u"<iq type='set' id='o-call' to='" + me + u"'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' "
         u"initiator='" + stranger.FullJid() + u"' responder='" + me + u"' sid='" + sid + u"'><content "
         u"creator='initiator' name='voice'><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/>"
         u"<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'/></content></jingle></iq>"},
        {"a stanza for an unknown session", u"o-unknown",
         u"<iq type='set' id='o-unknown' to='" + me + u"'><jingle xmlns='urn:xmpp:jingle:1' "
         u"action='session-terminate' sid='no-such'/></iq>"},
        {"forged invitation", {},
         u"<message to='" + me + u"'><x xmlns='http://jabber.org/protocol/muc#user'><invite from='boss@" +
             W(server.Domain()) + u"'/></x></message>"},
        {"photo announcement", {},
         u"<presence to='" + me + u"'><x xmlns='vcard-temp:x:update'><photo>01ab</photo></x></presence>"},
    };
    for (const Offer& offer : offers)
        stranger.Send(offer.xml);
    // Counts the offers that carry an id: four of the six, so four replies are expected.
    std::size_t answers = 0;
    for (const Offer& offer : offers)
        answers += offer.id.empty() ? 0 : 1;
    // Waits for at least that many replies, so a surplus does not stall here. The exact count is
    // checked after a further second, which gives late replies and events time to show up.
    ASSERT_TRUE(XmppHost::Pump([&] { return back.size() >= answers; }));
    // Time for anything else that would go.
    (void)XmppHost::Pump([] { return false; }, std::chrono::seconds(1));
    ASSERT_EQ(back.size(), answers);
    for (const auto& answer : back) {
        SCOPED_TRACE(WideToUtf8(answer->XML()));
        EXPECT_EQ(answer->Name(), u"iq");
        EXPECT_EQ(answer->AttributeView(u"type"), u"error");
        EXPECT_NE(answer->QueryXPTag(u"/iq/error/service-unavailable"), nullptr);
    }
    // The count alone would also hold with two replies to one offer and none to another, so each
    // id is looked up separately.
    for (const Offer& offer : offers) {
        if (offer.id.empty())
            continue;
        EXPECT_TRUE(std::any_of(back.begin(), back.end(), [&](const auto& a) { return a->GetAttribute(u"id") == offer.id; }))
            << offer.name;
    }
    EXPECT_TRUE(host.Fired(EVENT_XMPP_FILETRANSFER_RECEIVE).empty());
    EXPECT_TRUE(host.Fired(EVENT_XMPP_REMOTEASSISTANCE_CLIENT).empty());
    EXPECT_TRUE(host.Fired(EVENT_XMPP_CONFERENCE_INVITE).empty());
    // Nothing of ours went to the stranger, asked of its server or not (a
    // card request to a bare address is answered by its server).
    const auto sent = host.Fired(EVENT_XMPP_SENDXML);
    // Searches the text for the account instead of parsing it, so a stanza that names the stranger
    // by bare or full address, in whatever attribute, is examined.
    for (std::size_t i = sentBefore; i < sent.size(); ++i) {
        const WideString xml = sent[i].wParam.ToString();
        if (xml.find(u"disco2@") == WideString::npos)
            continue;
        EXPECT_NE(xml.find(u"service-unavailable"), WideString::npos) << WideToUtf8(xml);
    }
}

} // namespace

// Goes through the entity cache in a fixed order: the server's item list, each component's
// features, the feature objects, nodes, registration, then a missing entity. The logout comes last
// because it detaches the entities that the earlier steps use.
TEST_F(DiscoveryServerTest, TheServerListsItsComponentsWithTheirFeatureObjects)
{
    ASSERT_TRUE(Online());
    const WideString domain = W(server.Domain());
    ComPtr<IVxXMPPService> root;
    ASSERT_EQ(host.Session()->Get_Service(root.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(root);
    EXPECT_EQ(Get(root.Get(), &IVxXMPPService::Get_JID), domain);

    // The login asked the server for its items: each arrives as an item event,
    // then the list is over (with 0).
    ASSERT_TRUE(host.Pump([&] {
        for (const TFired& f : host.Fired(kItemsOver))
            if (f.wParam.ToInterface<IVxXMPPService>().Get() == root.Get())
                return true;
        return false;
    }));
    for (const TFired& f : host.Fired(kItemsOver)) {
        if (f.wParam.ToInterface<IVxXMPPService>().Get() == root.Get()) {
            EXPECT_EQ(f.lParam.ToInt32(), 0);
        }
    }
    ComPtr<IVxXMPPServiceSet> items;
    ASSERT_EQ(root->Get_SubServices(items.ReleaseAndGetAddressOf()), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(items->Get_Count(&count), S_OK);
    // A lower bound, one for each component in the table below; the server may list more. A row
    // added to the table should raise it.
    EXPECT_GE(static_cast<std::size_t>(count), 4u);
    // One item event is expected for each entry in the list, so the number of entries is the
    // number of events to wait for.
    EXPECT_TRUE(host.WaitFor(kItem, static_cast<std::size_t>(count)));

    struct Component {
        std::string host;
        const char16_t* category;
        const char16_t* type;
        const char16_t* feature;
    };
    const Component components[] = {
        {server.MucHost(), u"conference", u"text", u"http://jabber.org/protocol/muc"},
        {server.Proxy65Host(), u"proxy", u"bytestreams", u"http://jabber.org/protocol/bytestreams"},
        {server.PubSubHost(), u"pubsub", u"service", u"http://jabber.org/protocol/pubsub"},
        {server.VjudHost(), u"directory", u"user", u"jabber:iq:search"},
    };
    for (const Component& c : components) {
        SCOPED_TRACE(c.host);
        ComPtr<IVxXMPPService> item;
        // Looks in the root's own list, which proves that the component was listed. The Query
        // calls that follow go to the session's cache and must give the same object.
        ASSERT_EQ(items->Query(W(c.host), u"", item.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_TRUE(item);
        // The cache maps the address to the one entity, whatever the domain's case.
        EXPECT_EQ(Query(W(c.host)).Get(), item.Get());
        ComPtr<IVxXMPPService> upper = Query(WideUpperCase(W(c.host)));
        EXPECT_EQ(upper.Get(), item.Get());
        // With VARIANT_TRUE the call waits for the answer, so the identities and features read
        // next are filled in.
        ASSERT_EQ(item->DiscoInfo(VARIANT_TRUE), S_OK);
        // An entity may have several identities. Category and type must match within the same one,
        // not each in a different one.
        bool found = false;
        for (const TVxXMPPServiceIdentity& id : Identities(item.Get()))
            found = found || (id.Category == c.category && id.Types == c.type);
        EXPECT_TRUE(found);
        EXPECT_TRUE(HasFeature(item.Get(), c.feature));
        EXPECT_FALSE(Get(item.Get(), &IVxXMPPService::Get_Name).empty());
    }

    // Feature objects: search on the directory (the same object each time,
    // leading back to its entity); none on the rooms service.
    ComPtr<IVxXMPPService> vjud = Query(W(server.VjudHost()));
    ComPtr<IVxXMPPSearch> search = vjud.As<IVxXMPPSearch>();
    ASSERT_TRUE(search);
    EXPECT_EQ(vjud.As<IVxXMPPSearch>().Get(), search.Get());
    EXPECT_EQ(search.As<IVxXMPPService>().Get(), vjud.Get());
    EXPECT_FALSE(Query(W(server.MucHost())).As<IVxXMPPSearch>());

    // Another node is another entity.
    ComPtr<IVxXMPPService> node = Query(W(server.PubSubHost()), u"some-node");
    EXPECT_NE(node.Get(), Query(W(server.PubSubHost())).Get());
    EXPECT_EQ(Get(node.Get(), &IVxXMPPService::Get_Node), u"some-node");
    ComPtr<IVxXMPPService> parent;
    // Having no parent is a success with a null pointer, so the HRESULT alone does not say whether
    // there is one.
    EXPECT_EQ(node->Get_Parent(parent.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(parent);

    // Registration at the server: its form arrives in the transaction.
    ComPtr<IVxXMPPRegister> reg = root.As<IVxXMPPRegister>();
    ASSERT_TRUE(reg);
    ComPtr<IVxXMPPTransaction> form;
    ASSERT_EQ(reg->Register(form.ReleaseAndGetAddressOf()), S_OK);
    // Starts as waiting, and a failed Get_State keeps the loop waiting too, so only a state really
    // read can end it.
    TVxXMPPTransactionState state = XMPPrsWaiting;
    ASSERT_TRUE(host.Pump([&] { return Succeeded(form->Get_State(&state)) && state != XMPPrsWaiting; }));
    EXPECT_EQ(state, XMPPrsComplete);

    // An entity that does not exist: the error answer is a failure, in the
    // call and in the event.
    ComPtr<IVxXMPPService> nowhere = Query(u"nowhere." + domain);
    const HRESULT hr = nowhere->DiscoInfo(VARIANT_TRUE);
    EXPECT_LT(hr, 0);
    EXPECT_NE(hr, MakeHResult(0x80049D0C)); // answered, not timed out
    // Its own event, not another entity's that comes meanwhile.
    EXPECT_TRUE(host.Pump([&] {
        for (const TFired& f : host.Fired(kDiscoInfo))
            if (f.wParam.ToInterface<IVxXMPPService>().Get() == nowhere.Get() && f.lParam.ToInt32() != 0)
                return true;
        return false;
    }));
    // The call itself reports success although the entity is missing. The failure comes as a
    // negative lParam in the list's closing event, where the root's list ended with 0.
    ASSERT_EQ(nowhere->BrowseItem(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(host.Pump([&] {
        for (const TFired& f : host.Fired(kItemsOver))
            if (f.wParam.ToInterface<IVxXMPPService>().Get() == nowhere.Get() && f.lParam.ToInt32() < 0)
                return true;
        return false;
    }));

    // After the logout the entities are detached and the session has none to give.
    host.Logout();
    ComPtr<IVxXMPPService> none;
    EXPECT_NE(host.Session()->QueryServices(domain, u"", none.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(vjud.As<IVxXMPPSearch>());
}

// One transaction serves the whole search: it first holds the empty form, is committed with the
// nickname filled in, and then holds the form with the results.
TEST_F(DiscoveryServerTest, TheDirectoryIsSearchedByForm)
{
    // Someone to find: a card with a full name the directory indexes.
    {
        CorePeer peer("disco3", "card");
        // Sent without an address, so it sets the peer's own card. Waiting for the reply makes
        // sure the server has handled the card before the search starts, and the card outlasts the
        // peer's session.
        auto answer = Ask(peer, {}, u"card1",
                          u"<vCard xmlns='vcard-temp'><FN>Findable Disco Three</FN><NICKNAME>dthree</NICKNAME></vCard>", u"set");
        ASSERT_TRUE(answer);
    }
    ASSERT_TRUE(Online());
    ComPtr<IVxXMPPService> vjud = Query(W(server.VjudHost()));
    ASSERT_EQ(vjud->DiscoInfo(VARIANT_TRUE), S_OK);
    ComPtr<IVxXMPPSearch> search = vjud.As<IVxXMPPSearch>();
    ASSERT_TRUE(search);
    ComPtr<IVxXMPPTransaction> transaction;
    ASSERT_EQ(search->Search(transaction.ReleaseAndGetAddressOf()), S_OK);
    // Read afresh at each call, since the same transaction is waited for twice.
    const auto state = [&] {
        TVxXMPPTransactionState s = XMPPrsWaiting;
        OleCheck(transaction->Get_State(&s));
        return s;
    };
    ASSERT_TRUE(host.Pump([&] { return state() != XMPPrsWaiting; }));
    ASSERT_EQ(state(), XMPPrsComplete);

    ComPtr<IVxXMPPDataForm> form;
    ASSERT_EQ(transaction->Get_DataForm(form.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPDataFormField> nick;
    ASSERT_EQ(form->FieldByVar(u"nick", nick.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(nick);
    ComPtr<IVxWideStringList> value;
    ASSERT_EQ(nick->Get_Value(value.ReleaseAndGetAddressOf()), S_OK);
    // The list is the field's own value, edited in place: nothing is written back to the form
    // before the commit. Clearing it first keeps a preset value from being sent along with the
    // nickname.
    OleCheck(value->Clear());
    OleCheck(value->Add(u"dthree"));
    ASSERT_EQ(transaction->Commit(), S_OK);
    // Relies on the commit having put the state back to waiting. If it had not, the Complete of
    // the first form would end this wait at once.
    ASSERT_TRUE(host.Pump([&] { return state() != XMPPrsWaiting; }));
    ASSERT_EQ(state(), XMPPrsComplete);

    ComPtr<IVxXMPPDataForm> results;
    ASSERT_EQ(transaction->Get_DataForm(results.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxInterfaceSet> rows;
    ASSERT_EQ(results->Get_Results(rows.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(rows);
    std::int32_t n = 0;
    ASSERT_EQ(rows->Get_Count(&n), S_OK);
    // Exactly one row, so no other account on the test server may use this nickname.
    ASSERT_EQ(n, 1);
    ComPtr<IUnknown> row;
    ASSERT_EQ(rows->Get_Items(0, row.ReleaseAndGetAddressOf()), S_OK);
    // A row is itself a set of fields, so it is asked for the same set interface as the list of
    // rows.
    ComPtr<IVxInterfaceSet> fields = row.As<IVxInterfaceSet>();
    ASSERT_TRUE(fields);
    bool sawJid = false;
    std::int32_t fieldCount = 0;
    OleCheck(fields->Get_Count(&fieldCount));
    // Looks for the address in each field of the row, so the test does not depend on the name or
    // position of the column that holds it.
    for (std::int32_t i = 0; i < fieldCount; ++i) {
        ComPtr<IUnknown> f;
        OleCheck(fields->Get_Items(i, f.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPDataFormField> field = f.As<IVxXMPPDataFormField>();
        ComPtr<IVxWideStringList> v;
        OleCheck(field->Get_Value(v.ReleaseAndGetAddressOf()));
        std::int32_t at = -1;
        OleCheck(v->IndexOf(W(server.User("disco3").jid), &at));
        sawJid = sawJid || at >= 0;
    }
    EXPECT_TRUE(sawJid);
}

TEST_F(DiscoveryServerTest, RespondersAnswerPeersAsAllowed)
{
    ASSERT_TRUE(Online());
    // The third value is the idle time in seconds that is reported to contacts. Name and version
    // come back in the version and discovery answers below.
    OleCheck(host.Session()->SetClientInfo(u"kelvo-test", u"9.8.7", 42));
    OleCheck(host.Session()->Send(u"<presence/>"));
    const WideString me = W(server.User("disco1").jid) + u"/kelvo";
    CorePeer stranger("disco2", "asker");

    // Version: name and version as the host set them, and the system.
    auto version = Ask(stranger, me, u"v1", u"<query xmlns='jabber:iq:version'/>");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->AttributeView(u"type"), u"result");
    EXPECT_EQ(version->QueryXPData(u"/iq/query/name"), u"kelvo-test");
    EXPECT_EQ(version->QueryXPData(u"/iq/query/version"), u"9.8.7");
    EXPECT_FALSE(version->QueryXPData(u"/iq/query/os").empty());

    // Time: a legacy stamp of now in UTC, the zone and a display text.
    auto time = Ask(stranger, me, u"t1", u"<query xmlns='jabber:iq:time'/>");
    ASSERT_TRUE(time);
    const WideString utc = time->QueryXPData(u"/iq/query/utc");
    // The legacy stamp has 17 characters, as in 20240131T23:59:59: eight digits of date, the T and
    // eight characters of time. It stops the test here because the next line parses the text.
    ASSERT_EQ(utc.size(), 17u);
    // The stamp is UTC and is converted to local time before the comparison. Date values count
    // days, so the difference times 86400 is in seconds, and up to 30 are allowed for the round
    // trip.
    EXPECT_LT(std::fabs(JabberToDateTime(utc) - NowLocal()) * 86400, 30);
    EXPECT_FALSE(time->QueryXPData(u"/iq/query/display").empty());

    // Disco#info: the features served, then the identity; a capabilities
    // node of the own version without identity; an unknown one refused.
    auto info = Ask(stranger, me, u"d1", u"<query xmlns='http://jabber.org/protocol/disco#info'/>");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->AttributeView(u"type"), u"result");
    // Collected into a list first, because it is searched both for what must be there and for what
    // must not.
    std::vector<WideString> features;
    for (const TXMLTag* f : info->GetFirstTag(u"query")->QueryTags(u"feature"))
        features.push_back(f->GetAttribute(u"var"));
    for (const char16_t* served : {u"jabber:iq:version", u"jabber:iq:time", u"jabber:iq:last",
                                   u"http://jabber.org/protocol/disco#info", u"http://jabber.org/protocol/si"})
        EXPECT_NE(std::find(features.begin(), features.end(), served), features.end()) << WideToUtf8(served);
    for (const char16_t* notServed : {u"jabber:iq:search", u"jabber:iq:agents"})
        EXPECT_EQ(std::find(features.begin(), features.end(), notServed), features.end());
    EXPECT_EQ(info->QueryXPData(u"/iq/query/identity@name"), u"kelvo-test");
    EXPECT_EQ(info->QueryXPData(u"/iq/query/identity@category"), u"client");

    // The node is the version given to SetClientInfo after a `#`, so it has to change together
    // with that call.
    auto caps = Ask(stranger, me, u"d2", u"<query xmlns='http://jabber.org/protocol/disco#info' node='#9.8.7'/>");
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->AttributeView(u"type"), u"result");
    EXPECT_FALSE(caps->QueryXPTag(u"/iq/query/identity"));
    EXPECT_TRUE(caps->QueryXPTag(u"/iq/query/feature"));
    auto unknown = Ask(stranger, me, u"d3", u"<query xmlns='http://jabber.org/protocol/disco#info' node='#nosuch'/>");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->AttributeView(u"type"), u"error");
    // The refusal repeats the node that was asked for, so the asker can tell which query it
    // belongs to.
    EXPECT_EQ(unknown->QueryXPData(u"/iq/query@node"), u"#nosuch");
    EXPECT_TRUE(unknown->QueryXPTag(u"/iq/error/item-not-found"));

    // Items, browse and avatar (none set: not found).
    auto items = Ask(stranger, me, u"i1", u"<query xmlns='http://jabber.org/protocol/disco#items'/>");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->AttributeView(u"type"), u"result");
    auto browse = Ask(stranger, me, u"b1", u"<query xmlns='jabber:iq:browse'/>");
    ASSERT_TRUE(browse);
    // The older browse protocol answers with a `user` element in place of `query`, hence the
    // different path.
    EXPECT_EQ(browse->QueryXPData(u"/iq/user@jid"), me);
    EXPECT_TRUE(browse->QueryXPTag(u"/iq/user/ns"));
    auto avatar = Ask(stranger, me, u"a1", u"<query xmlns='jabber:iq:avatar'/>");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->AttributeView(u"type"), u"error");
    EXPECT_EQ(avatar->QueryXPData(u"/iq/error@code"), u"404");

    // Idle time only to those who may see our presence.
    auto last = Ask(stranger, me, u"l1", u"<query xmlns='jabber:iq:last'/>");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->AttributeView(u"type"), u"error");
    // A missing attribute reads as empty text. The check makes sure that the refusal does not
    // carry the idle time along.
    EXPECT_EQ(last->QueryXPData(u"/iq/query@seconds"), u"");
}

TEST_F(DiscoveryServerTest, IdleTimeIsAnsweredToAContactAndRefusedToAStranger)
{
    // The direction matters: disco3 may see disco1, while disco2 is given no such right and stays
    // the stranger.
    AllowPresence("disco3", "disco1");
    ASSERT_TRUE(Online());
    OleCheck(host.Session()->SetClientInfo(u"kelvo-test", u"9.8.7", 42));
    OleCheck(host.Session()->Send(u"<presence/>"));
    const WideString me = W(server.User("disco1").jid) + u"/kelvo";

    CorePeer contact("disco3", "asker");
    auto last = Ask(contact, me, u"l2", u"<query xmlns='jabber:iq:last'/>");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->AttributeView(u"type"), u"result") << WideToUtf8(last->XML());
    // The value that was passed to SetClientInfo, not a measured idle time.
    EXPECT_EQ(last->QueryXPData(u"/iq/query@seconds"), u"42");

    CorePeer stranger("disco2", "asker");
    auto refused = Ask(stranger, me, u"l3", u"<query xmlns='jabber:iq:last'/>");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->AttributeView(u"type"), u"error");

    // Hidden: every query, from the contact and from the stranger, gets what
    // the server answers for a resource that is not there, side by side.
    ComPtr<IVxXMPPRosterItem> user;
    ASSERT_EQ(host.Session()->Get_User(user.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPresence> own;
    ASSERT_EQ(user->Get_Presence(own.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(own->ChangePresence(u"hidden", 0, XMPPswOffline), S_OK);
    // The queries must not start before the own presence really shows offline. The local starts
    // with a different value, so a failed read cannot pass for it.
    ASSERT_TRUE(host.Pump([&] {
        TVxXMPPPresenceShow show = XMPPswNone;
        return Succeeded(own->Get_Show(&show)) && show == XMPPswOffline;
    }));
    // Same account, but a resource that nobody uses. The server's replies for it are the pattern
    // that the hidden client has to match.
    const WideString missing = W(server.User("disco1").jid) + u"/not-there";
    const WideString queries[] = {
        u"<query xmlns='jabber:iq:version'/>",
        u"<query xmlns='http://jabber.org/protocol/disco#info'/>",
        u"<query xmlns='http://jabber.org/protocol/disco#info' node='http://kelvo/caps#1'/>",
        u"<query xmlns='http://jabber.org/protocol/disco#items'/>",
        u"<query xmlns='jabber:iq:time'/>",
        u"<time xmlns='urn:xmpp:time'/>",
        u"<ping xmlns='urn:xmpp:ping'/>",
        u"<query xmlns='jabber:iq:last'/>",
        u"<si xmlns='http://jabber.org/protocol/si' id='s9' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
        u"<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='3'/></si>",
    };
    // The reply without its sender, which differs by the resource alone.
    const auto withoutSender = [](std::unique_ptr<TXMLTag> reply) {
        if (!reply)
            return WideString(u"(no answer)");
        reply->removeAttribute(u"from");
        return reply->XML();
    };
    int n = 0;
    for (CorePeer* asker : {&contact, &stranger}) {
        for (const WideString& query : queries) {
            SCOPED_TRACE(WideToUtf8(query));
            // The number goes up once for each query and both requests of a pair share the id,
            // since a differing id would make the replies unequal. Nine queries from two askers
            // give h1 to h18.
            const WideString id = u"h" + Utf8ToWide(std::to_string(++n));
            // The file offer is a request to do something and goes as a `set`; the others only ask
            // for information.
            const WideString type = query.starts_with(u"<si") ? u"set" : u"get";
            const WideString ours = withoutSender(Ask(*asker, me, id, query, type));
            const WideString servers = withoutSender(Ask(*asker, missing, id, query, type));
            // The server answers a stranger's idle-time query itself, with
            // no text, whatever the resource: it never reaches us.
            if (asker != &stranger || !query.starts_with(u"<query xmlns='jabber:iq:last'")) {
                EXPECT_EQ(ours, servers);
            }
            // Needed besides the comparison: if both sides stayed silent the two texts would be
            // equal, and only this check would fail.
            EXPECT_NE(ours.find(u"service-unavailable"), WideString::npos) << WideToUtf8(ours);
        }
    }
    // Visible again: answered.
    ASSERT_EQ(own->ChangePresence(u"back", 0, XMPPswNone), S_OK);
    // Starts from offline this time, again the opposite of the awaited value.
    ASSERT_TRUE(host.Pump([&] {
        TVxXMPPPresenceShow show = XMPPswOffline;
        return Succeeded(own->Get_Show(&show)) && show == XMPPswNone;
    }));
    EXPECT_TRUE(Ask(contact, me, u"v10", u"<query xmlns='jabber:iq:version'/>"));
}

TEST_F(DiscoveryServerTest, ClientInformationOfTheSecondAccountAndOfTheOwnClient)
{
    // Here disco1 is the watcher, so the server lets its idle-time query through to disco2.
    AllowPresence("disco1", "disco2");
    ASSERT_TRUE(Online());
    // The second account answers the older time protocol only (its core
    // refuses the entity-time query), version and idle time.
    CorePeer second("disco2", "info");
    // Makes the peer answer one query namespace. The start tag is left open, so `inner` must close
    // it, with or without attributes before that: ` seconds='abc'>` gives `<query
    // xmlns='jabber:iq:last' seconds='abc'></query>`. The sender and the id are copied from the
    // request so that the reply finds its way back.
    const auto answer = [&](const char* ns, const WideString& inner) {
        second.js.RegisterCallback(std::string("/packet/iq[@type=\"get\"]/query[@xmlns=\"") + ns + "\"]",
                                   {[&second, ns, inner](const std::string&, TXMLTag* tag) {
                                       second.Send(u"<iq type='result' to='" + tag->GetAttribute(u"from") +
                                                   u"' id='" + tag->GetAttribute(u"id") + u"'><query xmlns='" +
                                                   Utf8ToWide(ns) + u"'" + inner + u"</query></iq>");
                                   }});
    };
    answer("jabber:iq:last", u" seconds='abc'>");
    answer("jabber:iq:time", u"><utc>20240131T23:59:59</utc><display>Wed Jan 31 2024</display>");
    answer("jabber:iq:version", u"><name>Other</name><version>3.1</version><os>Plan 9</os>");

    ComPtr<IVxXMPPClientInfo> info;
    ASSERT_EQ(host.Session()->QueryClientInfo(second.FullJid(), info.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(info->Fetch(), S_OK);
    ASSERT_TRUE(host.WaitFor(kClientInfo, 1));
    // A fetch whose queries are all answered gives a single event for the whole, not one for each
    // query.
    ASSERT_EQ(host.Fired(kClientInfo).size(), 1u);
    EXPECT_EQ(host.Fired(kClientInfo)[0].wParam.ToString(), second.FullJid());
    EXPECT_TRUE(host.Fired(kClientInfo)[0].lParam.ToBool());
    WideString name, version, os, localTime;
    // Starts at -1, so the 0 expected below must have been written by the getter.
    std::int32_t idle = -1;
    OleCheck(info->Get_Name(&name));
    OleCheck(info->Get_Version(&version));
    OleCheck(info->Get_OS(&os));
    OleCheck(info->Get_LocalTime(&localTime));
    OleCheck(info->Get_IdleTime(&idle));
    EXPECT_EQ(name, u"Other");
    EXPECT_EQ(version, u"3.1");
    EXPECT_EQ(os, u"Plan 9");
    // The display text is taken as it was sent; it is not worked out from the UTC stamp beside it.
    EXPECT_EQ(localTime, u"Wed Jan 31 2024");
    EXPECT_EQ(idle, 0); // not a number

    // A client that answers nothing itself: each refusal is reported, never success.
    CorePeer silent("disco3", "silent");
    ComPtr<IVxXMPPClientInfo> none;
    ASSERT_EQ(host.Session()->QueryClientInfo(silent.FullJid(), none.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(none->Fetch(), S_OK);
    // One event from the fetch before plus three refusals make four, so the new ones have the
    // indexes 1 to 3.
    ASSERT_TRUE(host.WaitFor(kClientInfo, 4));
    // Leaves time for a surplus event to arrive before the exact count is taken.
    host.Pump([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(host.Fired(kClientInfo).size(), 4u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_FALSE(host.Fired(kClientInfo)[i].lParam.ToBool());

    // The own client: filled at once, without asking anybody.
    OleCheck(host.Session()->SetClientInfo(u"kelvo-self", u"1.0", 7));
    const WideString me = W(server.User("disco1").jid) + u"/kelvo";
    ComPtr<IVxXMPPClientInfo> self;
    ASSERT_EQ(host.Session()->QueryClientInfo(me, self.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(self->Fetch(), S_OK);
    // The fifth event counted from the start of the test, hence the look at the last entry.
    ASSERT_TRUE(host.WaitFor(kClientInfo, 5));
    EXPECT_TRUE(host.Fired(kClientInfo).back().lParam.ToBool());
    OleCheck(self->Get_Name(&name));
    OleCheck(self->Get_OS(&os));
    OleCheck(self->Get_IdleTime(&idle));
    EXPECT_EQ(name, u"kelvo-self");
    EXPECT_FALSE(os.empty());
    EXPECT_EQ(idle, 7);
}

// The server's clock, through its entity-time feature and the session: the
// first request this login waits for once the server's features are known.
TEST_F(DiscoveryServerTest, TheServersClockIsReadThroughItsTimeFeature)
{
    ASSERT_TRUE(Online());
    ComPtr<IVxXMPPService> root;
    ASSERT_EQ(host.Session()->Get_Service(root.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(root);
    // Waits for the server's features first, because the time interface asked for next depends on
    // the feature being known.
    ASSERT_EQ(root->DiscoInfo(VARIANT_TRUE), S_OK);
    ComPtr<IVxXMPPTime> clock = root.As<IVxXMPPTime>();
    ASSERT_TRUE(clock);
    double local = 0, utc = 0;
    // The same clock is read in both forms. Each is compared with this machine's time in that
    // form, so a zone applied twice or not at all shows up wherever the local zone is not UTC.
    ASSERT_EQ(clock->QueryTime(XMPPttLocal, &local), S_OK);
    ASSERT_EQ(clock->QueryTime(XMPPttUTC, &utc), S_OK);
    EXPECT_LT(std::fabs(local - NowLocal()) * 86400, 30);
    EXPECT_LT(std::fabs(utc - LoacalDateTimeToUTC(NowLocal())) * 86400, 30);
    double serverTime = 0;
    // The session gives the server's time as local time, so it is compared with the local clock
    // without a conversion.
    ASSERT_EQ(host.Session()->Get_ServerTime(&serverTime), S_OK);
    EXPECT_LT(std::fabs(serverTime - NowLocal()) * 86400, 30);
}
