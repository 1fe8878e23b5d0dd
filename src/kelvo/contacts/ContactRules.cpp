// Main thread only.
#include "kelvo/contacts/ContactRules.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"

#include <algorithm>

namespace vx::host {

// Looks up roster entries for the contact dialogs and decides whether adding one would change
// anything; the lookups start from the current session, so being logged out reads the same as not
// being listed.
ComPtr<IVxXMPPRoster> SessionRoster()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return nullptr;
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    return roster;
}

ComPtr<IVxXMPPRosterItem> FindRosterItem(const WideString& jid)
{
    const ComPtr<IVxXMPPRoster> roster = SessionRoster();
    if (!roster || jid.empty())
        return nullptr;
    ComPtr<IVxXMPPRosterItem> item;
    OleCheck(roster->Get_Items(Variant(JIDWithoutRes(jid)), item.ReleaseAndGetAddressOf()));
    return item;
}

WideString GroupOfText(WideStringView text)
{
    if (text.empty() || text == TranslateText(u"normal") || text == TranslateText(u"General"))
        return {};
    // The constant is returned, so the block group has one name in every language.
    if (text == TranslateText(kBlockGroupName))
        return kBlockGroupName;
    return WideString(text);
}

TVxAddAction AddAction(bool listed, const TVxGroupList& groups, bool onlyOnce, WideStringView group)
{
    if (!listed)
        return TVxAddAction::Add;
    if (onlyOnce) {
        // With onlyOnce, a contact whose single group is the normal one is skipped silently; any
        // other listing warns.
        const bool onlyNormal = groups.size() == 1 && groups.front() == kNormalGroupName;
        return onlyNormal ? TVxAddAction::Nothing : TVxAddAction::WarnExists;
    }
    // A contact in "Work" warns for "work" but is added for "Friends". For the empty group, an
    // empty list warns, as none_of holds there.
    const bool holds =
        group.empty() ? std::none_of(groups.begin(), groups.end(), [](const WideString& g) { return !g.empty(); })
                      : std::any_of(groups.begin(), groups.end(), [&](const WideString& g) { return WideSameText(g, group); });
    return holds ? TVxAddAction::WarnExists : TVxAddAction::Add;
}

} // namespace vx::host
