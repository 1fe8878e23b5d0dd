// A joined room over a stream the test plays, so that answers a real service
// never gives are reached: moderation and administration requests refused
// without a reason change nothing locally.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/rooms/VxXMPPConference.h"
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"
#include "REZAVoz/rooms/VxXMPPRoomRoster.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

const WideString kRoom = u"team@conference.kelvo.test";

// alice has joined the room as its owner; bob is a member there.
class RoomExchanges : public ScriptedSession {
protected:
    RoomExchanges()
    {
        InstallConferenceFeature();
        // The service has to list the multi-user chat feature before it is asked for the
        // conference interface below.
        service->Features().AddString(u"http://jabber.org/protocol/muc");
        const ComPtr<IVxXMPPConference> conference = service.As<IVxXMPPConference>();
        EXPECT_TRUE(conference);
        ComPtr<IVxXMPPConferenceRoom> made;
        EXPECT_EQ(conference->CreateRoom(u"team", made.ReleaseAndGetAddressOf()), S_OK);
        // CreateRoom hands out an interface. The tests also need the class behind it, for its
        // occupant list and its own user object.
        room = static_cast<TVxXMPPConferenceRoom*>(made.Get());
        EXPECT_EQ(room->Set_NickName(u"alice"), S_OK);
        EXPECT_EQ(room->Join(), S_OK);
        // The order is that of a real join: the occupants already present come first, and our own
        // presence, marked with status 110, comes last and completes the join.
        stream->Say(u"<presence from='team@conference.kelvo.test/bob'><x xmlns='http://jabber.org/protocol/muc#user'>"
                    u"<item jid='bob@kelvo.test/home' affiliation='member' role='participant'/></x></presence>");
        stream->Say(u"<presence from='team@conference.kelvo.test/alice'><x "
                    u"xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' role='moderator'/>"
                    u"<status code='110'/></x></presence>");
        TVxXMPPRoomState state = XMPPrsDisconnected;
        EXPECT_EQ(room->Get_RoomState(&state), S_OK);
        EXPECT_EQ(state, XMPPrsConnected);
        // Without the host's session service the room skips the follow-up
        // of its own presence: the rights are the owner's here.
        room->User().SetRole(XMPPrrModerator);
        room->User().SetAffiliation(XMPPraOwner);
    }
    ~RoomExchanges() override
    {
        // Destructor bodies run before members are destroyed, so the room has to be let go by hand
        // here to be released before its service is detached.
        room.Reset();
        service->Detach();
    }
    // Looked up afresh on each call, so it shows the list as it is now; null once nobody has that
    // nickname.
    TVxXMPPCustomRoomRosterItem* Bob() const { return room->RosterObj().FindByNick(u"bob"); }
    ComPtr<TVxWideStringList> List(std::initializer_list<const char16_t*> entries)
    {
        ComPtr<TVxWideStringList> list = MakeCom<TVxWideStringList>();
        for (const char16_t* e : entries)
            list->AddString(e);
        return list;
    }

    ComPtr<TVxXMPPService> service = MakeCom<TVxXMPPService>(u"conference.kelvo.test", u"");
    ComPtr<TVxXMPPConferenceRoom> room;
};

} // namespace

TEST_F(RoomExchanges, AnErrorAnswerWithoutItsReasonIsARefusal)
{
    ASSERT_TRUE(Bob());
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
    };
    // The calls are kept as functions because each one is made twice, once for each form of the
    // error answer below. Carol is not in the room: she is there to show that a refused list adds
    // nobody.
    const Case cases[] = {
        {"kick", [&] { return room->Kick(u"bob", u"out"); }},
        {"ban", [&] { return room->Ban(u"bob", u"out"); }},
        {"unban", [&] { return room->UnBan(u"bob", u""); }},
        {"role list", [&] { return room->UpdateItemsWithRole(XMPPrrVisitor, List({u"bob"}).Get()); }},
        {"affiliation list",
         [&] { return room->UpdateItemsWithAffi(XMPPraAdmin, List({u"carol@kelvo.test", u"bob@kelvo.test"}).Get()); }},
        {"room type", [&] { return room->Set_RoomType(XMPPcrtHidden); }},
        {"occupant role", [&] { return Bob()->Set_Role(XMPPrrVisitor); }},
        {"occupant affiliation", [&] { return Bob()->Set_Affiliation(XMPPraAdmin); }},
        {"destroy", [&] { return room->DropRoom(u"gone"); }},
    };
    // One answer is empty and the other merely returns the query. Neither holds an error element,
    // so the type of the answer alone has to be enough to count as a refusal.
    for (const WideString& inner : {WideString(), WideString(u"<query xmlns='http://jabber.org/protocol/muc#admin'/>")}) {
        stream->script = [&](const TXMLTag& r) { return Reply(r, u"error", inner); };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The number of stanzas sent so far tells a refusal by the service from a call that
            // failed locally without asking.
            const std::size_t before = stream->sent.size();
            EXPECT_TRUE(Failed(c.call()));
            EXPECT_GT(stream->sent.size(), before); // asked, and refused
            // The state is checked after each call and not once at the end, because the cases
            // share one room: a change that slipped through is then reported under the call that
            // made it.
            ASSERT_TRUE(Bob());
            EXPECT_EQ(Bob()->Role(), XMPPrrParticipant);
            EXPECT_EQ(Bob()->Affiliation(), XMPPraMember);
            EXPECT_EQ(Bob()->PresenceObj().Show(), XMPPswNone);
            EXPECT_FALSE(room->RosterObj().FindByJID(u"carol@kelvo.test", false));
            TVxXMPPRoomState state = XMPPrsDisconnected;
            EXPECT_EQ(room->Get_RoomState(&state), S_OK);
            // This matters most for the destroy case: a refused request must leave us in the room.
            EXPECT_EQ(state, XMPPrsConnected);
        }
    }

    // Accepted, the same call takes effect.
    stream->script = [&](const TXMLTag& r) { return Reply(r, u"result", u""); };
    EXPECT_EQ(room->Kick(u"bob", u"out"), S_OK);
    // The role comes from the accepted request itself, as no presence has been played. Bob is
    // still found for the same reason: what takes an occupant off the list is his unavailable
    // presence.
    EXPECT_EQ(Bob()->Role(), XMPPrrNone);
}

// Unbanning makes the user a member again: in a members-only room "none"
// would still keep them out.
TEST_F(RoomExchanges, UnbanMakesAMember)
{
    ASSERT_TRUE(Bob());
    std::vector<WideString> affiliations;
    // The script notes the affiliation asked for in each request and accepts it. Requests without
    // an item are answered too but leave no entry.
    stream->script = [&](const TXMLTag& r) {
        if (const TXMLTag* item = r.QueryXPTag(u"/iq/query/item"))
            affiliations.push_back(item->GetAttribute(u"affiliation"));
        return Reply(r, u"result", u"");
    };
    ASSERT_EQ(room->Ban(u"bob", u"out"), S_OK);
    ASSERT_EQ(room->UnBan(u"bob", u"back"), S_OK);
    // Comparing the whole vector also shows that each call sent one item only, and that the ban
    // came before its reversal.
    EXPECT_EQ(affiliations, (std::vector<WideString>{u"outcast", u"member"}));
    ASSERT_TRUE(Bob());
    // No presence arrives in this test, so the affiliation seen here was set by the accepted
    // requests: first outcast, then member.
    EXPECT_EQ(Bob()->Affiliation(), XMPPraMember);
}

// A service that refuses to list an affiliation or a role answers an empty
// list: a caller that asks for the members before it invites still invites.
TEST_F(RoomExchanges, ARefusedListIsEmpty)
{
    // Unlike the refused requests that change something, which have to fail, these queries must
    // return S_OK, even though the answer states its reason.
    stream->script = [&](const TXMLTag& r) {
        return Reply(r, u"error",
                     u"<error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    };
    struct Case {
        const char* what;
        std::function<HRESULT(IVxWideStringList**)> call;
    };
    const Case cases[] = {
        {"members", [&](IVxWideStringList** l) { return room->QueryItemsByAffi(XMPPraMember, l); }},
        {"moderators", [&](IVxWideStringList** l) { return room->QueryItemsByRole(XMPPrrModerator, l); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = stream->sent.size();
        ComPtr<IVxWideStringList> list;
        ASSERT_EQ(c.call(list.ReleaseAndGetAddressOf()), S_OK);
        // Makes sure the list is empty because the service refused, and not because the question
        // was never sent.
        EXPECT_GT(stream->sent.size(), before);
        ASSERT_TRUE(list);
        // Starting at -1 means that the 0 expected below must have been written by Get_Count.
        std::int32_t count = -1;
        ASSERT_EQ(list->Get_Count(&count), S_OK);
        EXPECT_EQ(count, 0);
    }
}

// A presence of a known occupant updates it in place; the list finds its
// occupants by nickname (any letter case) and by real address (the host in
// any case, the user part and the resource as they are) through every
// change of either.
TEST_F(RoomExchanges, OccupantsAreUpdatedInPlaceAndFoundByNickAndAddress)
{
    TVxXMPPRoomRoster& list = room->RosterObj();
    // The reference keeps this object alive after the list has dropped it. Its address then cannot
    // be reused by a new occupant, which the pointer comparisons below depend on.
    const ComPtr<TVxXMPPCustomRoomRosterItem> bob(Bob());
    ASSERT_TRUE(bob);
    const auto say = [&](const WideString& nick, const WideString& jid, const WideString& role,
                         const WideString& type = u"") {
        // The type attribute is left out when it is empty, because a presence without a type is
        // what announces an available occupant.
        stream->Say(u"<presence from='team@conference.kelvo.test/" + nick + u"'" +
                    (type.empty() ? WideString() : u" type='" + type + u"'") +
                    u"><x xmlns='http://jabber.org/protocol/muc#user'><item jid='" + jid +
                    u"' affiliation='member' role='" + role + u"'/></x></presence>");
    };
    say(u"bob", u"bob@kelvo.test/home", u"moderator");
    // The same object with a new role: whoever holds a reference to an occupant sees the update.
    // The list stays at two, alice and bob.
    EXPECT_EQ(Bob(), bob.Get());
    EXPECT_EQ(bob->Role(), XMPPrrModerator);
    EXPECT_EQ(list.Items().size(), 2u);

    struct Case {
        const char16_t* jid;
        bool withResource;
        bool found;
    };
    const Case cases[] = {
        {u"bob@kelvo.test/home", true, true},   {u"bob@KELVO.test/home", true, true},
        {u"bob@kelvo.test/Home", true, false},  {u"bob@kelvo.test/desk", true, false},
        {u"bob@kelvo.test", false, true},       {u"bob@kelvo.test/desk", false, true},
        {u"Bob@kelvo.test", false, false},      {u"", false, false},
        {u"kelvo.test/home", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.FindByJID(c.jid, c.withResource) == bob.Get(), c.found) << WideToUtf8(c.jid);
    // Nicknames keep their letter case: "BOB" would be someone else.
    EXPECT_FALSE(list.FindByNick(u"BOB"));

    // The same nickname under another real address is another person.
    say(u"bob", u"carol@kelvo.test/pad", u"participant");
    TVxXMPPCustomRoomRosterItem* carol = Bob();
    ASSERT_TRUE(carol);
    EXPECT_NE(carol, bob.Get());
    // The replaced occupant is cut off from the room, so a holder of the old reference can tell
    // that it is no longer current, and his address finds nobody any more.
    EXPECT_FALSE(bob->Room());
    EXPECT_FALSE(list.FindByJID(u"bob@kelvo.test", false));
    EXPECT_EQ(list.FindByJID(u"carol@kelvo.test/pad", true), carol);
    // Carol has taken bob's place instead of being added beside him.
    EXPECT_EQ(list.Items().size(), 2u);

    // A nickname change: the old name leaves, the new one arrives.
    stream->Say(u"<presence type='unavailable' from='team@conference.kelvo.test/bob'><x "
                u"xmlns='http://jabber.org/protocol/muc#user'><item nick='cat' jid='carol@kelvo.test/pad' "
                u"affiliation='member' role='participant'/><status code='303'/></x></presence>");
    say(u"cat", u"carol@kelvo.test/pad", u"participant");
    EXPECT_FALSE(list.FindByNick(u"bob"));
    EXPECT_FALSE(list.FindByNick(u"Cat"));
    ASSERT_TRUE(list.FindByNick(u"cat"));
    // Both ways of looking up must lead to the same occupant, so the change has to reach the
    // nicknames and the addresses alike.
    EXPECT_EQ(list.FindByJID(u"carol@kelvo.test", false), list.FindByNick(u"cat"));

    // The own occupant comes first, found by its nickname as it is.
    EXPECT_EQ(list.FindByNick(u"alice"), &room->User());
    EXPECT_FALSE(list.FindByNick(u"ALICE"));
    // The list refers to the room's own user object itself and not to a copy, so changes to either
    // are seen through both.
    EXPECT_EQ(list.Items().front().Get(), &room->User());

    // Unavailable without status 303 is a real departure. The occupant must vanish from both
    // look-ups, which leaves alice alone in the list.
    say(u"cat", u"carol@kelvo.test/pad", u"none", u"unavailable");
    EXPECT_FALSE(list.FindByNick(u"cat"));
    EXPECT_FALSE(list.FindByJID(u"carol@kelvo.test", false));
    EXPECT_EQ(list.Items().size(), 1u);
}

namespace {

// The host's side: a bus behind an installed plugin resource.
class Resource : public VxImplements<TVxDispatchObject, IVxPluginResource> {
public:
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    ComPtr<TVxServiceManager> registry = MakeCom<TVxServiceManager>();
    HRESULT Get_EventDispatch(IVxEventDispatch** r) override
    {
        *r = ComPtr<IVxEventDispatch>(bus.Get()).Detach();
        return S_OK;
    }
    HRESULT Get_ServiceManager(IVxServiceManager** r) override
    {
        *r = ComPtr<IVxServiceManager>(registry.Get()).Detach();
        return S_OK;
    }
    // A null result with S_OK says that this host has no configuration; the frame function below
    // is answered in the same way.
    HRESULT Get_ConfigData(IVxConfigData** r) override
    {
        *r = nullptr;
        return S_OK;
    }
    HRESULT Get_FrameFunction(IVxFrameFunction** r) override
    {
        *r = nullptr;
        return S_OK;
    }
    HRESULT Get_PathInfo(TVxPathType, WideString* r) override
    {
        r->clear();
        return S_OK;
    }
};

// Journals a room event as "<name> <first parameter>".
class Journal : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    Journal(std::vector<std::string>* seen, std::string name) : seen_(seen), name_(std::move(name)) {}
    // The event is marked as not handled, so the journal only listens and does not claim it. The
    // second parameter is left out of the entry.
    HRESULT OnEvent(std::int32_t, const Variant& w, const Variant&, Variant*, WordBool* handled) override
    {
        seen_->push_back(name_ + " " + WideToUtf8(w.ToString()));
        *handled = VARIANT_FALSE;
        return S_OK;
    }

private:
    // Not owned: the vector belongs to the fixture, and all journals write to the same one, which
    // preserves the order among different events.
    std::vector<std::string>* seen_;
    std::string name_;
};

// A room being joined over a scripted stream, its events journaled.
class RoomNicknames : public ScriptedSession {
protected:
    RoomNicknames()
    {
        // The plugin resource is installed before any room is made, so that the rooms' events go
        // to the bus hooked below.
        InstallPluginResource(resource.Get());
        const std::pair<const char16_t*, const char*> paths[] = {
            {EVENT_XMPP_CONFERENCE_JOIN, "join"},
            {EVENT_XMPP_CONFERENCE_LEAVE, "leave"},
            {EVENT_XMPP_CONFERENCE_ITEM_DELETE, "delete"},
        };
        for (const auto& [path, name] : paths) {
            std::int32_t hook = 0;
            // The hook's number is not kept, since nothing is unhooked one by one: the hooks last
            // as long as the bus.
            EXPECT_EQ(resource->bus->HookEvent(path, MakeCom<Journal>(&events, name).As<IDispatch>().Get(), 0, &hook),
                      S_OK);
        }
        InstallConferenceFeature();
        service->Features().AddString(u"http://jabber.org/protocol/muc");
    }
    ~RoomNicknames() override
    {
        // The reverse of the set-up: the service is detached while the resource is still
        // installed.
        service->Detach();
        UnInstallPluginResource();
    }
    ComPtr<TVxXMPPConferenceRoom> Join(const WideString& nick)
    {
        ComPtr<IVxXMPPConferenceRoom> made;
        EXPECT_EQ(service.As<IVxXMPPConference>()->CreateRoom(u"team", made.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<TVxXMPPConferenceRoom> room(static_cast<TVxXMPPConferenceRoom*>(made.Get()));
        EXPECT_EQ(room->Set_NickName(nick), S_OK);
        // The room returned here has only asked to join. The test plays the presences that
        // complete the join itself, and so decides who is there before us.
        EXPECT_EQ(room->Join(), S_OK);
        return room;
    }
    // The two flags are independent, which allows a departure under our own nickname without
    // status 110. By default it is an available presence of someone else.
    void Say(const WideString& nick, const WideString& role, bool own = false, bool gone = false)
    {
        stream->Say(u"<presence from='team@conference.kelvo.test/" + nick + u"'" +
                    (gone ? u" type='unavailable'" : u"") + u"><x xmlns='http://jabber.org/protocol/muc#user'>" +
                    u"<item affiliation='none' role='" + role + u"'/>" + (own ? u"<status code='110'/>" : u"") +
                    u"</x></presence>");
    }

    ComPtr<Resource> resource = MakeCom<Resource>();
    ComPtr<TVxXMPPService> service = MakeCom<TVxXMPPService>(u"conference.kelvo.test", u"");
    std::vector<std::string> events;
};

} // namespace

// Nicknames keep their letter case: an occupant whose nickname differs from
// ours or another's only in case is someone else, never us.
TEST_F(RoomNicknames, OnlyTheExactNicknameOrStatus110IsOurs)
{
    // The actions differ in when the other nickname appears and whether it leaves again. Alice is
    // there in each case, as an occupant whom none of it should touch.
    enum class Action { PresentBeforeOurJoin, Arrives, ArrivesAndLeaves, LeavesWithout110 };
    struct Case {
        const char16_t* own;
        const char16_t* other;
        Action action;
        bool joined;                    // the room's state afterwards
        std::vector<std::string> nicks; // the occupants afterwards, sorted
        std::vector<std::string> told;  // join, leave and delete events, in order
    };
    // In the first two rows we are "Bob" and the other is "bob". His presence before ours must not
    // count as our join, and his leaving must be told as the deletion of an occupant, with the
    // room still joined.
    const Case cases[] = {
        {u"Bob", u"bob", Action::PresentBeforeOurJoin, true, {"Alice", "Bob", "bob"}, {"join team@conference.kelvo.test"}},
        {u"Bob", u"bob", Action::ArrivesAndLeaves, true, {"Alice", "Bob"},
         {"join team@conference.kelvo.test", "delete team@conference.kelvo.test/bob"}},
        {u"me", u"ALICE", Action::Arrives, true, {"ALICE", "Alice", "me"}, {"join team@conference.kelvo.test"}},
        {u"me", u"ALICE", Action::ArrivesAndLeaves, true, {"Alice", "me"},
         {"join team@conference.kelvo.test", "delete team@conference.kelvo.test/ALICE"}},
        // Our exact nickname leaving without status 110 is our own leave.
        {u"Bob", u"Bob", Action::LeavesWithout110, false, {}, {"join team@conference.kelvo.test",
                                                               "leave team@conference.kelvo.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.own) + " / " + WideToUtf8(c.other) + " / " + std::to_string(int(c.action)));
        // The fixture is shared by all cases, so entries of the previous one, including those of
        // its leave, are dropped first.
        events.clear();
        ComPtr<TVxXMPPConferenceRoom> room = Join(c.own);
        if (c.action == Action::PresentBeforeOurJoin)
            Say(c.other, u"participant");
        Say(u"Alice", u"participant");
        // Our own presence comes after those present before us and carries status 110, which
        // completes the join.
        Say(c.own, u"participant", true);
        if (c.action == Action::Arrives || c.action == Action::ArrivesAndLeaves)
            Say(c.other, u"moderator");
        if (c.action == Action::ArrivesAndLeaves)
            Say(c.other, u"none", false, true);
        // The nickname is ours but the mark is missing, so the room has to recognise us by the
        // exact name alone.
        if (c.action == Action::LeavesWithout110)
            Say(c.own, u"none", false, true);
        // The message loop runs before the checks, so that work the presences have queued is done
        // when state and journal are read.
        loop.ProcessMessages();

        TVxXMPPRoomState state = XMPPrsDisconnected;
        EXPECT_EQ(room->Get_RoomState(&state), S_OK);
        EXPECT_EQ(state == XMPPrsConnected, c.joined);
        // The vCard cache counts as rooms only those we joined.
        EXPECT_EQ(IsJoinedRoom(u"team@conference.kelvo.test"), c.joined);
        // Even while we are in the room, an address with a nickname behind it is an occupant and
        // not a room, and another room of the same service does not count.
        EXPECT_FALSE(IsJoinedRoom(u"team@conference.kelvo.test/Bob"));
        EXPECT_FALSE(IsJoinedRoom(u"other@conference.kelvo.test"));
        std::vector<std::string> nicks;
        for (const auto& item : room->RosterObj().Items())
            nicks.push_back(WideToUtf8(item->NickName()));
        // The list's own order is not what is tested. Sorting goes by character code, capitals
        // before small letters, which is why the table has "ALICE" before "Alice" and "Bob" before
        // "bob".
        std::sort(nicks.begin(), nicks.end());
        EXPECT_EQ(nicks, c.nicks);
        EXPECT_EQ(events, c.told);
        if (c.joined) {
            EXPECT_EQ(room->User().NickName(), c.own);
        }
        // Each occupant keeps its own role; a look-up finds only the exact nickname.
        if (const TVxXMPPCustomRoomRosterItem* alice = room->RosterObj().FindByNick(u"Alice")) {
            EXPECT_EQ(alice->Role(), XMPPrrParticipant);
        }
        ComPtr<IVxXMPPRoomRoster> roster;
        ASSERT_EQ(room->Get_Roster(roster.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IVxXMPPRoomRosterItem> found;
        ASSERT_EQ(roster->Get_Items(Variant(WideString(u"ALICE")), found.ReleaseAndGetAddressOf()), S_OK);
        // A failed look-up gives S_OK and null. In the row where "ALICE" has left, null is
        // expected although "Alice" is still there, so the interface has to compare letter case as
        // well.
        EXPECT_EQ(found != nullptr, std::count(c.nicks.begin(), c.nicks.end(), "ALICE") == 1);
        (void)room->Leave(u"");
        room.Reset();
        // What the leave has queued is delivered now, so that it cannot end up in the journal of
        // the next case.
        loop.ProcessMessages();
    }
}
