// Offers of peers who want to be assisted. Main thread only.
#include "kelvo/assistance/AssistanceOffers.h"

#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/assistance/AssistanceForm.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"

namespace vx::host {

TVxAssistanceOffers::TVxAssistanceOffers()
{
    Ask = [](const WideString& question) { return ConfirmBox(AppName, question, 0); };
    FOfferHook = HookEvent(EVENT_XMPP_REMOTEASSISTANCE_CLIENT);
}

WideString TVxAssistanceOffers::OfferQuestion(const WideString& jid)
{
    WideString text = TranslateText(u"%s want to be controled by you?");
    if (const auto at = text.find(u"%s"); at != WideString::npos)
        text.replace(at, 2, JIDName(jid));
    return text;
}

void TVxAssistanceOffers::Offered(IVxXMPPVNCClient* client)
{
    if (!client)
        return;
    // Held while the question is open.
    const ComPtr<IVxXMPPVNCClient> offer(client);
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
    viewer->AcceptClient(offer.Get());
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
