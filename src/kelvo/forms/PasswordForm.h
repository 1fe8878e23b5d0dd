// The change-password dialog: checks the new password here, the old one
// against the current login, and has the session change it on the server.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"

class QLineEdit;
class QPushButton;

namespace vx::host {

class TfrmPassword : public TVxStandAloneForm {
public:
    explicit TfrmPassword(QWidget* owner = nullptr);

    // 6..16 characters and a confirmation equal to it; otherwise an error
    // box says what is wrong and the answer is false.
    bool ValidateNewPassword();

    QLineEdit* edtOldPass;
    QLineEdit* edtNewPass;
    QLineEdit* edtConfirmPass;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    // Showing the dialog empties the fields.
    void showEvent(QShowEvent* event) override;

private:
    // Closes only after the server accepted the new password; a refusal
    // keeps the dialog and its fields.
    void OKClick();
};

} // namespace vx::host
