/*
 * Answers each question from the live session, caching nothing: the service gives the session, the
 * session gives the roster or the own user, and the interface is turned back into its concrete
 * object. A step that fails on that path ends in the neutral answer: no subscription, not hidden,
 * or nothing done.
 */
#include "REZAVoz/contacts/ContactQueries.h"

#include "REZAVoz/contacts/VxXMPPPresence.h"
#include "REZAVoz/contacts/VxXMPPRoster.h"
#include "REZAVoz/contacts/VxXMPPRosterItem.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "REZAVoz/contacts/VxXMPPPresence.h"

#include <algorithm>

namespace vx {

namespace {

ComPtr<IVxXMPPSession> Session() { return XMPPService().As<IVxXMPPSession>(); }

} // namespace

TVxXMPPSubscriptionState RosterSubscription(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = Session();
    ComPtr<IVxXMPPRoster> roster;
    if (!session || Failed(session->Get_Roster(roster.ReleaseAndGetAddressOf())) || !roster)
        return XMPPssNone;
    auto* own = InterfaceToObject<TVxXMPPRoster>(roster.Get());
    // A roster interface that is not backed by our own class gives null here and counts as not
    // listed.
    const TVxXMPPCustomRosterItem* item = own ? own->FindItem(jid) : nullptr;
    // The own account is no contact of itself.
    return item && !item->IsSelf() ? item->SubscriptionState() : XMPPssNone;
}

bool HiddenByInvisibility(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = Session();
    ComPtr<IVxXMPPRosterItem> user;
    if (!session || Failed(session->Get_User(user.ReleaseAndGetAddressOf())) || !user)
        return false;
    auto* self = InterfaceToObject<TVxXMPPSelfRosterItem>(user.Get());
    if (!self || !self->SelfPresence().Invisible())
        return false;
    // With no core session there is no directed-presence list to consult, so an invisible user
    // counts as hidden.
    if (!MainSession)
        return true;
    const std::vector<WideString>& avails = MainSession->AvailJids();
    // An entry with a resource covers that resource alone, a bare entry all of them: after
    // presence to a@x/r1, a@x/r2 is still hidden; after presence to a@x, neither is. An empty list
    // hides from everyone.
    return std::none_of(avails.begin(), avails.end(), [&](const WideString& to) {
        return HasResource(to) ? SameJID(to, jid, true) : SameJID(to, jid, false);
    });
}

void ShowWhileHidden(const WideString& jid, bool shown)
{
    const ComPtr<IVxXMPPSession> session = Session();
    ComPtr<IVxXMPPRosterItem> user;
    if (!session || Failed(session->Get_User(user.ReleaseAndGetAddressOf())) || !user)
        return;
    auto* self = InterfaceToObject<TVxXMPPSelfRosterItem>(user.Get());
    if (self)
        self->SelfPresence().ShowWhileHidden(jid, shown);
}

} // namespace vx
