// The room window's command rules: which room commands the own affiliation
// and role enable, and the occupant menu's Kick, Ban and UnBan.
#include "kelvo/roomchat/RoomChatForm.h"

#include <gtest/gtest.h>

namespace {

using namespace vx;
using namespace vx::host;

// Invite, Chat, VCard, nickname and access level: any joined user.
TVxRoomMenuState Joined()
{
    TVxRoomMenuState s;
    s.Invite = s.Chat = s.VCard = s.ChangeNick = s.AccessLevel = true;
    return s;
}

TEST(RoomChatRules, CommandsByAffiliationAndRole)
{
    struct Row {
        TVxXMPPRoomAffiliations affiliation;
        TVxXMPPRoomRole role;
        bool subject, kick, admin, destroy;
    };
    // admin: "User manage", "Ban" and "Room options".
    const Row rows[] = {
        {XMPPraNone, XMPPrrVisitor, false, false, false, false},
        {XMPPraNone, XMPPrrParticipant, false, false, false, false},
        {XMPPraNone, XMPPrrModerator, false, true, false, false},
        {XMPPraOutcast, XMPPrrNone, false, false, false, false},
        {XMPPraMember, XMPPrrVisitor, false, false, false, false},
        {XMPPraMember, XMPPrrParticipant, false, false, false, false},
        {XMPPraMember, XMPPrrModerator, false, true, false, false},
        {XMPPraAdmin, XMPPrrVisitor, false, false, true, false},
        {XMPPraAdmin, XMPPrrParticipant, true, false, true, false},
        {XMPPraAdmin, XMPPrrModerator, true, true, true, false},
        {XMPPraOwner, XMPPrrVisitor, false, false, true, true},
        {XMPPraOwner, XMPPrrParticipant, true, false, true, true},
        {XMPPraOwner, XMPPrrModerator, true, true, true, true},
    };
    for (const Row& row : rows) {
        TVxRoomMenuState expected = Joined();
        expected.ChangeSubject = row.subject;
        expected.Kick = row.kick;
        expected.UserManage = expected.Ban = expected.RoomOptions = row.admin;
        expected.Destroy = row.destroy;
        EXPECT_EQ(RoomMenuState(true, row.affiliation, row.role), expected)
            << "affiliation " << row.affiliation << ", role " << row.role;
        // Not connected: everything off, whatever the room last said.
        EXPECT_EQ(RoomMenuState(false, row.affiliation, row.role), TVxRoomMenuState{});
    }
}

TEST(RoomChatRules, OccupantMenu)
{
    struct Row {
        bool self;
        TVxXMPPRoomRole ownRole;
        TVxXMPPRoomAffiliations occupant;
        TVxOccupantMenuState expected;
    };
    const Row rows[] = {
        // A moderator may kick and ban members and below, never admins, owners or itself.
        {false, XMPPrrModerator, XMPPraNone, {true, true, false}},
        {false, XMPPrrModerator, XMPPraMember, {true, true, false}},
        {false, XMPPrrModerator, XMPPraOutcast, {true, true, true}},
        {false, XMPPrrModerator, XMPPraAdmin, {false, false, false}},
        {false, XMPPrrModerator, XMPPraOwner, {false, false, false}},
        {true, XMPPrrModerator, XMPPraMember, {false, false, false}},
        // Anyone else may do neither; an outcast still reads "UnBan".
        {false, XMPPrrParticipant, XMPPraMember, {false, false, false}},
        {false, XMPPrrVisitor, XMPPraNone, {false, false, false}},
        {false, XMPPrrParticipant, XMPPraOutcast, {false, false, true}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OccupantMenuState(row.self, row.ownRole, row.occupant), row.expected)
            << "self " << row.self << ", own role " << row.ownRole << ", occupant " << row.occupant;
}

} // namespace
