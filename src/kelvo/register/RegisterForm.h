// In-band account registration with plain fields: server, user name,
// password twice and e-mail address. The dialog checks the input, starts a
// registration of its own through the XMPP session and follows its results;
// it closes with OK once the account exists, and the caller takes the new
// JID. The registration's connection ends with the dialog. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/Form.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vx::host {

inline constexpr const char16_t* kRegisterResultEvent = EVENT_XMPP_CORE_REGISTER;

class TfrmRegister : public TVxStandAloneEventForm {
public:
    explicit TfrmRegister(QWidget* owner = nullptr);
    // Ends a registration still under way.
    ~TfrmRegister() override;

    // The input checks in order; the first fault is shown and the answer is false.
    bool CheckInput();
    // "&Register": the checks, then the registration.
    void btnRegClick();

    WideString JID() const;
    WideString Password() const;
    WideString Email() const;

    // Shows the server's registration form for the transaction, titled with
    // the dialog's caption; true when the user sent it (the data-form
    // dialog by default). Unset, a server that asks for a form cannot be
    // registered with here.
    std::function<bool(IVxXMPPTransaction* transaction, const QString& caption)> ShowDataForm;

    QLineEdit* edtServer = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtJabberID = nullptr;
    QLineEdit* edtPass = nullptr;
    QLineEdit* edtConfirm = nullptr;
    QLineEdit* edtEmail = nullptr;
    QPushButton* btnReg = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnNetwork = nullptr;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    void RegisterResult(HRESULT code, const Variant& detail);
    void DataFormAnswer(IVxXMPPTransaction* transaction);
    // Ends a registration under way (its connection) and lets the user register again.
    void EndRegistration();
    void UpdateJID();

    std::int32_t FRegisterHook = 0;
};

// The dialog over `owner`; true and the new JID when an account was made.
bool RunRegisterDialog(QWidget* owner, WideString& jid);

} // namespace vx::host
