// Main thread only.
#include "kelvo/core/MessageBoxes.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxHeapDialog.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>

namespace vx::host {

namespace {

QMessageBox::Icon IconOf(int kind)
{
    switch (kind) {
    case 0: return QMessageBox::Information;
    case 1: return QMessageBox::Critical;
    case 2: return QMessageBox::Warning;
    default: return QMessageBox::NoIcon;
    }
}

int RunBox(const WideString& caption, const WideString& text, int kind, QMessageBox::StandardButtons buttons)
{
    // The window it stands over may be freed while it is open (a lost
    // connection closes the chat windows), and the box with it; then the
    // answer is "rejected", none of the buttons.
    THeapDialog<QMessageBox> box(IconOf(kind), QString::fromStdU16String(caption), QString(), buttons,
                                 QApplication::activeWindow());
    // The text often holds a server's or a peer's words or a file name:
    // it shows as written, never read as markup.
    ShowOutsideText(*box.get(), QString::fromStdU16String(text));
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
    return box.Exec();
}

} // namespace

void ShowMessageBox(const WideString& caption, const WideString& text, int kind)
{
    RunBox(caption, text, kind, QMessageBox::Ok);
}

void ShowMessageBoxA(const std::string& caption, const std::string& text, int kind)
{
    ShowMessageBox(AnsiToWide(caption), AnsiToWide(text), kind);
}

bool ConfirmBox(const WideString& caption, const WideString& text, int kind)
{
    return RunBox(caption, text, kind, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool AskYesNo(const WideString& caption, const WideString& text, int kind)
{
    return RunBox(caption, text, kind, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CloseModalDialog()
{
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
}

void FlashFormWindow(QWidget* window)
{
    if (window)
        QApplication::alert(window, 0);
}

} // namespace vx::host
