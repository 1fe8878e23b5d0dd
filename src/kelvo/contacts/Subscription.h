// The subscription request dialog: somebody who is not yet a contact asks to
// see the user's presence. The user refuses, or accepts and at the same time
// adds the asker with a name and a group (asking for the asker's presence in
// turn). The XMPP library waits inside its synchronous subscribe event for
// the answer; the dialog runs modally meanwhile, so other events keep
// arriving. At logout every dialog still open is closed, its answer false.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"

#include <cstdint>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace vx::host {

class TfrmSubscription : public TVxEventForm {
public:
    // A dialog about that JID; it joins the list of open subscription dialogs.
    TfrmSubscription(QWidget* owner, const WideString& jid);
    ~TfrmSubscription() override;

    const WideString& JID() const { return FJID; }
    // Not "Deny the subscription".
    bool IsAccepted() const;

    QLabel* lblMessage;
    QLabel* lblUser;
    QGroupBox* rgSubscription;
    QRadioButton* rbDenySubscription;
    QRadioButton* rbAuthAndAdd;
    QLineEdit* edtGroup;
    QToolButton* btnSelectGroup;
    QLineEdit* edtRosterItemName;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetJID(const WideString& jid);
    void ShowRequestText(const WideString& name);
    void btnOKClick();

    WideString FJID;
    std::int32_t FVCardFetchHook = 0;
};

// Shows the dialog for the JID modally; true only when it closed with OK
// and the request was not denied.
bool AskSubscription(const WideString& jid);
// The user's answer to a request: asks as above and sends it by the user's
// hand. While the user is hidden only Deny refuses: a dialog closed otherwise
// (Cancel, Escape, a logout) sends nothing, and the request is asked again
// once the user shows (AskPostponedSubscriptions). Visible, anything but OK
// refuses.
void AnswerSubscription(const WideString& jid);
// Asks again the requests closed while hidden, once the user shows; nothing
// while still hidden or logged out.
void AskPostponedSubscriptions();
// The requests kept for then.
const std::vector<WideString>& PostponedSubscriptions();
// Forgets them (logout: the server brings pending requests again at the next login).
void ForgetPostponedSubscriptions();
// Closes every open subscription dialog, the newest first (each answer is false).
void CloseSubscriptionDialogs();
// The open subscription dialogs, the oldest first.
const std::vector<TfrmSubscription*>& SubscriptionDialogs();

// The name a subscription request shows for a stranger: the display JID of
// its card once the card has a nickname, else nothing (asking the server for
// the card when none is known yet).
WideString GetSubscriberName(const WideString& jid);

} // namespace vx::host
