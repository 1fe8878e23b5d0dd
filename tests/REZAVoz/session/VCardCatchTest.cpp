// The vCard cache of a login over a stream the test plays: which card an
// address finds, for contacts, rooms and their occupants.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/session/VxXMPPVCardCatch.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vxtest;

namespace {

class VCardCatchTest : public ScriptedSession {
protected:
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
