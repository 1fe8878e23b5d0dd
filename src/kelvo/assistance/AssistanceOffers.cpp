// Offers of peers who want to be assisted. Main thread only.
#include "kelvo/assistance/AssistanceOffers.h"

#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/assistance/AssistanceForm.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"

namespace vx::host {

TVxAssistanceOffers::TVxAssistanceOffers()
{
    Ask = [](const WideString& question) { return ConfirmBox(AppName, question, 0); };
    LoggedIn = [] { return IsXMPPConnected(GetXMPPSession().Get()); };
    FOfferHook = HookEvent(EVENT_XMPP_REMOTEASSISTANCE_CLIENT);
}

WideString TVxAssistanceOffers::OfferQuestion(const WideString& jid)
{
    // Control is granted only on an answer that names the peer's full
    // address, shown as the text it is.
    WideString text = TranslateText(u"%s want to be controled by you?");
    if (const auto at = text.find(u"%s"); at != WideString::npos)
        text.replace(at, 2, OutsideText(jid, kOutsideHeadingLimit).toStdU16String());
    return text;
}

void TVxAssistanceOffers::Offered(IVxXMPPVNCClient* client)
{
    if (!client)
        return;
    WideString jid;
    client->Get_JID(&jid);
    if (IsHiddenStranger(jid))
        return;
    FWaiting.emplace_back(client);
    // The question runs a loop of its own, in which more offers come: they
    // wait here and are asked in turn once it is answered.
    if (FAsking)
        return;
    FAsking = true;
    while (!FWaiting.empty()) {
        // Offers of a login that ended meanwhile are asked about no more.
        if (LoggedIn && !LoggedIn()) {
            FWaiting.clear();
            break;
        }
        const ComPtr<IVxXMPPVNCClient> offer = FWaiting.front();
        FWaiting.pop_front();
        try {
            Answer(offer.Get());
        } catch (...) {
            FAsking = false;
            throw;
        }
    }
    FAsking = false;
}

void TVxAssistanceOffers::Answer(IVxXMPPVNCClient* offer)
{
    WideString jid;
    offer->Get_JID(&jid);
    bool yes = false;
    try {
        yes = Ask && Ask(OfferQuestion(jid));
    } catch (...) {
        yes = false;
    }
    if (!yes) {
        offer->Deny();
        return;
    }
    auto* viewer = new TfrmAssistance;
    viewer->AcceptClient(offer);
    viewer->show();
}

bool TVxAssistanceOffers::OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result)
{
    if (hookHandle != 0 && hookHandle == FOfferHook) {
        Offered(lParam.ToInterface<IVxXMPPVNCClient>().Get());
        return false;
    }
    return TVxEventListen::OnEvent(hookHandle, wParam, lParam, result);
}

} // namespace vx::host
