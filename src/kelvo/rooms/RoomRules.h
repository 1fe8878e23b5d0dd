// What the room dialogs share: the group-chat feature, the conference
// services of the own server, and the rules of the room settings (users
// list order, its menu, the maximum of occupants, the affiliation passes)
// and of the access level. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vx::host {

inline constexpr const char16_t* kMucFeature = u"http://jabber.org/protocol/muc";

// The JIDs of the own server's sub-services that offer group chat, in the
// server's order; none while logged out.
std::vector<WideString> ConferenceServices();

// --- room settings ---------------------------------------------------------------

// A user of the settings' users list (affiliation and role as the type
// library numbers them).
struct TVxRoomUser {
    enum TState : std::uint8_t { Unchanged = 0, Changed = 1, Removed = 2 };
    WideString JID;
    WideString NickName;
    std::int32_t Role = 0;
    std::int32_t Affiliation = 0;
    std::uint8_t State = Unchanged;
};

// The list's order: admins and owners (0), the others (1), outcasts (2);
// users of one rank keep their order.
int UserRank(std::int32_t affiliation);

// Which entries of the users list's menu are enabled ("Add" always is).
struct TVxUserMenu {
    bool Member = false;
    bool Admin = false;
    bool Owner = false;
    bool Outcast = false;
    bool Remove = false;
    bool operator==(const TVxUserMenu&) const = default;
};
// With a selected user of that affiliation, for the own affiliation and role.
TVxUserMenu UserMenu(bool selected, std::int32_t userAffiliation, std::int32_t ownAffiliation, std::int32_t ownRole);

// The maximum of occupants as typed, kept within 1..200: a text that is no
// number above 0 gives "1", a number above 200 gives "200".
WideString ClampMaxUsers(const WideString& text);

// The nick of a contact added without a resource: its name part directly
// followed by its server part.
WideString MakeNick(const WideString& jid);

// What one affiliation pass sends.
struct TVxAffiliationPass {
    std::vector<WideString> Kicks;   // nicks kicked from the room
    std::vector<WideString> Removed; // JIDs set to affiliation none
    std::vector<WideString> Listed;  // the whole list of the affiliation, sent when Changed
    std::vector<WideString> Invites; // JIDs invited to the room
    bool Changed = false;
};
// The pass for affiliation `affiliation` over the users in list order.
// `onlineContact` tells whether a JID is an online contact of the own roster
// (those get no invitation).
TVxAffiliationPass PlanAffiliation(const std::vector<TVxRoomUser>& users, std::int32_t affiliation,
                                   bool membersOnly, const std::function<bool(const WideString& jid)>& onlineContact);

// --- access level ----------------------------------------------------------------

// The affiliation button (by Tag: 0 none, 1 member, 2 admin, 3 owner)
// checked for a target affiliation; -1 for an outcast (no button checked).
int AffiliationButtonOf(std::int32_t target);
// The affiliation a button's Tag stands for.
std::int32_t AffiliationOfButton(int tag);
// Whether the own affiliation may change the target's affiliation; whether
// it may change roles.
bool AffiliationButtonsEnabled(std::int32_t target, std::int32_t own);
bool RoleGroupEnabled(std::int32_t own);

} // namespace vx::host
