// The room settings' and the access level's rules as tables: the users
// list's order, its menu by affiliations, the maximum's clamp, nicks of added
// contacts, the affiliation passes, and the access level's buttons.
#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/rooms/RoomRules.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vx;
using namespace vx::host;

namespace {

// Checks the rule functions behind the room dialogs as plain calls, with no widgets or application
// object: inputs go in as affiliation, role, text or user values, and the returned value is
// compared. Most tests walk a table whose failure message names the row. The affiliation passes
// differ: one shared user list goes through PlanAffiliation once per affiliation, and each pass
// must pick out its own users. The functions are called independently, so no order between the
// tests matters.
TEST(RoomRulesTest, UsersSortAdminsAndOwnersFirstOutcastsLastKeepingTheirOrder)
{
    struct User {
        const char* name;
        std::int32_t affiliation;
    };
    std::vector<User> users = {{"none1", XMPPraNone},   {"outcast1", XMPPraOutcast}, {"admin1", XMPPraAdmin},
                               {"member1", XMPPraMember}, {"owner1", XMPPraOwner},     {"none2", XMPPraNone},
                               {"outcast2", XMPPraOutcast}, {"admin2", XMPPraAdmin}};
    // The sort must be stable because ranks are shared: owner1 stays between admin1 and admin2,
    // and member1 between none1 and none2, just as they stood in the input.
    std::stable_sort(users.begin(), users.end(),
                     [](const User& a, const User& b) { return UserRank(a.affiliation) < UserRank(b.affiliation); });
    std::vector<std::string> order;
    for (const User& u : users)
        order.push_back(u.name);
    EXPECT_EQ(order, (std::vector<std::string>{"admin1", "owner1", "admin2", "none1", "member1", "none2", "outcast1",
                                               "outcast2"}));
}

TEST(RoomRulesTest, TheUsersMenuFollowsBothAffiliations)
{
    struct Case {
        std::int32_t user, own, ownRole;
        // The rows fill this by position, so reordering the members of TVxUserMenu would change
        // what the table says without a compile error.
        TVxUserMenu menu; // Member, Admin, Owner, Outcast, Remove
    };
    const std::int32_t mod = XMPPrrModerator, part = XMPPrrParticipant;
    // The own role counts as well as the affiliation: an owner who is only a participant gets an
    // empty menu. An admin may ban or remove a plain user but not appoint admins, and an owner
    // facing another owner is offered only "Admin".
    const Case cases[] = {
        {XMPPraNone, XMPPraOwner, mod, {false, true, true, true, true}},
        {XMPPraMember, XMPPraOwner, mod, {false, true, true, true, true}},
        {XMPPraNone, XMPPraAdmin, mod, {false, false, false, true, true}},
        {XMPPraMember, XMPPraMember, part, {}},
        {XMPPraOutcast, XMPPraOwner, mod, {true, true, true, false, true}},
        {XMPPraOutcast, XMPPraAdmin, mod, {true, false, false, false, true}},
        {XMPPraAdmin, XMPPraOwner, mod, {true, false, true, false, false}},
        {XMPPraAdmin, XMPPraAdmin, mod, {}},
        {XMPPraOwner, XMPPraOwner, mod, {false, true, false, false, false}},
        {XMPPraOwner, XMPPraOwner, part, {}},
        {7, XMPPraOwner, mod, {}},
    };
    for (const Case& c : cases) {
        const TVxUserMenu menu = UserMenu(true, c.user, c.own, c.ownRole);
        EXPECT_EQ(menu, c.menu) << "user " << c.user << " own " << c.own << " role " << c.ownRole;
    }
    // With the first argument false the menu is empty, even for an owner with the moderator role
    // who would otherwise get four entries.
    EXPECT_EQ(UserMenu(false, XMPPraNone, XMPPraOwner, mod), TVxUserMenu{});
}

TEST(RoomRulesTest, TheMaximumStaysWithinOneAndTwoHundred)
{
    // Text goes in and text comes out. What does not read as a number, such as "" or "x", ends at
    // the lower bound like "0" and "-5", while "250" and "999" end at the upper one.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"30", u"30"}, {u"200", u"200"}, {u"1", u"1"},     {u"0", u"1"},   {u"", u"1"},
        {u"000", u"1"}, {u"250", u"200"}, {u"999", u"200"}, {u"x", u"1"},   {u"-5", u"1"},
    };
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(ClampMaxUsers(typed), kept) << WideToUtf8(typed);
}

TEST(RoomRulesTest, AnAddedContactsNickHasNoAt)
{
    // Only the "@" is dropped, so name and server run together; a resource is cut off first, which
    // gives both addresses the same nick.
    EXPECT_EQ(MakeNick(u"bob@kelvo.test"), u"bobkelvo.test");
    EXPECT_EQ(MakeNick(u"bob@kelvo.test/desk"), u"bobkelvo.test");
}

TEST(RoomRulesTest, AffiliationPasses)
{
    using S = TVxRoomUser;
    // Each row is JID, nick, role, affiliation and state. The state decides what a pass does with
    // a user, and the rows cover all three states among the members.
    const std::vector<TVxRoomUser> users = {
        {u"own@x", u"Own", XMPPrrModerator, XMPPraOwner, S::Unchanged},
        {u"quiet@x/a", u"Quiet", XMPPrrParticipant, XMPPraNone, S::Unchanged},   // occupant left alone
        {u"mem@x", u"Mem", XMPPrrParticipant, XMPPraMember, S::Unchanged},       // listed with the members
        {u"new@x", u"newx", XMPPrrVisitor, XMPPraMember, S::Changed},            // offline: invited
        {u"friend@x", u"Friend", XMPPrrVisitor, XMPPraMember, S::Changed},       // online contact: no invitation
        {u"gone@x/b", u"Gone", XMPPrrParticipant, XMPPraMember, S::Removed},     // kicked, set to none
        {u"plain@x/c", u"Plain", XMPPrrParticipant, XMPPraNone, S::Removed},     // kicked, set to none
        {u"boss@x", u"Boss", XMPPrrParticipant, XMPPraAdmin, S::Changed},
        {u"bad@x", u"Bad", XMPPrrParticipant, XMPPraOutcast, S::Changed},
        {u"", u"Anon", XMPPrrParticipant, XMPPraMember, S::Removed},             // no JID: kicked only
    };
    // Stands in for the contact list: only friend@x is online, which is what keeps that changed
    // member out of the invitations.
    const auto online = [](const WideString& jid) { return jid == u"friend@x"; };

    // Kicks go by nick and removals by JID, so Anon, who has no JID, appears only among the kicks.
    // Plain is handled here although its affiliation is none. Gone is a member but marked removed,
    // so it is not listed, while the unchanged Mem is, because the list holds every remaining
    // member.
    const TVxAffiliationPass members = PlanAffiliation(users, XMPPraMember, false, online);
    EXPECT_TRUE(members.Changed);
    EXPECT_EQ(members.Kicks, (std::vector<WideString>{u"Gone", u"Plain", u"Anon"}));
    EXPECT_EQ(members.Removed, (std::vector<WideString>{u"gone@x/b", u"plain@x/c"}));
    EXPECT_EQ(members.Listed, (std::vector<WideString>{u"mem@x", u"new@x", u"friend@x"}));
    EXPECT_EQ(members.Invites, (std::vector<WideString>{u"new@x"}));

    // A members-only room kicks nobody.
    EXPECT_TRUE(PlanAffiliation(users, XMPPraMember, true, online).Kicks.empty());

    // Boss is changed and not online, so it is both listed and invited; the changed members do not
    // leak into this pass.
    const TVxAffiliationPass admins = PlanAffiliation(users, XMPPraAdmin, false, online);
    EXPECT_EQ(admins.Listed, std::vector<WideString>{u"boss@x"});
    EXPECT_EQ(admins.Invites, std::vector<WideString>{u"boss@x"});
    // Outcasts are listed but never invited.
    const TVxAffiliationPass outcasts = PlanAffiliation(users, XMPPraOutcast, false, online);
    EXPECT_EQ(outcasts.Listed, std::vector<WideString>{u"bad@x"});
    EXPECT_TRUE(outcasts.Invites.empty());
    // Nothing changed among the owners: their list is not sent.
    const TVxAffiliationPass owners = PlanAffiliation(users, XMPPraOwner, false, online);
    // Listed still names the unchanged owner, so a caller has to look at Changed, not at an empty
    // list, to know whether there is anything to send.
    EXPECT_FALSE(owners.Changed);
    EXPECT_EQ(owners.Listed, std::vector<WideString>{u"own@x"});

    // Untouched users only: the member pass changes nothing.
    const std::vector<TVxRoomUser> calm = {users[0], users[1], users[2]};
    // Quiet has no affiliation and was not removed, so it is neither listed nor a reason to count
    // the pass as changed.
    const TVxAffiliationPass none = PlanAffiliation(calm, XMPPraMember, false, online);
    EXPECT_FALSE(none.Changed);
    EXPECT_EQ(none.Listed, std::vector<WideString>{u"mem@x"});
}

TEST(RoomRulesTest, AccessLevelButtons)
{
    // The checked button by the target's affiliation; none for an outcast.
    const std::pair<std::int32_t, int> checked[] = {
        {XMPPraNone, 0}, {XMPPraOutcast, -1}, {XMPPraMember, 1}, {XMPPraAdmin, 2}, {XMPPraOwner, 3}};
    for (const auto& [target, button] : checked) {
        EXPECT_EQ(AffiliationButtonOf(target), button) << target;
        // An outcast maps to -1, which is no button, so the way back is checked only for real
        // ones: member gives 1, and 1 gives member again.
        if (button >= 0) {
            EXPECT_EQ(AffiliationOfButton(button), target) << target;
        }
    }
    struct Case {
        std::int32_t target, own;
        bool buttons, roles;
    };
    // The affiliation buttons depend on both sides, the role group on the own affiliation alone:
    // an admin facing another admin or an outcast may set the role but not the affiliation.
    const Case cases[] = {
        {XMPPraAdmin, XMPPraOwner, true, true},   {XMPPraAdmin, XMPPraAdmin, false, true},
        {XMPPraMember, XMPPraOwner, true, true},  {XMPPraNone, XMPPraMember, false, false},
        {XMPPraOutcast, XMPPraAdmin, false, true}, {XMPPraOwner, XMPPraOwner, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AffiliationButtonsEnabled(c.target, c.own), c.buttons) << c.target << "/" << c.own;
        EXPECT_EQ(RoleGroupEnabled(c.own), c.roles) << c.own;
    }
}

} // namespace
