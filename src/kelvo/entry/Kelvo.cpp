// The program kelvo: the Qt application, the message loop over Qt's loop (made
// before any plugin loads, so the library takes it), the folders, the crash
// reporter, the skin module with the configuration, the main window, and the
// loop until the main window, or a quit signal through it, ends it.
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxNSHandler.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chatframes/ChatFrames.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/core/StartCheck.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/crash/ReportingApplication.h"
#include "kelvo/facesloader/NamespaceLoader.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/instance/SingleInstance.h"
#include "kelvo/historychatview/HistoryChatView.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/main/MainWindowSeams.h"
#include "kelvo/qtmessages/QtMessages.h"
#include "kelvo/main/QuitSignals.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/filepage/FilePage.h"
#include "kelvo/audiopage/AudioPage.h"
#include "kelvo/videopage/VideoPage.h"
#include "kelvo/assistance/AssistanceOffers.h"
#include "kelvo/assistance/ClipboardService.h"
#include "kelvo/assistancepage/AssistancePage.h"
#include "Components/VxComponent/VxHotKey.h"
#include "kelvo/uri/UriCommands.h"
#include "platform/loop/MessageLoop.h"

#include <QtGlobal>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the single-instance guard may do with the main window.
vx::host::TInstanceMainWindow InstanceWindow(vx::host::TfrmMain& form)
{
    vx::host::TInstanceMainWindow window;
    window.Handle = form.winId();
    // A command handed over is replayed after the next login; the window comes up without the focus.
    window.CommandTaken = [&form] {
        form.SetUriReplayDone(false);
        form.raise();
    };
    window.Activate = [&form] {
        if (form.isMinimized())
            form.showNormal();
        form.raise();
        form.activateWindow();
    };
    window.WindowProc = vx::host::UriCopyDataProc;
    window.HoldsAccount = [&form](const std::string& account) {
        return form.HoldsAccount(vx::Utf8ToWide(account));
    };
    return window;
}

// Qt's and the web engine's notes (its graphics set-up, a sandbox turned off)
// are nothing a user can act on: they go to the debug log only. Warnings and
// worse also go where Qt sends them (the terminal), but for the few known to
// be nothing to act on either (QtMessages.h). Any thread.
QtMessageHandler gQtMessageDefault = nullptr;

void RouteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const bool note = type == QtDebugMsg || type == QtInfoMsg;
    vx::DebugMsg("Qt: " + text.toStdString(), note ? vx::kDebugNormal : vx::kDebugError);
    if (vx::host::QtMessageForTerminal(type, text) && gQtMessageDefault)
        gQtMessageDefault(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vx;
    using namespace vx::host;

    // The install is judged before anything of it is read (by Qt, the
    // linker's later loads, the preferences or the program): a file others
    // could change ends the start, named with its reason, in a box.
    if (const std::string refused = RefusedAtStart(); !refused.empty())
        return ShowRefusalAtStart(argc, argv, refused);
    // The single-instance hand-over runs here, before anything else exists.
    TSingleInstanceGuard instance(std::vector<std::string>(argv, argv + argc));
    if (instance.HandOverCommandLine())
        return 0;
    DebugOption(15, 7);
    gQtMessageDefault = qInstallMessageHandler(RouteQtMessage);
    // The chat views' engine and its xmpp: scheme exist before the application.
    PrepareChatViewEngine();
    TVxApplication application(argc, argv);
    TQtLoopBackend backend;
    MessageLoop loop(backend);
    InitFolders();
    ExceptionHandler().Install();
    // The chat views load the theme pages, and name senders as the roster does.
    if (!ThemesPath.empty())
        AddChatViewRoot(QString::fromStdString(ThemesPath));
    TVxHtmlEditor::SetHost({[](const WideString& jid) { return GetJIDName(jid); }, [] { return GetOwnJID(); }});
    // A file address from a link or a server opens only what cannot run.
    OpenFileLinksAsFiles();
    // A link that finds no browser says so, with its address.
    TellOfMissingBrowser();
    // Every address for the desktop goes to the judged xdg-open of the
    // system's folders, never to one found on PATH.
    InstallDesktopOpener();

    int result = 0;
    {
        TmodSkin skin;
        // Caught until the main window has gone, so a signal in its teardown cannot cut it short.
        std::optional<TQuitSignals> quitSignals;
        std::unique_ptr<TfrmMain> form;
        // SIGTERM, SIGINT and SIGHUP quit as "Exit" does, without the
        // questions no one is there to answer; a further one while that
        // waits for the logout ends the loop at once. Once the loop has
        // ended they change nothing. They are caught before the main window
        // is made, so that one arriving while it is made is not the default
        // end: one read before the window exists (a box shown while it is
        // made) is kept and sent again once it does.
        int signalBeforeWindow = 0;
        try {
            quitSignals.emplace([&loop, &form, &signalBeforeWindow, signalled = false](int signal) mutable {
                if (loop.Terminated())
                    return;
                if (!form) {
                    signalBeforeWindow = signal;
                    return;
                }
                if (std::exchange(signalled, true))
                    return TerminateApplication();
                try {
                    form->ExitProgram();
                } catch (...) {
                    TerminateApplication();
                    throw;
                }
            });
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "quit signals not caught: %s", e.what());
        }
        try {
            form = std::make_unique<TfrmMain>();
        } catch (const std::exception& e) {
            // No window to quit through: a signal ends the program at once again.
            quitSignals.reset();
            std::fprintf(stderr, "%s\n", e.what());
            ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
            result = 1;
        }
        if (form) {
            InstallNamespaceLoader();
            RegisterXmppNamespaceHandler();
            history::InstallHistoryChatView();
            transfer::InstallFilePage();
            TVxChatFormHost chatHost;
            chatHost.MessageStore = [main = form.get()]() -> history::TVxMessageLogCenter* {
                return main->MessageLogCenter();
            };
            InstallChatFrames(std::move(chatHost));
            audio::InstallAudioPage();
            video::InstallVideoPages();
            assistance::InstallAssistancePage([main = form.get()] {
                const TVxHotKey* key = main->AssistanceHotKey;
                return key && key->Enabled() && key->Registered();
            });
            TVxAssistanceOffers assistanceOffers;
            TVxClipboardRegistration clipboard; // shared desktops pass its text
            SetXmppCommandHandler([](const WideString& uri) { return ExecuteURICommand(uri); });
            form->AutoLoginAllowed = instance.AutoLoginAllowed();
            form->AccountHeldElsewhere = [&instance](const WideString& jid) {
                return instance.AccountHeldElsewhere(WideToUtf8(jid));
            };
            form->AccountReleased = [&instance] { instance.ReleaseAccounts(); };
            form->show();
            // The instances meet elsewhere than usual (or cannot meet): the user hears why.
            if (!instance.Notice().empty())
                ShowSysPopup(3, AppName, Utf8ToWide(instance.Notice()), 30000);
            instance.SetCommandLineProcessor([](const std::string& line) { return ExecuteCommandLine(line); });
            instance.SetMainWindow(InstanceWindow(*form));
            if (signalBeforeWindow != 0)
                ::raise(signalBeforeWindow);
            loop.Run();
            // The program is ending: no notice window is made from here on
            // (nothing of Qt may outlive the application); what the teardown
            // has to say (a store that cannot be saved) goes to the log and
            // the error output.
            EndPopupWindows();
            FlushRetired();
            instance.SetMainWindow({});
            SetXmppCommandHandler(nullptr);
            UninstallChatFrames();
            UnregisterXmppNamespaceHandler();
        }
        form.reset();
        // What the main window's teardown retired goes while the skin is still there.
        FlushRetired();
    }
    // The reporter stays: a fault in what is freed after this (main's own
    // locals, static destructors, the plugin's wait for its workers) leaves
    // its report too.
    return result;
}
