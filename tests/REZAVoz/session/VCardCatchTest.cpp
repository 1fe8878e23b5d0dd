// The vCard cache of a login over a stream the test plays: which card an
// address finds, for contacts, rooms and their occupants.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/session/VxXMPPSessionParts.h"
#include "REZAVoz/session/VxXMPPVCardCatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;

namespace {

// We joined room@conf.kelvo.test, and no other room; bob, carol and dave are
// in the roster (dave without any subscription).
class VCardCatchTest : public ScriptedSession {
protected:
    VCardCatchTest()
    {
        SessionParts().IsJoinedRoom = [](const WideString& bare) { return bare == u"room@conf.kelvo.test"; };
        stream->Say(u"<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>"
                    u"<item jid='bob@kelvo.test' subscription='both'/><item jid='carol@kelvo.test' subscription='to'/>"
                    u"<item jid='dave@kelvo.test' subscription='none'/></query></iq>");
    }
    ~VCardCatchTest() override { SessionParts().IsJoinedRoom = nullptr; }
    // The vCard requests sent so far.
    std::vector<WideString> Requests() const
    {
        std::vector<WideString> to;
        for (const WideString& xml : stream->sent)
            if (const auto tag = CreateTagFromXML(xml); tag && tag->Name() == u"iq" && xml.find(u"vcard-temp") != WideString::npos)
                to.push_back(tag->GetAttribute(u"to"));
        return to;
    }
    void Photo(const WideString& from, const WideString& before = {})
    {
        stream->Say(u"<presence from='" + from + u"'>" + before +
                    u"<x xmlns='vcard-temp:x:update'><photo>01ab</photo></x></presence>");
    }

    TVxXMPPVCardCatch cards{WideString()};
};

} // namespace

TEST_F(VCardCatchTest, ABareAddressFindsOnlyABareCard)
{
    stream->Say(u"<presence from='room@conf.kelvo.test/nick'><x xmlns='http://jabber.org/protocol/muc#user'>"
                u"<item affiliation='none' role='participant'/></x></presence>");
    // An occupant first, then the room itself, in both orders of asking.
    const ComPtr<TVxXMPPVCard> occupant = cards.QueryVCard(u"room@conf.kelvo.test/nick");
    const ComPtr<TVxXMPPVCard> room = cards.QueryVCard(u"room@conf.kelvo.test");
    EXPECT_NE(room.Get(), occupant.Get());
    EXPECT_EQ(room->JID(), u"room@conf.kelvo.test");
    EXPECT_EQ(occupant->JID(), u"room@conf.kelvo.test/nick");
    EXPECT_EQ(cards.QueryVCard(u"room@conf.kelvo.test/nick").Get(), occupant.Get());
    EXPECT_EQ(cards.QueryVCard(u"room@conf.kelvo.test").Get(), room.Get());
    EXPECT_NE(cards.QueryVCard(u"room@conf.kelvo.test/other").Get(), occupant.Get());

    // A contact has one card for all its resources.
    const ComPtr<TVxXMPPVCard> bob = cards.QueryVCard(u"bob@kelvo.test/home");
    EXPECT_EQ(bob->JID(), u"bob@kelvo.test");
    EXPECT_EQ(cards.QueryVCard(u"bob@kelvo.test").Get(), bob.Get());
    EXPECT_EQ(cards.QueryVCard(u"bob@kelvo.test/work").Get(), bob.Get());
    EXPECT_EQ(cards.GetCount(), 4);
}

// What strangers send cannot make us ask for cards they choose: a stranger's
// announcement, a room "x" from someone whose room we did not join, a blocked
// sender, a sender that may not see us while we are hidden.
TEST_F(VCardCatchTest, PhotoAnnouncementsFetchOnlyWhatTheyMay)
{
    const WideString mucX = u"<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'/></x>";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<WideString> from;
        std::vector<WideString> asked;
    };
    const Case cases[] = {
        {"a stranger", [] {}, {u"eve@kelvo.test/x", u"eve@kelvo.test"}, {}},
        {"a stranger posing as a room, with five resources",
         [&] { stream->Say(u"<presence from='eve@kelvo.test/r0'>" + mucX + u"</presence>"); },
         {u"eve@kelvo.test/r1", u"eve@kelvo.test/r2", u"eve@kelvo.test/r3", u"eve@kelvo.test/r4",
          u"eve@kelvo.test/r5"},
         {}},
        {"a contact posing as a room, with five resources",
         [&] { stream->Say(u"<presence from='carol@kelvo.test/r0'>" + mucX + u"</presence>"); },
         {u"carol@kelvo.test/r1", u"carol@kelvo.test/r2", u"carol@kelvo.test/r3", u"carol@kelvo.test/r4",
          u"carol@kelvo.test/r5"},
         {u"carol@kelvo.test"}},
        {"an occupant of a room we did not join", [] {}, {u"other@conf.kelvo.test/a"}, {}},
        {"occupants of a room we joined",
         [&] { stream->Say(u"<presence from='room@conf.kelvo.test/a'>" + mucX + u"</presence>"); },
         {u"room@conf.kelvo.test/a", u"room@conf.kelvo.test/b"},
         {u"room@conf.kelvo.test/a", u"room@conf.kelvo.test/b"}},
        {"a blocked sender", [&] { js.Prefs().setStringlist("blockers", {u"mallory@kelvo.test"}); },
         {u"mallory@kelvo.test/x"}, {}},
        {"hidden, a stranger", [&] { js.SetInvisible(true); }, {u"trudy@kelvo.test/x"}, {}},
        {"hidden, one we show ourselves to",
         [&] {
             js.SetInvisible(true);
             js.addAvailJid(u"bob@kelvo.test");
         },
         {u"bob@kelvo.test/x"}, {u"bob@kelvo.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        js.SetInvisible(false);
        js.Prefs().setStringlist("blockers", {});
        c.setUp();
        const std::size_t before = stream->sent.size();
        for (const WideString& from : c.from)
            Photo(from);
        std::vector<WideString> asked;
        for (std::size_t i = before; i < stream->sent.size(); ++i)
            if (stream->sent[i].find(u"vcard-temp") != WideString::npos)
                asked.push_back(CreateTagFromXML(stream->sent[i])->GetAttribute(u"to"));
        EXPECT_EQ(asked, c.asked);
    }
}

// The update "x" counts wherever it stands among the presence's children;
// a flood of strangers asks nothing, a flood of occupants stops at a bound
// of cards, and a contact is still asked past it.
TEST_F(VCardCatchTest, ThePhotoUpdateIsReadAmongAllChildrenAndTheCardsAreBounded)
{
    Photo(u"bob@kelvo.test/x", u"<x xmlns='jabber:x:delay' stamp='20240101T00:00:00'/>");
    EXPECT_EQ(Requests(), std::vector<WideString>{u"bob@kelvo.test"});
    for (int i = 0; i < 2100; ++i)
        Photo(u"user" + Utf8ToWide(std::to_string(i)) + u"@kelvo.test/x");
    EXPECT_EQ(cards.GetCount(), 1);
    EXPECT_EQ(Requests().size(), 1u);
    const WideString mucX = u"<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'/></x>";
    for (int i = 0; i < 2100; ++i)
        Photo(u"room@conf.kelvo.test/user" + Utf8ToWide(std::to_string(i)), mucX);
    EXPECT_LE(cards.GetCount(), 2000);
    EXPECT_LE(Requests().size(), 2000u);
    Photo(u"dave@kelvo.test/x");
    EXPECT_EQ(Requests().back(), u"dave@kelvo.test");
}
