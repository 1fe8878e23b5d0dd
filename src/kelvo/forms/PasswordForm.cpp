// Main thread only. The change waits for the server's answer (the session
// pumps the message loop meanwhile); OK is disabled until it is in.
#include "kelvo/forms/PasswordForm.h"

#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace vx::host {

namespace {

// Both limits are inclusive and count UTF-16 units, as QString::size does: 6 and 16 pass, 5 and 17
// fail, and a character outside the basic plane counts as two.
constexpr int kMinLength = 6;
constexpr int kMaxLength = 16;

QLineEdit* PasswordEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet("lineedit-password-character: 42;"); // "*"
    return edit;
}

void ShowError(const WideString& text) { ShowMessageBox(AppName, text, 1); }

} // namespace

TfrmPassword::TfrmPassword(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName("frmPassword");
    setWindowTitle("Reset password");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    edtOldPass = PasswordEdit(this, "edtOldPass");
    edtNewPass = PasswordEdit(this, "edtNewPass");
    edtConfirmPass = PasswordEdit(this, "edtConfirmPass");
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    // Enter in a field presses this button, so it runs OKClick just as a click does.
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* fields = new QFormLayout;
    fields->addRow("Old:", edtOldPass);
    fields->addRow("New:", edtNewPass);
    fields->addRow("Confirm:", edtConfirmPass);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // The dialog keeps to the layout's size hint and can't be resized by the user; the minimum
    // width set below is what widens the fields.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    edtOldPass->setMinimumWidth(200);

    connect(btnOK, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPassword::showEvent(QShowEvent* event)
{
    // Emptied on each show, so a dialog object that is shown again doesn't carry over passwords
    // from its last use.
    edtOldPass->clear();
    edtNewPass->clear();
    edtConfirmPass->clear();
    TVxStandAloneForm::showEvent(event);
}

bool TfrmPassword::ValidateNewPassword()
{
    const qsizetype length = edtNewPass->text().size();
    if (length < kMinLength || length > kMaxLength) {
        char text[128];
        // The translated text is the format string, so a translation must keep both %d, the
        // minimum first. Output past 127 bytes is cut.
        std::snprintf(text, sizeof text,
                      WideToUtf8(TranslateText(u"password must be more then %d and less then %d")).c_str(), kMinLength,
                      kMaxLength + 1);
        ShowError(Utf8ToWide(text));
        return false;
    }
    // Two empty fields are equal but never get here, as the length check has refused them.
    if (edtConfirmPass->text() != edtNewPass->text()) {
        ShowError(TranslateText(u"not same password"));
        return false;
    }
    return true;
}

void TfrmPassword::OKClick()
{
    if (!ValidateNewPassword())
        return;
    // Compared with the login's password held locally, so a mistyped old password costs no request
    // to the server.
    if (edtOldPass->text().toStdU16String() != LoginPassword()) {
        ShowError(TranslateText(u"old password is invalid"));
        return;
    }
    // Copied before the call: the fields can still be edited while messages are pumped, and the
    // password sent must be the one recorded afterwards.
    const WideString newPassword = edtNewPass->text().toStdU16String();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    btnOK->setEnabled(false);
    // Without a session the result is kNotConnected, which takes the same failure path as a
    // refusal by the server.
    const HRESULT result = session ? session->ChangePass(LoginPassword(), newPassword) : kNotConnected;
    btnOK->setEnabled(true);
    if (Failed(result)) {
        WideString text = TmodSkin::FormatOleError(result);
        if (text.empty()) {
            char code[16];
            // The cast gives %X the unsigned value it expects: 0x80004005 becomes "(80004005)",
            // ten characters and the terminator, which fit in 16.
            std::snprintf(code, sizeof code, "(%08X)", static_cast<unsigned>(result));
            text = Utf8ToWide(code);
        }
        ShowError(text);
        return;
    }
    // Reached only on success, so a failed change leaves the login's password as it was.
    LoginPasswordChanged(newPassword);
    edtNewPass->clear();
    edtConfirmPass->clear();
    ShowMessageBox(AppName, TranslateText(u"change password ok"), 0);
    accept();
}

} // namespace vx::host
