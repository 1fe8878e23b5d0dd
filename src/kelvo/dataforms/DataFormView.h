// The data-form dialog: shows a data form, or runs a data-form transaction
// (wait for the form, let the user fill it, commit it, wait for the answer).
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/dataforms/DataForm.h"

#include <QTimer>

class QPushButton;

namespace vx::host {

class TfrmDataFormView : public TVxForm {
public:
    explicit TfrmDataFormView(QWidget* owner = nullptr);

    void SetDataForm(IVxXMPPDataForm* form);
    // Keeps the transaction (unless it is the one kept) and waits for its form.
    void SetTransaction(IVxXMPPTransaction* transaction);
    IVxXMPPTransaction* Transaction() const { return FTransaction.Get(); }
    // One look at the transaction (the timer's step; tests call it at once).
    void CheckTransaction();

    QGroupBox* grpDataForm;
    TfrmDataForm* frmDataForm;
    QLabel* lblWaiting;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QTimer timCheck;

private:
    void OKClick();
    void ShowForm(IVxXMPPDataForm* form);

    ComPtr<IVxXMPPTransaction> FTransaction;
};

// A modal dialog showing the form; returns when it was closed.
void ShowDataFormView(const WideString& caption, IVxXMPPDataForm* form);
// A modal dialog running the transaction; QDialog::Accepted when it ended
// with a result, QDialog::Rejected when cancelled or failed.
int ShowTransactionView(const WideString& caption, IVxXMPPTransaction* transaction);
// A registration's data form run modally: true when it ended with OK, and
// then `userName` is the form's "username" value (empty without one).
bool RunRegisterDataForm(const WideString& caption, IVxXMPPTransaction* transaction, WideString& userName);

} // namespace vx::host
