// Offers of peers who want to be assisted: the user is asked "%s want to be
// controled by you?" (the peer's full address, as plain text); yes opens a
// viewer on the offer, no denies it. One question at a time: offers that come
// while one is open wait their turn, in order. A stranger's offer, while the
// user hides strangers' messages, is dropped unanswered. One listener for the
// program's run. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/com/EventController.h"

#include <cstddef>
#include <deque>
#include <functional>

namespace vx::host {

class TVxAssistanceOffers : public TVxEventListen {
public:
    // Hooks "/event/xmpp/remoteassistance/client".
    TVxAssistanceOffers();

    // Puts the question to the user: true for yes (a box of OK and Cancel by default).
    std::function<bool(const WideString& question)> Ask;
    // Whether the login the offers came to goes on (by default the session's
    // connection): waiting offers of an ended login are asked about no more.
    std::function<bool()> LoggedIn;

    // The question of an offer by that JID.
    static WideString OfferQuestion(const WideString& jid);
    // Asks about the offer, then opens a viewer on it or denies it; while a
    // question is open, the offer waits for its turn.
    void Offered(IVxXMPPVNCClient* client);
    // Offers waiting for their question.
    std::size_t Waiting() const { return FWaiting.size(); }

protected:
    bool OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result) override;

private:
    void Answer(IVxXMPPVNCClient* offer);

    std::int32_t FOfferHook = 0;
    bool FAsking = false;
    std::deque<ComPtr<IVxXMPPVNCClient>> FWaiting;
};

} // namespace vx::host
