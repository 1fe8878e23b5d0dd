// A joined room over a stream the test plays, so that answers a real service
// never gives are reached: moderation and administration requests refused
// without a reason change nothing locally.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/rooms/VxXMPPConference.h"
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"
#include "REZAVoz/rooms/VxXMPPRoomRoster.h"
#include "VxCommon/VxWideStringList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
        service->Features().AddString(u"http://jabber.org/protocol/muc");
        const ComPtr<IVxXMPPConference> conference = service.As<IVxXMPPConference>();
        EXPECT_TRUE(conference);
        ComPtr<IVxXMPPConferenceRoom> made;
        EXPECT_EQ(conference->CreateRoom(u"team", made.ReleaseAndGetAddressOf()), S_OK);
        room = static_cast<TVxXMPPConferenceRoom*>(made.Get());
        EXPECT_EQ(room->Set_NickName(u"alice"), S_OK);
        EXPECT_EQ(room->Join(), S_OK);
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
        room.Reset();
        service->Detach();
    }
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
    for (const WideString& inner : {WideString(), WideString(u"<query xmlns='http://jabber.org/protocol/muc#admin'/>")}) {
        stream->script = [&](const TXMLTag& r) { return Reply(r, u"error", inner); };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::size_t before = stream->sent.size();
            EXPECT_TRUE(Failed(c.call()));
            EXPECT_GT(stream->sent.size(), before); // asked, and refused
            ASSERT_TRUE(Bob());
            EXPECT_EQ(Bob()->Role(), XMPPrrParticipant);
            EXPECT_EQ(Bob()->Affiliation(), XMPPraMember);
            EXPECT_EQ(Bob()->PresenceObj().Show(), XMPPswNone);
            EXPECT_FALSE(room->RosterObj().FindByJID(u"carol@kelvo.test", false));
            TVxXMPPRoomState state = XMPPrsDisconnected;
            EXPECT_EQ(room->Get_RoomState(&state), S_OK);
            EXPECT_EQ(state, XMPPrsConnected);
        }
    }

    // Accepted, the same call takes effect.
    stream->script = [&](const TXMLTag& r) { return Reply(r, u"result", u""); };
    EXPECT_EQ(room->Kick(u"bob", u"out"), S_OK);
    EXPECT_EQ(Bob()->Role(), XMPPrrNone);
}

// Unbanning makes the user a member again: in a members-only room "none"
// would still keep them out.
TEST_F(RoomExchanges, UnbanMakesAMember)
{
    ASSERT_TRUE(Bob());
    std::vector<WideString> affiliations;
    stream->script = [&](const TXMLTag& r) {
        if (const TXMLTag* item = r.QueryXPTag(u"/iq/query/item"))
            affiliations.push_back(item->GetAttribute(u"affiliation"));
        return Reply(r, u"result", u"");
    };
    ASSERT_EQ(room->Ban(u"bob", u"out"), S_OK);
    ASSERT_EQ(room->UnBan(u"bob", u"back"), S_OK);
    EXPECT_EQ(affiliations, (std::vector<WideString>{u"outcast", u"member"}));
    ASSERT_TRUE(Bob());
    EXPECT_EQ(Bob()->Affiliation(), XMPPraMember);
}

// A service that refuses to list an affiliation or a role answers an empty
// list: a caller that asks for the members before it invites still invites.
TEST_F(RoomExchanges, ARefusedListIsEmpty)
{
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
        EXPECT_GT(stream->sent.size(), before);
        ASSERT_TRUE(list);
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
    const ComPtr<TVxXMPPCustomRoomRosterItem> bob(Bob());
    ASSERT_TRUE(bob);
    const auto say = [&](const WideString& nick, const WideString& jid, const WideString& role,
                         const WideString& type = u"") {
        stream->Say(u"<presence from='team@conference.kelvo.test/" + nick + u"'" +
                    (type.empty() ? WideString() : u" type='" + type + u"'") +
                    u"><x xmlns='http://jabber.org/protocol/muc#user'><item jid='" + jid +
                    u"' affiliation='member' role='" + role + u"'/></x></presence>");
    };
    say(u"bob", u"bob@kelvo.test/home", u"moderator");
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
    EXPECT_EQ(list.FindByNick(u"BOB"), bob.Get());

    // The same nickname under another real address is another person.
    say(u"bob", u"carol@kelvo.test/pad", u"participant");
    TVxXMPPCustomRoomRosterItem* carol = Bob();
    ASSERT_TRUE(carol);
    EXPECT_NE(carol, bob.Get());
    EXPECT_FALSE(bob->Room());
    EXPECT_FALSE(list.FindByJID(u"bob@kelvo.test", false));
    EXPECT_EQ(list.FindByJID(u"carol@kelvo.test/pad", true), carol);
    EXPECT_EQ(list.Items().size(), 2u);

    // A nickname change: the old name leaves, the new one arrives.
    stream->Say(u"<presence type='unavailable' from='team@conference.kelvo.test/bob'><x "
                u"xmlns='http://jabber.org/protocol/muc#user'><item nick='cat' jid='carol@kelvo.test/pad' "
                u"affiliation='member' role='participant'/><status code='303'/></x></presence>");
    say(u"cat", u"carol@kelvo.test/pad", u"participant");
    EXPECT_FALSE(list.FindByNick(u"bob"));
    ASSERT_TRUE(list.FindByNick(u"Cat"));
    EXPECT_EQ(list.FindByJID(u"carol@kelvo.test", false), list.FindByNick(u"cat"));

    // The own occupant comes first, whatever its nickname's letter case.
    EXPECT_EQ(list.FindByNick(u"ALICE"), &room->User());
    EXPECT_EQ(list.Items().front().Get(), &room->User());

    say(u"cat", u"carol@kelvo.test/pad", u"none", u"unavailable");
    EXPECT_FALSE(list.FindByNick(u"cat"));
    EXPECT_FALSE(list.FindByJID(u"carol@kelvo.test", false));
    EXPECT_EQ(list.Items().size(), 1u);
}
