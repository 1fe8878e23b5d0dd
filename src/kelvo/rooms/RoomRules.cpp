// Main thread only.
#include "kelvo/rooms/RoomRules.h"

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/XMPPSession.h"

#include <algorithm>
#include <string>

namespace vx::host {

// Holds the decisions behind the room dialogs: where rooms can live, which menu entries and
// buttons a user may use, and what an edited users list makes the dialog send. ConferenceServices
// reads the session; the rest compute from their arguments alone, with PlanAffiliation also asking
// its callback about contacts. Nothing is kept between calls, so they can be called in any order.
// The affiliation rules lean on the numeric order of the XMPPra values, with owner above admin and
// admin above member.
std::vector<WideString> ConferenceServices()
{
    std::vector<WideString> jids;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return jids;
    ComPtr<IVxXMPPService> root;
    OleCheck(session->Get_Service(root.ReleaseAndGetAddressOf()));
    if (!root)
        return jids;
    ComPtr<IVxXMPPServiceSet> subServices;
    OleCheck(root->Get_SubServices(subServices.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (subServices)
        OleCheck(subServices->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPService> service;
        OleCheck(subServices->Get_Items(i, service.ReleaseAndGetAddressOf()));
        if (!ServiceHasFeature(service.Get(), kMucFeature, false))
            continue;
        WideString jid;
        OleCheck(service->Get_JID(&jid));
        jids.push_back(jid);
    }
    return jids;
}

} // namespace vx::host

namespace vx::host {

int UserRank(std::int32_t affiliation)
{
    if (affiliation >= XMPPraAdmin)
        return 0;
    return affiliation == XMPPraOutcast ? 2 : 1;
}

TVxUserMenu UserMenu(bool selected, std::int32_t userAffiliation, std::int32_t ownAffiliation, std::int32_t ownRole)
{
    TVxUserMenu menu;
    if (!selected)
        return menu;
    const bool owner = ownAffiliation == XMPPraOwner;
    const bool adminOrOwner = ownAffiliation == XMPPraAdmin || owner;
    // Each case sets only what it allows, so an unlisted affiliation leaves the whole menu
    // disabled. An admin who selects a member gets Outcast and Remove, while Admin and Owner stay
    // off.
    switch (userAffiliation) {
    case XMPPraNone:
    case XMPPraMember:
        menu.Admin = menu.Owner = owner;
        menu.Outcast = menu.Remove = adminOrOwner;
        break;
    case XMPPraOutcast:
        menu.Member = menu.Remove = adminOrOwner;
        menu.Admin = menu.Owner = owner;
        break;
    case XMPPraAdmin:
        menu.Member = menu.Owner = owner;
        break;
    case XMPPraOwner:
        menu.Admin = owner && ownRole == XMPPrrModerator;
        break;
    default:
        break;
    }
    return menu;
}

WideString ClampMaxUsers(const WideString& text)
{
    // The empty test is separate because all_of is true for an empty text. Nine digits fit even a
    // 32-bit long, so stol below cannot throw.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return u"1";
    const long value = std::stol(WideToUtf8(text));
    if (value < 1)
        return u"1";
    if (value > 200)
        return u"200";
    return text;
}

WideString MakeNick(const WideString& jid)
{
    const TVxXMPPJID parts = StrToJID(jid);
    return parts.UserName + parts.Host;
}

TVxAffiliationPass PlanAffiliation(const std::vector<TVxRoomUser>& users, std::int32_t affiliation,
                                   bool membersOnly, const std::function<bool(const WideString& jid)>& onlineContact)
{
    TVxAffiliationPass pass;
    for (const TVxRoomUser& user : users) {
        // Users without affiliation go with the members' pass, but only once
        // they were changed: untouched occupants are not made members.
        const bool matches = user.Affiliation == affiliation ||
                             (affiliation == XMPPraMember && user.Affiliation == XMPPraNone &&
                              user.State != TVxRoomUser::Unchanged);
        if (!matches)
            continue;
        switch (user.State) {
        case TVxRoomUser::Removed:
            // The kick needs a nick and the removal needs a JID, so each is tested alone and a
            // user known by only one still gets that step.
            if (!membersOnly && !user.NickName.empty())
                pass.Kicks.push_back(user.NickName);
            if (!user.JID.empty())
                pass.Removed.push_back(user.JID);
            pass.Changed = true;
            break;
        case TVxRoomUser::Changed:
            if (!user.JID.empty())
                pass.Listed.push_back(user.JID);
            // The JID is tested first, so the callback is not asked about an empty one. Outcasts
            // are listed but not invited.
            if (affiliation != XMPPraOutcast && !user.JID.empty() && !onlineContact(user.JID))
                pass.Invites.push_back(user.JID);
            pass.Changed = true;
            break;
        default:
            // Untouched users are listed without setting Changed. With A unchanged, B changed and
            // C removed, Listed holds A and B, Removed holds C, and Changed is true.
            if (!user.JID.empty())
                pass.Listed.push_back(user.JID);
            break;
        }
    }
    return pass;
}

int AffiliationButtonOf(std::int32_t target)
{
    if (target == XMPPraNone)
        return 0;
    if (target == XMPPraOutcast)
        return -1;
    return target - 1;
}

// Inverse of AffiliationButtonOf for tags 0 to 3. The -1 of an outcast comes back as none, so it
// must not be passed on as a choice.
std::int32_t AffiliationOfButton(int tag) { return tag <= 0 ? XMPPraNone : tag + 1; }

bool AffiliationButtonsEnabled(std::int32_t target, std::int32_t own) { return own >= target && own >= XMPPraOwner; }

bool RoleGroupEnabled(std::int32_t own) { return own > XMPPraMember; }

} // namespace vx::host
