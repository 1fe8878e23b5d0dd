// Main thread only. The entered text (a room password among others) is
// never logged.
#include "kelvo/forms/InputBox.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vx::host {

TfrmInputBox::TfrmInputBox(QWidget* owner) : TVxForm(owner)
{
    setObjectName("frmInputBox");
    setWindowTitle("Input box");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(375, 120);
    lblTitle = new QLabel("Please, input the new subject", this);
    lblTitle->setObjectName("lblTitle");
    memBody = new QPlainTextEdit(this);
    memBody->setObjectName("memBody");
    // The memo would take Enter as a new line by itself; the filter gets the key first and can
    // turn it into a click on OK.
    memBody->installEventFilter(this);
    edpassword = new QLineEdit(this);
    edpassword->setObjectName("edpassword");
    edpassword->hide();
    tlbhint = new QLabel("if you input enter key,please click Ctrl+Enter", this);
    tlbhint->setObjectName("tlbhint");
    chkCheck = new QCheckBox(this);
    chkCheck->setObjectName("chkCheck");
    chkCheck->hide();
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkCheck);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(memBody, 1);
    layout->addWidget(edpassword);
    layout->addWidget(tlbhint);
    layout->addStretch(0);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Call this before SetText, which picks its control by FMode, and before the box is shown, since
// Qt hides a visible window whose flags change. A mode outside the three leaves controls and size
// as they are, yet Text and SetText then use the edit.
void TfrmInputBox::SetMode(int mode, int maxLength)
{
    FMode = mode;
    switch (mode) {
    case ibmMultiLine:
        memBody->show();
        edpassword->hide();
        tlbhint->show();
        setWindowFlag(Qt::WindowMaximizeButtonHint, true);
        setMinimumHeight(180);
        resize(375, 180);
        break;
    case ibmPassword:
    case ibmSingleLine:
        memBody->hide();
        edpassword->show();
        edpassword->setEchoMode(mode == ibmPassword ? QLineEdit::Password : QLineEdit::Normal);
        if (mode == ibmPassword)
            edpassword->setStyleSheet("lineedit-password-character: 42;"); // "*"
        tlbhint->hide();
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        // Zero or a negative length gives 32767, QLineEdit's own default. The edit cuts a longer
        // text to its limit, so with maxLength 10 a preset of 12 characters loses its last two.
        edpassword->setMaxLength(maxLength > 0 ? maxLength : 32767);
        // The minimum drops before the resize: a box that was in the memo mode has a minimum of
        // 180, which would hold the height there instead of letting it reach 120.
        setMinimumHeight(120);
        resize(375, 120);
        break;
    default:
        break;
    }
}

WideString TfrmInputBox::Text() const
{
    const QString text = FMode == ibmMultiLine ? memBody->toPlainText() : edpassword->text();
    return text.toStdU16String();
}

void TfrmInputBox::SetText(const WideString& text)
{
    if (FMode == ibmMultiLine) {
        memBody->setPlainText(Q(text));
        // With the whole text selected, the first key typed replaces it.
        memBody->selectAll();
    } else {
        edpassword->setText(Q(text));
        edpassword->selectAll();
    }
}

// The focus is given on every showing, to the one control the mode leaves visible; a hidden one
// could not take the keys.
void TfrmInputBox::showEvent(QShowEvent* event)
{
    TVxForm::showEvent(event);
    if (FMode == ibmMultiLine)
        memBody->setFocus();
    else
        edpassword->setFocus();
}

bool TfrmInputBox::eventFilter(QObject* watched, QEvent* event)
{
    // In the memo Enter confirms and Ctrl+Enter starts a new line (the edit
    // confirms through the default button).
    if (watched == memBody && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Key_Return is the main key and Key_Enter the keypad's. Only Ctrl is tested, so
        // Shift+Enter confirms too.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ControlModifier)
                memBody->insertPlainText("\n");
            else
                btnOK->click();
            // Returning true keeps the key from the memo, which would otherwise handle it as well.
            return true;
        }
    }
    return TVxForm::eventFilter(watched, event);
}

int ShowInputBox(const WideString& caption, const WideString& prompt, const WideString& initialText,
                 int maxLength, int mode, const WideString& checkCaption, bool& checked, WideString& text)
{
    // On the heap: the window it stands over may be freed while it is open
    // (a lost connection closes the room windows), and the box with it; then
    // the answer is "rejected" and nothing is written.
    THeapDialog<TfrmInputBox> box(QApplication::activeWindow());
    box->chkCheck->setVisible(!checkCaption.empty());
    box->chkCheck->setText(Q(checkCaption));
    // Set even when the check box is hidden, so that without a caption OK hands `checked` back
    // with the value it came in with.
    box->chkCheck->setChecked(checked);
    // The mode comes before the text, so that SetText fills the visible control and the length
    // limit already holds.
    box->SetMode(mode, maxLength);
    SetOutsideWindowTitle(*box.get(), Q(caption));
    ShowOutsideText(*box->lblTitle, prompt);
    box->SetText(initialText);
    const int result = box.Exec();
    // Both outputs are written only on OK; after any other result the caller's `text` and
    // `checked` keep their values.
    if (result == QDialog::Accepted) {
        text = box->Text();
        checked = box->chkCheck->isChecked();
    }
    return result;
}

} // namespace vx::host
