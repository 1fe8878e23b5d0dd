// Group chat through the library's COM interfaces, the library loaded as the
// program loads it, against the harness's ejabberd: room1 is the host's
// account, core sessions of room2 and room3 are the other occupants.
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "REZAVoz/session/XmppHost.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <ostream>

using namespace vx;
using namespace vxtest;

namespace {

// The event paths SetUp hooks. For the join, leave, item, room change and configuration events the
// tests match the first parameter as an address text; for the group message and invitation events
// it holds an interface instead, so those are read through host.Fired and not through FiredFor.
constexpr const char16_t* kJoin = EVENT_XMPP_CONFERENCE_JOIN;
constexpr const char16_t* kLeave = EVENT_XMPP_CONFERENCE_LEAVE;
constexpr const char16_t* kItemAdd = EVENT_XMPP_CONFERENCE_ITEM_ADD;
constexpr const char16_t* kItemDelete = EVENT_XMPP_CONFERENCE_ITEM_DELETE;
constexpr const char16_t* kItemChange = EVENT_XMPP_CONFERENCE_ITEM_CHANGE;
constexpr const char16_t* kRoomChange = EVENT_XMPP_CONFERENCE_ROOM_CHANGE;
constexpr const char16_t* kConfig = EVENT_XMPP_CONFERENCE_CONFIG;
constexpr const char16_t* kGroupMessage = EVENT_XMPP_CONFERENCE_MESSAGE;
constexpr const char16_t* kInvite = EVENT_XMPP_CONFERENCE_INVITE;

// What the join event carries when the join made the room. Joining a room that already exists
// reports 0.
constexpr HRESULT kCreated = MakeHResult(0x80049DAF);

WideString W(const std::string& s) { return Utf8ToWide(s); }

// A room name no earlier run of the test used.
WideString Name(const char* base) { return W(std::string(base) + "-" + std::to_string(getpid())); }

// The departure record of a leave or delete event.
std::vector<WideString> Record(const Variant& v)
{
    // Empty when the variant holds no string list. A plain leave gives {"0"}, a destroyed room
    // {"1", reason}, and a kick three entries with the status code first and the reason last.
    std::vector<WideString> out;
    const ComPtr<IVxWideStringList> list = v.ToInterface<IVxWideStringList>();
    if (!list)
        return out;
    std::int32_t n = 0;
    OleCheck(list->Get_Count(&n));
    for (std::int32_t i = 0; i < n; ++i) {
        WideString s;
        OleCheck(list->Get_Strings(i, &s));
        out.push_back(s);
    }
    return out;
}

template <class I, class T>
T Get(I* object, HRESULT (I::*get)(T*))
{
    T value{};
    OleCheck((object->*get)(&value));
    return value;
}

// A core session in rooms: keeps every presence it receives.
struct Occupant {
    // The jid kept here is the address without a resource, while the session itself runs under
    // "muc"; tests append "/muc" where they need the full address. The callbacks capture this, so
    // an Occupant has to stay where it was constructed.
    explicit Occupant(std::string_view user) : peer(user, "muc"), jid(W(XmppServer::Get().User(user).jid))
    {
        // The tag is copied because the list outlives the callback it was handed to.
        listeners[0] = peer.js.RegisterCallback("/packet/presence", {[this](const std::string&, TXMLTag* tag) {
                                                    presences.push_back(std::make_unique<TXMLTag>(*tag));
                                                }});
        listeners[1] = peer.js.RegisterCallback("/packet/iq", {[this](const std::string&, TXMLTag* tag) {
                                                    answers.push_back(std::make_unique<TXMLTag>(*tag));
                                                }});
    }
    // Runs before the members are destroyed, so no callback can reach the lists once they are
    // gone.
    ~Occupant()
    {
        for (int id : listeners)
            peer.js.UnRegisterCallback(id);
    }
    // Joins with that nickname; true once the room sent our own presence.
    bool Join(const WideString& room, const WideString& nick, const WideString& inner = {})
    {
        // The room answers from the address being joined, which is why this one string serves as
        // both the target and the sender to look for.
        const WideString me = room + u"/" + nick;
        peer.Send(u"<presence to='" + me + u"'><x xmlns='http://jabber.org/protocol/muc'>" + inner +
                  u"</x></presence>");
        // A refusal ends the wait as well, so a failed join returns false at once and does not run
        // into the timeout. Success still needs the 110, which marks a presence as the receiver's
        // own.
        return XmppHost::Pump([&] { return Find(me, u"110") || Find(me, u"error"); }) && Find(me, u"110");
    }
    // A received presence from that address whose text holds the fragment.
    const TXMLTag* Find(const WideString& from, const WideString& fragment) const
    {
        // Searches everything received so far, oldest first, so an earlier presence can satisfy a
        // later call. The returned pointer stays valid as long as the Occupant does, since the
        // list owns each tag separately and growing it doesn't move them.
        for (const auto& p : presences) {
            if (p->GetAttribute(u"from") != from)
                continue;
            // The fragment is matched against the serialised stanza, so a status code, a role name
            // or a status text can all be looked for in the same way.
            const WideString xml = p->XML();
            if (xml.find(fragment) != WideString::npos)
                return p.get();
        }
        return nullptr;
    }
    // Accepts the default configuration of a room it just made.
    void Unlock(const WideString& room, const WideString& fields = {})
    {
        // The extra fields are spliced into the submitted form as XML. With none given, the form
        // holds only its FORM_TYPE, which leaves the server's defaults in place.
        peer.Send(u"<iq type='set' id='unlock' to='" + room +
                  u"'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='submit'>"
                  u"<field var='FORM_TYPE'><value>http://jabber.org/protocol/muc#roomconfig</value></field>" +
                  fields + u"</x></query></iq>");
        // Any answer with this id ends the wait, a refusal included; the outcome is not reported
        // to the caller.
        XmppHost::Pump([&] {
            for (const auto& a : answers)
                if (a->GetAttribute(u"id") == u"unlock")
                    return true;
            return false;
        });
        // The id is the same for each call, so an answer left here would end the next wait before
        // its own reply came.
        answers.clear();
    }
    CorePeer peer;
    WideString jid;
    std::vector<std::unique_ptr<TXMLTag>> presences;
    std::vector<std::unique_ptr<TXMLTag>> answers;
    int listeners[2] = {};
};

class RoomServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // SSL_CERT_FILE is where OpenSSL looks for its certificate authorities. It is set before
        // the login so that the harness's own authority is known when the connection turns to TLS.
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // Hooked before the login, so that nothing fired from then on is lost to the counts the
        // tests rely on.
        for (const char16_t* path : {kJoin, kLeave, kItemAdd, kItemDelete, kItemChange, kRoomChange, kConfig,
                                     kGroupMessage, kInvite})
            host.Hook(path);
        ASSERT_TRUE(host.Login(XmppHost::Profile("room1", server.StartTlsPort())));
        muc = W(server.MucHost());
        ComPtr<IVxXMPPService> service;
        // The conference interface is reached in steps: find the service at the group chat host,
        // fetch what it says of itself, then ask the same object for the interface.
        ASSERT_EQ(host.Session()->QueryServices(muc, {}, service.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(service->DiscoInfo(VARIANT_TRUE), S_OK);
        conference = service.As<IVxXMPPConference>();
        ASSERT_TRUE(conference);
    }
    // Makes or finds the room object and sets the nickname, but doesn't join. With the default
    // nickname the host's occupant address ends in "/host", which several tests look for on the
    // other side.
    ComPtr<IVxXMPPConferenceRoom> Room(const WideString& name, const WideString& nick = u"host")
    {
        ComPtr<IVxXMPPConferenceRoom> room;
        OleCheck(conference->CreateRoom(name, room.ReleaseAndGetAddressOf()));
        OleCheck(room->Set_NickName(nick));
        return room;
    }
    // The firings of the path whose first parameter is that text.
    std::vector<TFired> FiredFor(const char16_t* path, const WideString& subject) const
    {
        std::vector<TFired> out;
        for (const TFired& f : host.Fired(path))
            if (f.wParam.ToString() == subject)
                out.push_back(f);
        return out;
    }
    // The count is a total and not a number of new firings, so a second join has to be awaited
    // with 2. Waiting for 1 again would return at once.
    bool WaitFor(const char16_t* path, const WideString& subject, std::size_t count = 1)
    {
        return XmppHost::Pump([&] { return FiredFor(path, subject).size() >= count; });
    }
    // Makes the room with the host as its owner and accepts the default configuration.
    ComPtr<IVxXMPPConferenceRoom> OwnRoom(const WideString& name)
    {
        ComPtr<IVxXMPPConferenceRoom> room = Room(name);
        const WideString jid = Get(room.Get(), &IVxXMPPConferenceRoom::Get_JID);
        // Expectations here are non-fatal because gtest's fatal ones return without a value, which
        // a function with a result can't do.
        EXPECT_EQ(room->Join(), S_OK);
        EXPECT_TRUE(WaitFor(kJoin, jid));
        ComPtr<IVxXMPPRoomTransaction> config;
        OleCheck(room->Get_Option2(config.ReleaseAndGetAddressOf()));
        // Counted before the fetch, since fetch and submit report through the same event. The form
        // is then firing before + 1, the accepted submission before + 2.
        const std::size_t before = FiredFor(kConfig, jid).size();
        OleCheck(config->Fetch());
        EXPECT_TRUE(WaitFor(kConfig, jid, before + 1));
        // Until this is accepted the new room stays locked, and others can't join it.
        OleCheck(config->Update());
        EXPECT_TRUE(WaitFor(kConfig, jid, before + 2));
        return room;
    }

    // The order of these members matters at the end: they are destroyed from last to first, so the
    // conference is released while the host still lives, and the host goes before the message
    // loop.
    const XmppServer& server = XmppServer::Get();
    MessageLoop loop;
    XmppHost host;
    WideString muc;
    ComPtr<IVxXMPPConference> conference;
};

} // namespace

// Needs no room on the server: the names are checked and the objects shared before anything is
// joined.
TEST_F(RoomServerTest, NamesAreCheckedAndEachRoomIsMadeOnce)
{
    ComPtr<IVxXMPPConferenceRoom> a = Room(u"Team");
    ComPtr<IVxXMPPConferenceRoom> b = Room(u"team");
    // Both spellings are prepared to the same address, so the second call returns the object the
    // first one made.
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(Get(a.Get(), &IVxXMPPConferenceRoom::Get_JID), u"team@" + muc);
    ComPtr<IVxXMPPConferenceRoom> none;
    for (const char16_t* bad : {u"", u"a@b", u"a/b", u"x\"]"})
        EXPECT_EQ(conference->CreateRoom(bad, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(Get(a.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);
    // A room that was not joined refuses actions by itself.
    EXPECT_EQ(a->Kick(u"x", u""), XMPP_E_NOT_CONNECTED);
}

TEST_F(RoomServerTest, ACreatedRoomStaysLockedUntilItsConfigurationIsSubmitted)
{
    Occupant bob("room2");
    ComPtr<IVxXMPPConferenceRoom> room = Room(Name("made"));
    const WideString jid = Get(room.Get(), &IVxXMPPConferenceRoom::Get_JID);
    ASSERT_EQ(room->Join(), S_OK);
    // Join only sends the request; the state changes to connected when the answer is pumped, so
    // this must be read before the wait.
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsConnecting);
    ASSERT_TRUE(WaitFor(kJoin, jid));
    EXPECT_EQ(FiredFor(kJoin, jid)[0].lParam.ToInt32(), kCreated);
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsConnected);
    ComPtr<IVxXMPPRoomTransaction> config;
    ASSERT_EQ(room->Get_Option2(config.ReleaseAndGetAddressOf()), S_OK);
    // Already marked as changed, with no option set yet: a room just made still needs its
    // configuration submitted.
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_Changed), VARIANT_TRUE);
    ComPtr<IVxXMPPRoomRosterItem> me;
    ASSERT_EQ(room->Get_User(me.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Get(me.Get(), &IVxXMPPRoomRosterItem::Get_Affiliation), XMPPraOwner);
    EXPECT_EQ(Get(me.Get(), &IVxXMPPRoomRosterItem::Get_Role), XMPPrrModerator);
    // The own occupant's address is the session's own full address.
    EXPECT_EQ(Get(me.Get(), &IVxXMPPRoomRosterItem::Get_JID).rfind(W(server.User("room1").jid) + u"/", 0), 0u);


    // Fetched, changed and submitted; fetched again, the change is there.
    ASSERT_EQ(config->Fetch(), S_OK);
    ASSERT_TRUE(WaitFor(kConfig, jid));
    EXPECT_EQ(FiredFor(kConfig, jid)[0].lParam.ToInt32(), XMPPdftForm);
    // The value the server's form brought, read before it is changed below, so that the later
    // "anyone" can only come from the submission.
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_WhoConfirmJID), XMPPwdjModerators);
    EXPECT_EQ(config->Set_RoomName(u"Planning"), S_OK);
    EXPECT_EQ(config->Set_RoomDesc(u"where the plans are made"), S_OK);
    EXPECT_EQ(config->Set_IsModeratedRoom(VARIANT_TRUE), S_OK);
    EXPECT_EQ(config->Set_WhoConfirmJID(XMPPwdjAnyone), S_OK);
    ASSERT_EQ(config->Update(), S_OK);
    EXPECT_EQ(config->Update(), MakeHResult(0x8004A029)); // the first is still waiting
    ASSERT_TRUE(WaitFor(kConfig, jid, 2));
    // One event path serves both steps, and the second parameter tells them apart: the form for a
    // fetch, the submission for an update.
    EXPECT_EQ(FiredFor(kConfig, jid)[1].lParam.ToInt32(), XMPPdftSubmit);
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_Changed), VARIANT_FALSE);
    // Changed here and never submitted. The fetch that follows overwrites it with the server's
    // "Planning", which shows that the values read afterwards are the stored ones.
    ASSERT_EQ(config->Set_RoomName(u"other"), S_OK);
    ASSERT_EQ(config->Fetch(), S_OK);
    ASSERT_TRUE(WaitFor(kConfig, jid, 3));
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_RoomName), u"Planning");
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_RoomDesc), u"where the plans are made");
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_IsModeratedRoom), VARIANT_TRUE);
    EXPECT_EQ(Get(config.Get(), &IVxXMPPRoomTransaction::Get_WhoConfirmJID), XMPPwdjAnyone);

    // Unlocked: bob joins the moderated room; the host sees him.
    ASSERT_TRUE(bob.Join(jid, u"bob"));
    // A new occupant is one event: added whole.
    ASSERT_TRUE(WaitFor(kItemAdd, jid + u"/bob"));
    EXPECT_EQ(FiredFor(kItemAdd, jid + u"/bob").size(), 1u);
    EXPECT_TRUE(FiredFor(kItemChange, jid + u"/bob").empty());
    ComPtr<IVxXMPPRoomRoster> roster;
    ASSERT_EQ(room->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPRoomRosterItem> item;
    // Nicknames keep their letter case: "BOB" is nobody here.
    ASSERT_EQ(roster->Get_Items(Variant(WideString(u"BOB")), item.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(item);
    ASSERT_EQ(roster->Get_Items(Variant(WideString(u"bob")), item.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(item);
    EXPECT_EQ(Get(item.Get(), &IVxXMPPRoomRosterItem::Get_Role), XMPPrrParticipant);
    EXPECT_EQ(JIDWithoutRes(Get(item.Get(), &IVxXMPPRoomRosterItem::Get_JID)), bob.jid);

    // The owner ends the room: the host's leave event says destroyed with the reason.
    ASSERT_EQ(room->DropRoom(u"done here"), S_OK);
    ASSERT_TRUE(WaitFor(kLeave, jid));
    EXPECT_EQ(Record(FiredFor(kLeave, jid)[0].lParam), (std::vector<WideString>{u"1", u"done here"}));
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);
    // The roster object taken before the room ended is still held, and it is emptied with the
    // room.
    EXPECT_EQ(Get(roster.Get(), &IVxXMPPRoomRoster::Get_Count), 0);
    EXPECT_TRUE(host.Pump([&] { return bob.Find(jid + u"/bob", u"done here") != nullptr; }));
}

TEST_F(RoomServerTest, JoinWithPasswordAndHistorySeesOccupantsSubjectAndMessages)
{
    Occupant bob("room2");
    // Put together by hand because bob makes the room before the host has an object for it.
    const WideString jid = Name("secret") + u"@" + muc;
    // A new room answers its maker with 201 and 110.
    ASSERT_TRUE(bob.Join(jid, u"bob"));
    ASSERT_TRUE(bob.Find(jid + u"/bob", u"201"));
    // The password fields go in with the unlocking submission, so the room is never open without
    // its password.
    bob.Unlock(jid, u"<field var='muc#roomconfig_passwordprotectedroom'><value>1</value></field>"
                    u"<field var='muc#roomconfig_roomsecret'><value>s3cret</value></field>");
    // All of this is sent before the host joins, and a stream is handled in order: the host then
    // finds bob away, three messages in the history and the subject set.
    bob.peer.Send(u"<presence to='" + jid + u"/bob'><show>away</show><status>lunch</status></presence>");
    for (const char16_t* text : {u"one", u"two", u"three"})
        bob.peer.Send(u"<message type='groupchat' to='" + jid + u"'><body>" + text + u"</body></message>");
    bob.peer.Send(u"<message type='groupchat' to='" + jid + u"'><subject>Plans</subject></message>");

    ComPtr<IVxXMPPConferenceRoom> room = Room(Name("secret"));
    // Without the password the room refuses (401), the room stays left.
    ASSERT_EQ(room->Join(), S_OK);
    ASSERT_TRUE(WaitFor(kJoin, jid));
    // A refusal is the base 0x80049C40 plus the XMPP error code: 401 is 0x191, which gives
    // 0x80049DD1.
    EXPECT_EQ(FiredFor(kJoin, jid)[0].lParam.ToInt32(), MakeHResult(0x80049C40 + 401));
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);

    // Set on the same room object after the refusal; the failed attempt has put it back to
    // disconnected, so it can join again.
    ASSERT_EQ(room->Set_Password(u"s3cret"), S_OK);
    TVxXMPPRoomHistoryOption history;
    history.Optional = 2;
    history.MaxStanzas = 1;
    ASSERT_EQ(room->Set_History(history), S_OK);
    ASSERT_EQ(room->Join(), S_OK);
    ASSERT_TRUE(WaitFor(kJoin, jid, 2));
    // Index 1, because the refused attempt was the first firing for this room. Zero means joined,
    // and not made.
    EXPECT_EQ(FiredFor(kJoin, jid)[1].lParam.ToInt32(), 0);
    // One stanza of history was asked for: the last message; then the subject.
    ASSERT_TRUE(WaitFor(kRoomChange, jid));
    // Two messages are due: the one stanza of history and the subject. They are counted over all
    // rooms, since the first parameter is the message and not an address.
    ASSERT_TRUE(host.Pump([&] { return host.Fired(kGroupMessage).size() >= 2; }));
    std::vector<WideString> bodies;
    for (const TFired& f : host.Fired(kGroupMessage)) {
        const ComPtr<IVxXMPPMessage> m = f.wParam.ToInterface<IVxXMPPMessage>();
        WideString body;
        OleCheck(m->Get_Body(&body));
        // The subject message has no body and is left out, so the list holds only the history:
        // "three", the last of the three sent.
        if (!body.empty())
            bodies.push_back(body);
    }
    EXPECT_EQ(bodies, (std::vector<WideString>{u"three"}));
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_Subject), u"Plans");

    // The occupant's show and status are read from its presence.
    ComPtr<IVxXMPPRoomRoster> roster;
    ASSERT_EQ(room->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Get(roster.Get(), &IVxXMPPRoomRoster::Get_Count), 2);
    ComPtr<IVxXMPPRoomRosterItem> first;
    // A number selects by position and a text by nickname; the variant's type decides which.
    ASSERT_EQ(roster->Get_Items(Variant(std::int32_t{0}), first.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Get(first.Get(), &IVxXMPPRoomRosterItem::Get_NickName), u"host"); // the own occupant first
    ComPtr<IVxXMPPRoomRosterItem> owner;
    ASSERT_EQ(roster->Get_Items(Variant(WideString(u"bob")), owner.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(owner);
    ComPtr<IVxXMPPPresence> presence;
    ASSERT_EQ(owner->Get_Presence(presence.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Get(presence.Get(), &IVxXMPPPresence::Get_Show), XMPPswAway);
    EXPECT_EQ(Get(presence.Get(), &IVxXMPPPresence::Get_Status), u"lunch");
    EXPECT_EQ(presence->ChangePresence(u"", 0, XMPPswNone), E_FAIL); // not ours
    ComPtr<IVxXMPPRoomRosterItem> nobody;
    EXPECT_EQ(roster->Get_Items(Variant(WideString(u"carol")), nobody.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(nobody);
    // With two occupants, position 5 is out of range and fails, unlike the unknown nickname above,
    // which succeeds with an empty pointer.
    EXPECT_NE(roster->Get_Items(Variant(std::int32_t{5}), nobody.ReleaseAndGetAddressOf()), S_OK);

    // Not a moderator here: kicking is refused before anything is sent.
    EXPECT_EQ(room->Kick(u"bob", u""), XMPP_E_ROOM_RIGHTS);
    EXPECT_EQ(room->DropRoom(u""), XMPP_E_ROOM_RIGHTS);

    // The own presence in the room; bob sees it.
    ComPtr<IVxXMPPRoomRosterItem> me;
    ASSERT_EQ(room->Get_User(me.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IVxXMPPPresence> mine;
    ASSERT_EQ(me->Get_Presence(mine.ReleaseAndGetAddressOf()), S_OK);
    // The own occupant's presence object can be changed, and the change goes to this room; bob's,
    // tried above, could not.
    ASSERT_EQ(mine->ChangePresence(u"reading", 0, XMPPswDnd), S_OK);
    ASSERT_TRUE(host.Pump([&] { return bob.Find(jid + u"/host", u"reading") != nullptr; }));

    // Leaving: the own departure, the room reset.
    ASSERT_EQ(room->Leave(u"bye"), S_OK);
    // Leaving is only asked for here. The room counts as left once its own departure comes back
    // from the server.
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisConnecting);
    ASSERT_TRUE(WaitFor(kLeave, jid));
    // A single "0": not destroyed, and no reason is added for a plain leave.
    EXPECT_EQ(Record(FiredFor(kLeave, jid)[0].lParam), (std::vector<WideString>{u"0"}));
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_Subject), u"");
}

TEST_F(RoomServerTest, NicknameChangeAndItsRefusal)
{
    Occupant bob("room2");
    // Unlocked by the helper, since bob could not enter a locked room.
    ComPtr<IVxXMPPConferenceRoom> room = OwnRoom(Name("nicks"));
    const WideString jid = Get(room.Get(), &IVxXMPPConferenceRoom::Get_JID);
    ASSERT_TRUE(bob.Join(jid, u"bob"));
    ASSERT_TRUE(WaitFor(kItemAdd, jid + u"/bob"));

    ComPtr<IVxXMPPRoomRosterItem> me;
    ASSERT_EQ(room->Get_User(me.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(me->Set_NickName(u"chief"), S_OK);
    // The change is reported under the new address, not the old one.
    ASSERT_TRUE(WaitFor(kItemChange, jid + u"/chief"));
    // The same item is still the own occupant after the rename, which is why it can be used again
    // below.
    EXPECT_EQ(Get(me.Get(), &IVxXMPPRoomRosterItem::Get_NickName), u"chief");
    // Others hear of a rename as a departure of the old address with status 303, so bob has to
    // look under "/host" and not under "/chief".
    EXPECT_TRUE(host.Pump([&] { return bob.Find(jid + u"/host", u"303") != nullptr; }));

    // bob's nickname is taken: the room says 409, the room stays joined under the old name.
    const std::size_t joins = FiredFor(kJoin, jid).size();
    // Success means only that the request was sent. The refusal arrives later as one more join
    // event, which is why the joins were counted first.
    ASSERT_EQ(me->Set_NickName(u"bob"), S_OK);
    ASSERT_TRUE(WaitFor(kJoin, jid, joins + 1));
    // The base 0x80049C40 plus 409, which is 0x199.
    EXPECT_EQ(FiredFor(kJoin, jid).back().lParam.ToInt32(), MakeHResult(0x80049DD9));
    EXPECT_EQ(Get(room.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsConnected);
    EXPECT_EQ(Get(me.Get(), &IVxXMPPRoomRosterItem::Get_NickName), u"chief");

    // The subject put goes to the room through the chat's send path (its
    // hooks see it); its echo fires the change.
    host.Hook(EVENT_XMPP_MESSAGE_BEFORESEND);
    ASSERT_EQ(room->Set_Subject(u"Agenda"), S_OK);
    const auto before = host.Fired(EVENT_XMPP_MESSAGE_BEFORESEND);
    ASSERT_EQ(before.size(), 1u);
    const ComPtr<IVxXMPPMessage> sent = before[0].wParam.ToDispatch().As<IVxXMPPMessage>();
    ASSERT_TRUE(sent);
    EXPECT_EQ(Get(sent.Get(), &IVxXMPPMessage::Get_Subject), u"Agenda");
    EXPECT_EQ(Get(sent.Get(), &IVxXMPPMessage::Get_ToJID), jid);
    ASSERT_TRUE(WaitFor(kRoomChange, jid));
    ASSERT_TRUE(bob.peer.WaitForMessage(u"Agenda"));
    ASSERT_EQ(room->DropRoom(u""), S_OK);
}

TEST_F(RoomServerTest, ModeratorKicksBansUnbansGivesVoiceAndMembership)
{
    Occupant bob("room2");
    Occupant carol("room3");
    ComPtr<IVxXMPPConferenceRoom> room = Room(Name("mod"));
    const WideString jid = Get(room.Get(), &IVxXMPPConferenceRoom::Get_JID);
    ASSERT_EQ(room->Join(), S_OK);
    ASSERT_TRUE(WaitFor(kJoin, jid));
    ComPtr<IVxXMPPRoomTransaction> config;
    OleCheck(room->Get_Option2(config.ReleaseAndGetAddressOf()));
    OleCheck(config->Fetch());
    ASSERT_TRUE(WaitFor(kConfig, jid));
    OleCheck(config->Set_IsModeratedRoom(VARIANT_TRUE));
    // Later the host leaves when bob has been kicked and carol banned. A room that is not
    // persistent would end with its last occupant, and the ban list with it.
    OleCheck(config->Set_IsPersistentRoom(VARIANT_TRUE));
    OleCheck(config->Update());
    ASSERT_TRUE(WaitFor(kConfig, jid, 2));
    ASSERT_EQ(FiredFor(kConfig, jid)[1].lParam.ToInt32(), XMPPdftSubmit);
    ASSERT_TRUE(bob.Join(jid, u"bob"));
    ASSERT_TRUE(carol.Join(jid, u"carol"));
    ASSERT_TRUE(WaitFor(kItemAdd, jid + u"/carol"));
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(room->Get_Roster(roster.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPRoomRosterItem> b;
    OleCheck(roster->Get_Items(Variant(WideString(u"bob")), b.ReleaseAndGetAddressOf()));
    ASSERT_TRUE(b);

    // Voice: taken from bob by his nickname and given back; carol's by her
    // occupant address. Each presence of the room makes a new occupant object.
    EXPECT_EQ(Get(b.Get(), &IVxXMPPRoomRosterItem::Get_Role), XMPPrrParticipant);
    ASSERT_EQ(b->Set_Role(XMPPrrVisitor), S_OK);
    ASSERT_TRUE(host.Pump([&] { return bob.Find(jid + u"/bob", u"visitor") != nullptr; }));
    // The item is fetched anew on each turn, because the old object keeps the role it was made
    // with. The check for null covers a turn in which the roster has no bob.
    ASSERT_TRUE(host.Pump([&] {
        return Succeeded(roster->Get_Items(Variant(WideString(u"bob")), b.ReleaseAndGetAddressOf())) && b &&
               Get(b.Get(), &IVxXMPPRoomRosterItem::Get_Role) == XMPPrrVisitor;
    }));
    ASSERT_EQ(b->Set_Role(XMPPrrVisitor), S_OK); // unchanged: nothing is sent
    ASSERT_EQ(b->Set_Role(XMPPrrParticipant), S_OK);
    ComPtr<IVxWideStringList> items = MakeCom<TVxWideStringList>().As<IVxWideStringList>();
    // The same list takes a nickname or a full occupant address; here it is the address.
    OleCheck(items->Add(jid + u"/carol"));
    ASSERT_EQ(room->UpdateItemsWithRole(XMPPrrVisitor, items.Get()), S_OK);
    ASSERT_TRUE(host.Pump([&] { return carol.Find(jid + u"/carol", u"visitor") != nullptr; }));

    // Membership by real address; the list read back holds it. An address
    // without a name part is not sent.
    OleCheck(items->Clear());
    // Given with a resource, yet the list read back below is searched for the address without one,
    // since an affiliation belongs to the account and not to a session.
    OleCheck(items->Add(bob.jid + u"/muc"));
    OleCheck(items->Add(W(server.Domain())));
    ASSERT_EQ(room->UpdateItemsWithAffi(XMPPraMember, items.Get()), S_OK);
    ASSERT_TRUE(host.Pump([&] {
        return Succeeded(roster->Get_Items(Variant(WideString(u"bob")), b.ReleaseAndGetAddressOf())) && b &&
               Get(b.Get(), &IVxXMPPRoomRosterItem::Get_Affiliation) == XMPPraMember;
    }));
    ComPtr<IVxWideStringList> members;
    // Asked of the server, so it shows what the room stored and not what the local roster assumes.
    ASSERT_EQ(room->QueryItemsByAffi(XMPPraMember, members.ReleaseAndGetAddressOf()), S_OK);
    std::int32_t index = -1;
    OleCheck(members->IndexOf(bob.jid, &index));
    EXPECT_GE(index, 0);
    ComPtr<IVxWideStringList> participants;
    ASSERT_EQ(room->QueryItemsByRole(XMPPrrParticipant, participants.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Get(participants.Get(), &IVxWideStringList::Get_Count), 1); // bob; carol is a visitor
    // A refusal is a failure: a member may not be made the owner's equal by nickname nonsense.
    OleCheck(items->Clear());
    OleCheck(items->Add(u"nobody-here"));
    EXPECT_NE(room->UpdateItemsWithRole(XMPPrrModerator, items.Get()), S_OK);

    // Kick: bob hears 307, the host sees the departure with actor and reason.
    EXPECT_EQ(room->Kick(u"not-here", u""), S_OK);
    ASSERT_EQ(room->Kick(u"bob", u"too loud"), S_OK);
    ASSERT_TRUE(WaitFor(kItemDelete, jid + u"/bob"));
    const std::vector<WideString> kicked = Record(FiredFor(kItemDelete, jid + u"/bob").back().lParam);
    // Code, actor and reason. The size is checked fatally because the entries are then read by
    // index.
    ASSERT_EQ(kicked.size(), 3u);
    EXPECT_EQ(kicked[0], u"307");
    EXPECT_EQ(kicked[2], u"too loud");
    EXPECT_TRUE(host.Pump([&] { return bob.Find(jid + u"/bob", u"307") != nullptr; }));

    // Ban by real address: carol leaves with 301 and cannot come back.
    ASSERT_EQ(room->Ban(u"carol", u"enough"), S_OK);
    ASSERT_TRUE(WaitFor(kItemDelete, jid + u"/carol"));
    EXPECT_EQ(Record(FiredFor(kItemDelete, jid + u"/carol").back().lParam)[0], u"301");
    ComPtr<IVxWideStringList> outcasts;
    ASSERT_EQ(room->QueryItemsByAffi(XMPPraOutcast, outcasts.ReleaseAndGetAddressOf()), S_OK);
    OleCheck(outcasts->IndexOf(carol.jid, &index));
    EXPECT_GE(index, 0);
    carol.peer.Send(u"<presence type='unavailable' to='" + jid + u"/carol'/>");

    // The host comes back: the outcast list names carol by her temporary
    // nickname; unbanning it lets her in again.
    ASSERT_EQ(room->Leave(u""), S_OK);
    ASSERT_TRUE(WaitFor(kLeave, jid));
    ASSERT_EQ(room->Join(), S_OK);
    ASSERT_TRUE(WaitFor(kJoin, jid, 2));
    const WideString temporary = JIDName(carol.jid) + JIDServer(carol.jid);
    ComPtr<IVxXMPPRoomRosterItem> c;
    // The outcast list is read apart from the join, so its occupant may appear only some time
    // after the join event.
    ASSERT_TRUE(host.Pump([&] {
        return Succeeded(roster->Get_Items(Variant(temporary), c.ReleaseAndGetAddressOf())) && c != nullptr;
    }));
    EXPECT_EQ(Get(c.Get(), &IVxXMPPRoomRosterItem::Get_Affiliation), XMPPraOutcast);
    // The host heard of the occupant the list made, as of one a presence brings.
    EXPECT_TRUE(WaitFor(kItemAdd, jid + u"/" + temporary));
    ASSERT_EQ(room->UnBan(temporary, u"welcome back"), S_OK);
    EXPECT_EQ(Get(c.Get(), &IVxXMPPRoomRosterItem::Get_Affiliation), XMPPraMember); // unbanned users are members again
    ASSERT_EQ(room->QueryItemsByAffi(XMPPraOutcast, outcasts.ReleaseAndGetAddressOf()), S_OK);
    // An empty list comes back as a list with a count of 0, not as a failure.
    EXPECT_EQ(Get(outcasts.Get(), &IVxWideStringList::Get_Count), 0);
    ASSERT_EQ(room->DropRoom(u"closing"), S_OK);
    // The second departure of this room: the first was the leave above, this one the drop.
    ASSERT_TRUE(WaitFor(kLeave, jid, 2));
}

TEST_F(RoomServerTest, InvitationsAcceptedAndDeclined)
{
    Occupant bob("room2");
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(host.Session()->Get_User(user.ReleaseAndGetAddressOf()));
    // The full address, resource included, so the invitation goes to this very session.
    const WideString hostJID = Get(user.Get(), &IVxXMPPRosterItem::Get_FullJID);
    const WideString jid = Name("invite") + u"@" + muc;
    bob.Join(jid, u"bob");
    bob.Unlock(jid);
    bob.peer.Send(u"<message to='" + jid + u"'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" + hostJID +
                  u"'><reason>come in</reason></invite></x></message>");
    // Waits on the bare path, because the first parameter is the invitation object and holds no
    // text to match.
    ASSERT_TRUE(host.WaitFor(kInvite));
    ComPtr<IVxXMPPConferenceInvite> invite = host.Fired(kInvite)[0].wParam.ToInterface<IVxXMPPConferenceInvite>();
    ASSERT_TRUE(invite);
    EXPECT_EQ(Get(invite.Get(), &IVxXMPPConferenceInvite::Get_RoomJID), jid);
    // A room of the conference service names the inviter.
    EXPECT_EQ(JIDWithoutRes(Get(invite.Get(), &IVxXMPPConferenceInvite::Get_FromID)), bob.jid);
    // Accepted: the host joins the room it was invited to.
    ComPtr<IVxXMPPConferenceRoom> room = Room(JIDName(jid));
    ASSERT_EQ(room->Join(), S_OK);
    ASSERT_TRUE(WaitFor(kJoin, jid));
    // Zero: the room was there already, so this join didn't make it.
    EXPECT_EQ(FiredFor(kJoin, jid)[0].lParam.ToInt32(), 0);
    ASSERT_TRUE(host.Pump([&] { return bob.Find(jid + u"/host", u"participant") != nullptr; }));
    ASSERT_EQ(room->Leave(u""), S_OK);
    ASSERT_TRUE(WaitFor(kLeave, jid));

    // Invited again and declined: the inviter hears the reason through the room.
    bob.peer.Send(u"<message to='" + jid + u"'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='" + hostJID + u"'/></x></message>");
    // Counted from the start of the test, so the second invitation is number 2 and stands at index
    // 1.
    ASSERT_TRUE(host.WaitFor(kInvite, 2));
    invite = host.Fired(kInvite)[1].wParam.ToInterface<IVxXMPPConferenceInvite>();
    // Declining works on the invitation alone, without joining the room. The answer reaches bob by
    // way of the room.
    ASSERT_EQ(invite->Declines(u"busy today"), S_OK);
    ASSERT_TRUE(bob.peer.WaitForMessage(u"busy today"));

    // And the host invites bob to a room of its own: bob receives it from the room.
    ComPtr<IVxXMPPConferenceRoom> own = OwnRoom(Name("ours"));
    ASSERT_EQ(own->Invite(bob.jid, u"join us"), S_OK);
    ASSERT_TRUE(bob.peer.WaitForMessage(u"join us"));
    ASSERT_EQ(own->DropRoom(u""), S_OK);
}

TEST_F(RoomServerTest, ALookAlikeRoomAndALostConnection)
{
    Occupant bob("room2");
    ComPtr<IVxXMPPConferenceRoom> look = OwnRoom(Name("look"));
    // The first room's name is the start of this one's, so matching addresses by their beginning
    // would hand this room's traffic to the other.
    ComPtr<IVxXMPPConferenceRoom> alike = OwnRoom(Name("look") + u"x");
    const WideString lookJID = Get(look.Get(), &IVxXMPPConferenceRoom::Get_JID);
    const WideString alikeJID = Get(alike.Get(), &IVxXMPPConferenceRoom::Get_JID);
    ASSERT_TRUE(bob.Join(alikeJID, u"bob"));
    bob.peer.Send(u"<message type='groupchat' to='" + alikeJID + u"'><subject>not yours</subject></message>");
    // The baseline for the look-alike: after the other room has taken its subject, this count must
    // be the same.
    const std::size_t lookChanges = FiredFor(kRoomChange, lookJID).size();
    // Waiting for the subject to arrive where it belongs gives the later checks meaning; before
    // that, an unchanged first room would prove nothing.
    ASSERT_TRUE(host.Pump([&] { return Get(alike.Get(), &IVxXMPPConferenceRoom::Get_Subject) == u"not yours"; }));
    ASSERT_TRUE(WaitFor(kItemAdd, alikeJID + u"/bob"));
    EXPECT_EQ(Get(look.Get(), &IVxXMPPConferenceRoom::Get_Subject), u"");
    EXPECT_EQ(FiredFor(kRoomChange, lookJID).size(), lookChanges);
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(look->Get_Roster(roster.ReleaseAndGetAddressOf()));
    // Only the host itself: bob, who joined the other room, is not counted here.
    EXPECT_EQ(Get(roster.Get(), &IVxXMPPRoomRoster::Get_Count), 1);

    // The connection goes: every room is left.
    host.Logout();
    // With the connection gone no departure comes from the server, so the leave event has to be
    // raised locally for both rooms.
    ASSERT_TRUE(WaitFor(kLeave, lookJID));
    ASSERT_TRUE(WaitFor(kLeave, alikeJID));
    EXPECT_EQ(Get(look.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);
    EXPECT_EQ(Get(alike.Get(), &IVxXMPPConferenceRoom::Get_RoomState), XMPPrsDisconnected);
    EXPECT_EQ(look->Leave(u""), S_OK); // nothing to send without a connection
}

namespace {

// One request of the service or of an own room as the first the login
// waits for after the room is set up (the storm mode ends the login inside
// the first wait it has not ended yet).
class RoomRequestTest;
// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The check gets the fixture as an argument because the table is built before any fixture exists.
struct TRoomRequestRow {
    const char* name;
    std::function<void(RoomRequestTest&)> check;
};

// gtest finds this through the row's namespace and prints the name; otherwise it would print the
// row's bytes.
void PrintTo(const TRoomRequestRow& row, std::ostream* out) { *out << row.name; }

// The using declarations make the protected members of the base public, since the checks are
// lambdas outside the class and could not reach them.
class RoomRequestTest : public RoomServerTest, public testing::WithParamInterface<TRoomRequestRow> {
public:
    using RoomServerTest::conference;
    using RoomServerTest::host;
    using RoomServerTest::OwnRoom;
    using RoomServerTest::server;
    using RoomServerTest::WaitFor;

    // The room's list of that affiliation holds the address.
    static bool Lists(IVxXMPPConferenceRoom* room, TVxXMPPRoomAffiliations affiliation, const WideString& jid)
    {
        ComPtr<IVxWideStringList> list;
        EXPECT_EQ(room->QueryItemsByAffi(affiliation, list.ReleaseAndGetAddressOf()), S_OK);
        // Stays at -1 when no list came back, so a failed query counts as not listed.
        std::int32_t index = -1;
        if (list)
            OleCheck(list->IndexOf(jid, &index));
        return index >= 0;
    }
};

// Used within a call's argument list: the temporary keeps the list alive until that whole
// statement has ended, which covers the request.
ComPtr<IVxWideStringList> Items(std::initializer_list<WideString> entries)
{
    ComPtr<IVxWideStringList> list = MakeCom<TVxWideStringList>().As<IVxWideStringList>();
    for (const WideString& entry : entries)
        OleCheck(list->Add(entry));
    return list;
}

// Each check makes its own room and drops it, so a row runs alone or in any order. A fatal
// assertion inside leaves only the lambda, but the test body has nothing after it.
const TRoomRequestRow kRoomRequests[] = {
    {"temporary_name",
     [](RoomRequestTest& t) {
         WideString unique;
         ASSERT_EQ(t.conference->QueryTempRoomName(&unique), S_OK);
         EXPECT_FALSE(unique.empty());
     }},
    {"owner_list",
     [](RoomRequestTest& t) {
         ComPtr<IVxXMPPConferenceRoom> room = t.OwnRoom(Name("req-owners"));
         // Making the room is what put the host on the owner list; nothing was added to it here.
         EXPECT_TRUE(RoomRequestTest::Lists(room.Get(), XMPPraOwner, W(t.server.User("room1").jid)));
         EXPECT_EQ(room->DropRoom(u""), S_OK);
     }},
    {"voice",
     [](RoomRequestTest& t) {
         Occupant bob("room2");
         ComPtr<IVxXMPPConferenceRoom> room = t.OwnRoom(Name("req-voice"));
         const WideString jid = Get(room.Get(), &IVxXMPPConferenceRoom::Get_JID);
         ASSERT_TRUE(bob.Join(jid, u"bob"));
         ASSERT_TRUE(t.WaitFor(kItemAdd, jid + u"/bob"));
         // Given by nickname; bob's own copy of the presence then proves that the room applied it.
         ASSERT_EQ(room->UpdateItemsWithRole(XMPPrrVisitor, Items({u"bob"}).Get()), S_OK);
         EXPECT_TRUE(t.host.Pump([&] { return bob.Find(jid + u"/bob", u"visitor") != nullptr; }));
         EXPECT_EQ(room->DropRoom(u""), S_OK);
     }},
    {"membership",
     [](RoomRequestTest& t) {
         ComPtr<IVxXMPPConferenceRoom> room = t.OwnRoom(Name("req-members"));
         const WideString member = W(t.server.User("room2").jid);
         // Sent with the resource and looked up without it. The member need not be in the room: no
         // second session is opened here.
         ASSERT_EQ(room->UpdateItemsWithAffi(XMPPraMember, Items({member + u"/muc"}).Get()), S_OK);
         EXPECT_TRUE(RoomRequestTest::Lists(room.Get(), XMPPraMember, member));
         EXPECT_EQ(room->DropRoom(u""), S_OK);
     }},
};

} // namespace

// Each row runs in a fresh fixture, so it has a login of its own and its request is the first
// after the room is set up.
TEST_P(RoomRequestTest, AnswersAsTheLoginsFirstRequest)
{
    GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(Requests, RoomRequestTest, testing::ValuesIn(kRoomRequests),
                         [](const testing::TestParamInfo<TRoomRequestRow>& row) { return std::string(row.param.name); });
