// Offers of peers who want to be assisted: the user is asked "%s want to be
// controled by you?" (the peer's name part); yes opens a viewer on the offer,
// no denies it. One listener for the program's run. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/com/EventController.h"

#include <functional>

namespace vx::host {

class TVxAssistanceOffers : public TVxEventListen {
public:
    // Hooks "/event/xmpp/remoteassistance/client".
    TVxAssistanceOffers();

    // Puts the question to the user: true for yes (a box of OK and Cancel by default).
    std::function<bool(const WideString& question)> Ask;

    // The question of an offer by that JID.
    static WideString OfferQuestion(const WideString& jid);
    // Asks about the offer, then opens a viewer on it or denies it.
    void Offered(IVxXMPPVNCClient* client);

protected:
    bool OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result) override;

private:
    std::int32_t FOfferHook = 0;
};

} // namespace vx::host
