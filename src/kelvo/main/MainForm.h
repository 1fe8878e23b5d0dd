// The program's main window: owner of the long-lived objects of a run (the
// XMPP session found among the plugins, the plugin manager, the main-frame
// service, the message pool and the chat-window router) and of the login
// cycle on top of them: automatic login at start, a plugin's login handler or
// the login frame, the objects of a login made after it and freed after every
// disconnect, relogin after a dropped connection, logout and exit.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/main/MainWindowSeams.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace vx::history {
class TVxDataBaseMessageLogCenter;
}

namespace vx::host {

class TVxBaseRosterTree;
class TVxLastContactsTree;
class TVxLastContracts;
class TVxPluginManager;

inline constexpr const char16_t* kAskToExitEvent = u"/event/main/asktoexit";
inline constexpr const char16_t* kShutdownEvent = u"/event/main/shutdown";
inline constexpr const char16_t* kHotKeyEvent = u"/event/main/hotkey";
inline constexpr const char16_t* kQueryJIDEvent = u"/event/main/quer/jid";

class TfrmMain : public TVxStandAloneEventForm {
public:
    // Builds the window and every service; raises "can't find xmpp moudle!
    // stop run" when no plugin brought an XMPP session.
    explicit TfrmMain(QWidget* owner = nullptr);
    ~TfrmMain() override;

    // The session of the run; empty before construction found it.
    ComPtr<IVxXMPPSession> XMPPSession;

    // Looks the session up among the registered services; true when found.
    bool FindXMPPSession();
    // The display name a hook of "/event/main/quer/jid" gives, else the JID.
    WideString QueryJIDName(const WideString& jid);

    // Starts a connection with that account (nothing unless disconnected).
    void Login(const WideString& loginName, const WideString& resource, const WideString& password);
    // The login frame in place of the pages, or the pages back.
    void ShowLoginFrame(bool show);
    // The waiting frame with that text, or the pages back.
    void ShowWaiting(bool show, const WideString& text = {});
    // The waiting frame's cancel: stops a login or the relogin series.
    void CancelLogin();
    // Before a login of a command: lets a plugin's login window go.
    void CancelLoginUI();
    // Whether exit (true) or logout (false) may go on: chat windows closed,
    // no hook still busy or the user confirms.
    bool AskToExit(bool forExit);
    void ExitProgram();

    // The menu actions of the login cycle.
    void AcLogin();
    void AcLogout();
    void AcExit();

    // What the pieces and tests look at.
    int ReloginCounter() const { return FReloginCounter; }
    bool LoggedIn() const { return FLoggedIn; }
    bool UserLogout() const { return FUserLogout; }
    bool ExitRequested() const { return FExitRequested; }
    bool UriReplayDone() const { return FUriReplayDone; }
    void SetUriReplayDone(bool value) { FUriReplayDone = value; }
    const TVxXMPPProfile& LoginProfile() const { return FLoginProfile; }
    TVxPluginManager* PluginManager() const { return FPluginManager.get(); }
    TVxLoginFrameSeam* LoginFrame() const { return FLoginFrame.get(); }
    TVxWaitingFrameSeam* WaitingFrame() const { return FWaitingFrame.get(); }
    TVxMessagePoolSeam* MessagePool() const { return FMessagePool.get(); }
    TVxMsgConcentratorSeam* MsgConcentrator() const { return FMsgConcentrator.get(); }
    TVxMainFrameSeam* MainFrameService() const { return FMainFrameService.get(); }
    // The message store of the login; none while logged out.
    history::TVxDataBaseMessageLogCenter* MessageLogCenter() const { return FMessageLogCenter.Get(); }
    // Which of the three faces shows: the login frame, the waiting frame or the pages.
    QWidget* CurrentFace() const;
    QWidget* Pages() const;
    QLabel* NickNameLabel() const { return lblNickName; }
    // The roster tree on the contacts page (owned by the page).
    TVxBaseRosterTree* RosterTree = nullptr;
    // The recent contacts on their page (owned by the page).
    TVxLastContactsTree* LastContactsTree = nullptr;

    // Cleared when the program was started with arguments: no automatic login then.
    bool AutoLoginAllowed = true;
    // The remembered password of a saved login (the login frame's by default).
    std::function<WideString(const WideString& loginName)> SavedPassword = [](const WideString& loginName) {
        return GetSavedPassword(loginName);
    };

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape does not close the main window.
    void reject() override {}

private:
    void BuildUserInterface();
    void BuildServices();
    void RegisterEvents();
    void TearDown();

    void timInitTimer();
    void timLoginTimer();
    void timReloginTimer();
    void timUriCommandTimer();

    void ConnectResult();
    void Disconnected(std::int32_t error);
    void AfterLogin();
    void AfterDisconnect();
    void StartRelogin();
    void ConfigAfterChange(const WideString& key, const Variant& value);
    void EnsureBlockList();
    void OpenMessageStore();
    void CloseMessageStore();

    TVxXMPPSessionState SessionState();
    WideString DisplayJIDOfOwnCard();

    // Components.
    QVBoxLayout* FLayout = nullptr;
    QFrame* pnlStatus = nullptr;
    QLabel* lblNickName = nullptr;
    QLabel* lblStatus = nullptr;
    QStackedWidget* FFaces = nullptr;
    QTabWidget* pgcMain = nullptr;
    QWidget* tbsMessage = nullptr;
    QStackedWidget* pgcRoster = nullptr;
    QTimer timInit;
    QTimer timMsgCheck;
    QTimer timRelogin;
    QTimer timLogin;
    QTimer timUriCommand;

    std::unique_ptr<TVxLoginFrameSeam> FLoginFrame;
    std::unique_ptr<TVxWaitingFrameSeam> FWaitingFrame;
    std::unique_ptr<TVxMainFrameSeam> FMainFrameService;
    std::unique_ptr<TVxPluginManager> FPluginManager;
    std::unique_ptr<TVxMessagePoolSeam> FMessagePool;
    std::unique_ptr<TVxMsgConcentratorSeam> FMsgConcentrator;
    ComPtr<history::TVxDataBaseMessageLogCenter> FMessageLogCenter;
    // The recent-contacts list of the current login.
    std::unique_ptr<TVxLastContracts> FRecentContacts;

    TVxXMPPProfile FLoginProfile;
    int FReloginCounter = 0;
    bool FUserLogout = false;
    bool FExitRequested = false;
    bool FUriReplayDone = false;
    bool FLoggedIn = false;
    bool FLoginActionEnabled = true;

    std::int32_t FAskToExitEvent = 0;
    std::int32_t FShutdownEvent = 0;
    std::int32_t FHotKeyEvent = 0;
    std::int32_t FQueryJIDEvent = 0;
    std::int32_t FConnectResultHook = 0;
    std::int32_t FDisconnectHook = 0;
    std::int32_t FVCardUpdateHook = 0;
    std::int32_t FVCardFetchHook = 0;
    std::int32_t FPresenceChangeHook = 0;
    std::int32_t FConfigAfterChangeHook = 0;
    std::int32_t FMessagePoolChangeHook = 0;
    std::int32_t FRosterItemErrorHook = 0;
    std::int32_t FPrivacyCompleteHook = 0;
};

// The one main window; none before it is made or after it went.
TfrmMain* frmMain();

// Ends the program's message loop (the main block then ends the program).
void TerminateApplication();

// The display name of a JID through the main window's "/event/main/quer/jid".
WideString QueryJIDName(const WideString& jid);

} // namespace vx::host
