/*
 * Ties the transfer code to the running program: ProgramTransferHost fills a table of callbacks
 * over the session, message pool, boxes, save dialog and desktop. The callbacks capture nothing
 * and look up session, pool and skin when called, so one table stays usable across logins.
 * RunGuarded takes such a table to report a failed action. The save dialog is normally the skin's
 * shared one, so RunSaveDialog has to undo its changes after use.
 */
#include "kelvo/transfer/TransferHost.h"
#include "kelvo/transfer/TransferUi.h"

#include "VxCommon/VxDebug.h"

#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/skin/ModSkin.h"

#include <QFileDialog>

#include <chrono>

namespace vx::transfer {

namespace {

std::optional<std::string> RunSaveDialog(const std::string& name, const std::string& filter, bool overwritePrompt)
{
    // Without a skin the local dialog stands in. With one, every caller gets the same object, so
    // its filters and options are copied before anything is changed.
    host::TmodSkin* skin = host::modSkin();
    QFileDialog own;
    QFileDialog& dialog = skin ? skin->dlgSave() : own;
    const QStringList filters = dialog.nameFilters();
    const QFileDialog::Options options = dialog.options();
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt's option is the negative one: overwritePrompt true clears it and the dialog asks, false
    // sets it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !overwritePrompt);
    dialog.setNameFilter(QString::fromStdString(filter));
    dialog.selectFile(QString::fromStdString(name));
    std::optional<std::string> chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen = dialog.selectedFiles().front().toStdString();
    // The shared dialog goes back as it was.
    dialog.setOptions(options);
    dialog.setNameFilters(filters);
    // Clears the offered name, so that the next user of the shared dialog does not start with this
    // one.
    dialog.selectFile({});
    return chosen;
}

} // namespace

void RunGuarded(const TVxTransferHost& program, const char* where, const std::function<void()>& action)
{
    // Logged before the box is tried, so the failure is recorded also when the host has no
    // ShowError.
    try {
        action();
    } catch (const std::exception& e) {
        DebugMsg(std::string(where) + ": " + e.what());
        if (program.ShowError)
            program.ShowError(host::AppName, Utf8ToWide(e.what()));
    }
}

TVxTransferHost ProgramTransferHost()
{
    TVxTransferHost host;
    host.OwnFullJID = [] { return host::GetOwnFullJID(); };
    // Null stands for each failure here, whether not connected, no chat object or no message made.
    // Callers have to test for it; the transfer history then drops its notice.
    host.NewMessage = []() -> ComPtr<IVxXMPPMessage> {
        const ComPtr<IVxXMPPSession> session = host::GetXMPPSession();
        if (!host::IsXMPPConnected(session.Get()))
            return nullptr;
        ComPtr<IVxXMPPChat> chat;
        if (Failed(session->Get_Chat(chat.ReleaseAndGetAddressOf())) || !chat)
            return nullptr;
        ComPtr<IVxXMPPMessage> message;
        if (Failed(chat->NewMessage(message.ReleaseAndGetAddressOf())))
            return nullptr;
        return message;
    };
    host.ProcessMessage = [](IVxXMPPMessage* message, bool outgoing) {
        if (host::TVxMessagePool* pool = host::MessagePool())
            pool->ProcessMessage(message, outgoing);
    };
    host.Confirm = [](const WideString& text) { return host::ConfirmBox(host::AppName, text, 0); };
    host.ShowError = [](const WideString& caption, const WideString& text) { host::ShowMessageBox(caption, text, 1); };
    host.AskSaveFile = RunSaveDialog;
    host.OpenFile = [](const std::string& path) { host::OpenFileOrFolder(path); };
    host.LocateFile = [](const std::string& path) { host::ShowInExplorer(path); };
    // A steady clock has no fixed starting date: only the difference of two readings means
    // anything, and a change of the system time does not disturb it.
    host.Clock = [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    };
    return host;
}

} // namespace vx::transfer
