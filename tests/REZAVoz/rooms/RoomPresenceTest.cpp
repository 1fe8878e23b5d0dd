// Room addresses and what a room's presence says of an occupant, read from
// elements as the stream hands them over.
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/rooms/RoomPresence.h"

#include <gtest/gtest.h>

using namespace vx;

namespace {

// Hands ownership of the parsed tag to the caller. Text that does not parse counts as a non-fatal
// failure, with the XML printed, so the report names the sample at fault.
std::unique_ptr<TXMLTag> ParseXml(const WideString& xml)
{
    auto tag = CreateTagFromXML(xml);
    EXPECT_TRUE(tag) << WideToUtf8(xml);
    return tag;
}

} // namespace

// Both parts are folded to lower case, and the sharp s becomes "ss", so "Team" and "team" give one
// address. A refused name or service yields an empty optional, not a partly repaired address.
// Quotes, brackets, "/" and "@" are refused, so a name can't add a part to the address.
TEST(RoomAddress, NamesArePreparedAndCheckedBeforeUse)
{
    struct Case {
        const char16_t* name;
        const char16_t* service;
        const char16_t* expected; // none: refused
    } cases[] = {
        {u"team", u"conference.kelvo.test", u"team@conference.kelvo.test"},
        {u"Team", u"Conference.Kelvo.Test", u"team@conference.kelvo.test"},
        {u"stra\u00dfe", u"conference.kelvo.test", u"strasse@conference.kelvo.test"},
        {u"", u"conference.kelvo.test", nullptr},
        {u"a@b", u"conference.kelvo.test", nullptr},
        {u"a/b", u"conference.kelvo.test", nullptr},
        {u"a\"]|/presence", u"conference.kelvo.test", nullptr},
        {u"it's", u"conference.kelvo.test", nullptr},
        {u"a b", u"conference.kelvo.test", nullptr}, // nodeprep refuses spaces
        {u"a:b", u"conference.kelvo.test", nullptr},
        {u"team", u"", nullptr},
        {u"team", u"x@conference.kelvo.test", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<WideString> jid = MakeRoomJID(c.name, c.service);
        if (c.expected) {
            // Fatal, because the next line dereferences the optional. The refusal branch needs no
            // such stop.
            ASSERT_TRUE(jid.has_value()) << WideToUtf8(c.name);
            EXPECT_EQ(*jid, c.expected);
        } else {
            EXPECT_FALSE(jid.has_value()) << WideToUtf8(c.name);
        }
    }
}

// The address before the slash must match as a whole: a longer domain or a name with one more
// letter at either end is another room. The domain is compared without regard to case, the name
// part exactly, so "CONFERENCE" passes where "Team" fails. The service's own address has no name
// part and is not the room.
TEST(RoomAddress, TrafficCountsOnlyFromTheExactRoom)
{
    const WideString room = u"team@conference.kelvo.test";
    struct Case {
        const char16_t* from;
        bool fromRoom;
    } cases[] = {
        {u"team@conference.kelvo.test", true},
        {u"team@conference.kelvo.test/alice", true},
        {u"team@CONFERENCE.kelvo.test/alice", true},
        {u"team@conference.kelvo.test.evil.example/alice", false},
        {u"team@conference.kelvo.testing", false},
        {u"teamx@conference.kelvo.test/alice", false},
        {u"xteam@conference.kelvo.test/alice", false},
        {u"Team@conference.kelvo.test/alice", false},
        {u"conference.kelvo.test", false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromRoom(c.from, room), c.fromRoom) << WideToUtf8(c.from);
}

TEST(RoomPresence, ReadsOccupantKickBanDestroyAndErrors)
{
    {
        const auto tag = ParseXml(
            u"<presence from='team@conference.kelvo.test/bob'><show>dnd</show><status>busy</status>"
            u"<priority>7</priority><x xmlns='http://jabber.org/protocol/muc#user'>"
            u"<item jid='bob@kelvo.test/home' role='participant' affiliation='member'/>"
            u"<status code='110'/><status code='201'/></x></presence>");
        // Two status elements stand side by side here, and HasStatus has to find both, so the
        // codes are kept as a set and not as the last one read.
        const TRoomPresenceInfo info = ReadRoomPresence(*tag);
        EXPECT_EQ(info.kind, TRoomPresenceKind::Available);
        EXPECT_EQ(info.nick, u"bob");
        EXPECT_EQ(info.show, XMPPswDnd);
        EXPECT_EQ(info.status, u"busy");
        EXPECT_EQ(info.priority, 7);
        EXPECT_TRUE(info.hasItem);
        EXPECT_EQ(info.itemJID, u"bob@kelvo.test/home");
        EXPECT_EQ(info.itemRole, u"participant");
        EXPECT_EQ(info.itemAffiliation, u"member");
        EXPECT_TRUE(info.HasStatus(u"110"));
        EXPECT_TRUE(info.HasStatus(u"201"));
    }
    {
        const auto tag = ParseXml(
            u"<presence type='unavailable' from='team@conference.kelvo.test/b/c'>"
            u"<show>bogus</show><priority>999</priority>"
            u"<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none'>"
            u"<actor jid='owner@kelvo.test'/><reason>spam</reason></item><status code='307'/></x></presence>");
        const TRoomPresenceInfo info = ReadRoomPresence(*tag);
        EXPECT_EQ(info.kind, TRoomPresenceKind::Unavailable);
        EXPECT_EQ(info.nick, u"b/c");
        // An unknown show value falls back to none, and a priority of 999, beyond the -128 to 127
        // that XMPP allows, is read as 0 and not clamped to 127.
        EXPECT_EQ(info.show, XMPPswNone);
        EXPECT_EQ(info.priority, 0);
        EXPECT_EQ(info.actor, u"owner@kelvo.test");
        EXPECT_EQ(info.reason, u"spam");
        EXPECT_TRUE(info.HasStatus(u"307"));
        // A kick is also an unavailable presence; only a destroy element sets the flag.
        EXPECT_FALSE(info.destroyed);
    }
    {
        // An actor named by its nickname only.
        const auto tag = ParseXml(
            u"<presence type='unavailable' from='team@conference.kelvo.test/b'>"
            u"<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='outcast' role='none'>"
            u"<actor nick='Boss'/><reason>spam</reason></item><status code='301'/></x></presence>");
        // With no jid on the actor element the nickname takes its place. Where a jid is given, as
        // in the block before, the actor is that jid.
        EXPECT_EQ(ReadRoomPresence(*tag).actor, u"Boss");
    }
    {
        // A muc#user child of another namespace is no room information.
        const auto tag = ParseXml(
            u"<presence type='unavailable' from='team@conference.kelvo.test/me'>"
            u"<x xmlns='urn:other'><destroy><reason>no</reason></destroy></x>"
            u"<x xmlns='http://jabber.org/protocol/muc#user'><destroy jid='new@conference.kelvo.test'>"
            u"<reason>moved</reason></destroy></x></presence>");
        const TRoomPresenceInfo info = ReadRoomPresence(*tag);
        EXPECT_TRUE(info.destroyed);
        // The foreign element comes first in the stanza and carries its own destroy with the
        // reason "no". Reading "moved" shows that the namespace decides which child counts, not
        // its position or tag name.
        EXPECT_EQ(info.destroyReason, u"moved");
    }
    {
        const auto tag = ParseXml(
            u"<presence type='ERROR' from='team@conference.kelvo.test/me'><error code='407' type='auth'/></presence>");
        const TRoomPresenceInfo info = ReadRoomPresence(*tag);
        // The type is matched without regard to case: "ERROR" is read as an error.
        EXPECT_EQ(info.kind, TRoomPresenceKind::Error);
        EXPECT_TRUE(info.hasError);
        EXPECT_EQ(info.errorCode, u"407");
        EXPECT_EQ(info.nick, u"me");
        // The refusal carries no muc#user child, so the error fields and the nickname have to be
        // filled in without one.
        EXPECT_FALSE(info.hasMucUser);
    }
    {
        const auto tag = ParseXml(u"<presence type='error'/>");
        const TRoomPresenceInfo info = ReadRoomPresence(*tag);
        // The kind follows from the type attribute, but hasError needs an error child. With no
        // from attribute the nickname stays empty.
        EXPECT_FALSE(info.hasError);
        EXPECT_TRUE(info.nick.empty());
    }
}
