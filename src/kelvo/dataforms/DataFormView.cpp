// Main thread only. The transaction is looked at once a second; its answer
// arrives through the library meanwhile.
#include "kelvo/dataforms/DataFormView.h"

#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/language/Language.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vx::host {

TfrmDataFormView::TfrmDataFormView(QWidget* owner) : TVxForm(owner)
{
    // Shared by both uses of the dialog: a plain form shown through SetDataForm, and a
    // transaction. The timer is only set up here and started by SetTransaction, so a plain form is
    // shown without polling and with OK usable at once.
    setObjectName("frmDataFormView");
    setWindowTitle("Room options");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(419, 395);
    resize(419, 395);
    grpDataForm = new QGroupBox("Dataform", this);
    grpDataForm->setObjectName("grpDataForm");
    frmDataForm = new TfrmDataForm(grpDataForm);
    (new QVBoxLayout(grpDataForm))->addWidget(frmDataForm);
    lblWaiting = new QLabel(this);
    lblWaiting->setObjectName("lblWaiting");
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblWaiting);
    bottom->addStretch();
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grpDataForm, 1);
    layout->addLayout(bottom);
    timCheck.setInterval(1000);
    connect(&timCheck, &QTimer::timeout, this, [this] { CheckTransaction(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Serves the form handed in from outside as well as each one CheckTransaction fetches. With a null
// form the title stays empty and the box loses its caption.
void TfrmDataFormView::ShowForm(IVxXMPPDataForm* form)
{
    frmDataForm->SetDataForm(form);
    WideString title;
    if (form)
        OleCheck(form->Get_Title(&title));
    grpDataForm->setTitle(Q(title));
}

void TfrmDataFormView::SetDataForm(IVxXMPPDataForm* form) { ShowForm(form); }

// Passing the transaction already kept still restarts the timer and disables OK. The first look
// comes a second later, and OK stays disabled until CheckTransaction finds the transaction
// complete.
void TfrmDataFormView::SetTransaction(IVxXMPPTransaction* transaction)
{
    if (transaction != FTransaction.Get())
        FTransaction = transaction;
    timCheck.start();
    btnOK->setEnabled(false);
}

void TfrmDataFormView::CheckTransaction()
{
    if (!FTransaction)
        return;
    TVxXMPPTransactionState state = XMPPrsWaiting;
    OleCheck(FTransaction->Get_State(&state));
    switch (state) {
    case XMPPrsWaiting:
        lblWaiting->setText(QString::fromStdU16String(TranslateText(u"please waiting ...")));
        break;
    case XMPPrsFaild:
        btnOK->setEnabled(false);
        // Stopped before the message box opens: if the box runs an event loop, a further tick
        // would come in and open a second one.
        timCheck.stop();
        ShowMessageBox(AppName, TranslateText(u"faild"), 1);
        reject();
        break;
    case XMPPrsComplete: {
        btnOK->setEnabled(true);
        timCheck.stop();
        lblWaiting->clear();
        ComPtr<IVxXMPPDataForm> form;
        OleCheck(FTransaction->Get_DataForm(form.ReleaseAndGetAddressOf()));
        if (!form)
            break;
        // A form to be filled in keeps the dialog open, other types end it as accepted. An
        // exchange with two forms runs: form, OK, wait, second form, OK, wait, result, closed.
        TVxXMPPDataFormType type = XMPPdftForm;
        OleCheck(form->Get_FormType(&type));
        if (type != XMPPdftForm)
            accept(); // a result: the exchange is over
        else
            ShowForm(form.Get());
        break;
    }
    }
}

// Without a transaction OK just closes the dialog. With one it leaves the dialog open, and
// CheckTransaction ends it when the answer is there.
void TfrmDataFormView::OKClick()
{
    if (!FTransaction) {
        accept();
        return;
    }
    // The entries must be in the form's fields before Commit, which is handed no values itself.
    frmDataForm->StoreValues();
    OleCheck(FTransaction->Commit());
    // Keeps a second press from committing again while the answer is awaited.
    btnOK->setEnabled(false);
    timCheck.start();
}

void ShowDataFormView(const WideString& caption, IVxXMPPDataForm* form)
{
    // On the heap: the window it stands over may be retired while it runs.
    THeapDialog<TfrmDataFormView> view(QApplication::activeWindow());
    view->SetDataForm(form);
    view->setWindowTitle(Q(caption));
    view.Exec();
}

int ShowTransactionView(const WideString& caption, IVxXMPPTransaction* transaction)
{
    THeapDialog<TfrmDataFormView> view(QApplication::activeWindow());
    view->SetTransaction(transaction);
    view->setWindowTitle(Q(caption));
    return view.Exec();
}

// The transaction must not be null: it is used directly once the dialog is accepted. The form is
// asked for again at that point, after the exchange has ended.
bool RunRegisterDataForm(const WideString& caption, IVxXMPPTransaction* transaction, WideString& userName)
{
    userName.clear();
    if (ShowTransactionView(caption, transaction) != QDialog::Accepted)
        return false;
    ComPtr<IVxXMPPDataForm> form;
    OleCheck(transaction->Get_DataForm(form.ReleaseAndGetAddressOf()));
    ComPtr<IVxXMPPDataFormField> field;
    // No form, or no such field, is not a failure: userName stays empty from the clear above and
    // the result is still true.
    if (form)
        OleCheck(form->FieldByVar(u"username", field.ReleaseAndGetAddressOf()));
    if (field) {
        ComPtr<IVxWideStringList> values;
        OleCheck(field->Get_Value(values.ReleaseAndGetAddressOf()));
        OleCheck(values->Get_Default(&userName));
    }
    return true;
}

} // namespace vx::host
