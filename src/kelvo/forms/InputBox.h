// "Input box": a modal prompt for one line, a password or several lines,
// with an optional check box. Main thread only.
#pragma once

#include "kelvo/base/Form.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vx::host {

// Modes of the box: several lines, a password shown as "*", one plain line.
enum TInputBoxMode { ibmMultiLine = 0, ibmPassword = 1, ibmSingleLine = 2 };

class TfrmInputBox : public TVxForm {
public:
    explicit TfrmInputBox(QWidget* owner = nullptr);

    // Shows the memo (0) or the edit (1 with "*", 2 plain) and sizes the box;
    // the edit takes at most maxLength characters (none: no limit).
    void SetMode(int mode, int maxLength = 0);
    int Mode() const { return FMode; }
    // The text of the control the mode shows, and setting it selected whole.
    WideString Text() const;
    void SetText(const WideString& text);

    QLabel* lblTitle;
    QPlainTextEdit* memBody;
    QLineEdit* edpassword;
    QLabel* tlbhint;
    QCheckBox* chkCheck;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int FMode = -1;
};

// Asks for a text. The check box shows only with a caption; `checked` gives
// its state in and, on OK, takes it back, as `text` takes the entered text.
// Returns the dialog's result (QDialog::Accepted on OK).
int ShowInputBox(const WideString& caption, const WideString& prompt, const WideString& initialText,
                 int maxLength, int mode, const WideString& checkCaption, bool& checked, WideString& text);

} // namespace vx::host
