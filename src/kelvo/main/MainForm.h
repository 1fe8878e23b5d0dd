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

#include <QIcon>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace vx {
class TVxButtonEdit;
class TVxPageControl;
class TVxTabSheet;
class TVxPictureImage;
class TVxHotKey;
}

namespace vx::history {
class TVxDataBaseMessageLogCenter;
}

namespace vx::host {

class TVxBaseRosterTree;
class TVxLastContactsTree;
class TVxConferenceTree;
class TVxLastContracts;
class TMessageFilterController;
class TVxPluginManager;
class TVxSwitchState;
class TVxVoice;
class TVxWebSignOn;
class TVxWorkgroupEvent;

inline constexpr const char16_t* kAskToExitEvent = u"/event/main/asktoexit";
inline constexpr const char16_t* kShutdownEvent = u"/event/main/shutdown";
inline constexpr const char16_t* kHotKeyEvent = u"/event/main/hotkey";
inline constexpr const char16_t* kQueryJIDEvent = u"/event/main/quer/jid";

// Starts the updater beside the program (UpdaterFile), at the start and from
// "Update": only one nobody but the user or the system can change; a refused
// one is logged, and named in a box when the user asked for it.
bool StartUpdater(const QStringList& arguments, bool tellUser);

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
    // Repaints the roster and room trees (their unread marks).
    void RepaintTrees();
    // The display name a hook of "/event/main/quer/jid" gives, else the JID.
    WideString QueryJIDName(const WideString& jid);

    // Starts a connection with that account (nothing unless disconnected).
    // Only a login the login frame started saves the frame's settings once
    // connected: any other may be another account than the frame shows.
    void Login(const WideString& loginName, const WideString& resource, const WideString& password,
               bool fromFrame = false);
    // Whether no other instance holds the account; when one does, it comes to
    // the front, this window shows the login frame with a notice and tries no
    // relogin.
    bool AccountFree(const WideString& loginName);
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
    // A login is due to start (the login timer runs).
    bool LoginPending() const { return timLogin.isActive(); }
    bool UriReplayDone() const { return FUriReplayDone; }
    void SetUriReplayDone(bool value) { FUriReplayDone = value; }
    const TVxXMPPProfile& LoginProfile() const { return FLoginProfile; }
    TVxPluginManager* PluginManager() const { return FPluginManager.get(); }
    TVxLoginFrameSeam* LoginFrame() const { return FLoginFrame.get(); }
    TVxWaitingFrameSeam* WaitingFrame() const { return FWaitingFrame.get(); }
    TVxMessagePoolSeam* MessagePool() const { return FMessagePool.get(); }
    // The window's own filter in the pool: it repaints the trees' unread marks.
    IVxMessageFilter* MessageFilter() const;
    TVxMsgConcentratorSeam* MsgConcentrator() const { return FMsgConcentrator.get(); }
    TVxMainFrameSeam* MainFrameService() const { return FMainFrameService.get(); }
    // The message store of the login; none while logged out.
    history::TVxDataBaseMessageLogCenter* MessageLogCenter() const { return FMessageLogCenter.Get(); }
    // Which of the three faces shows: the login frame, the waiting frame or the pages.
    QWidget* CurrentFace() const;
    QWidget* Pages() const;
    // The parts the main window files with the UI service for plugins: the
    // main page control, the main tool bar and the contact area's page control.
    TVxPageControl* MainPageControl() const { return pgcMain; }
    QToolBar* MainToolBar() const { return tlbMain; }
    TVxPageControl* RosterPageControl() const { return pgcRoster; }
    QLabel* NickNameLabel() const { return lblNickName; }
    // The roster tree on the contacts page (owned by the page).
    TVxBaseRosterTree* RosterTree = nullptr;
    // The recent contacts on their page (owned by the page).
    TVxLastContactsTree* LastContactsTree = nullptr;
    // The bookmarked rooms on their page (owned by the page).
    TVxConferenceTree* ConferenceTree = nullptr;

    // The action list: every action of the window by its name ("Ac_Chat"),
    // made from the one table in MainActions.cpp; none for an unknown name.
    QAction* Action(const std::string& name) const;
    // The pop-up menus.
    QMenu* popMain = nullptr;
    QMenu* popRosterTree = nullptr;
    QMenu* popConferenceTree = nullptr;
    QMenu* popLastContactsTree = nullptr;
    // Enables the actions by the session's state and the roster tree's selection.
    void UpdateActions();
    // The "Invite Room" menus, one item per room bookmark.
    void RebuildInviteMenus();
    // The add-contact dialog with those values, modal.
    void ShowAddContactDialog(const WideString& jid, const WideString& name, const WideString& group);

    // Status line and presence.
    void SetStatusText(const WideString& text);
    // Sends the text with the current show and priority and keeps it (presense\status).
    void ChangeStatusText(const WideString& text);
    void UpdateNickLine();
    void ShowSSLState(bool on);
    void UpdateMessageCount();
    // The status line's editor: opened by a click on the status text.
    void EditStatusText();
    void CommitStatusEditor();
    QLabel* StatusLabel() const { return lblStatus; }
    QLineEdit* StatusEditor() const { return edtStatus; }
    QLabel* SSLPicture() const { return imgSSL; }
    TVxPictureImage* HeadPicture() const { return imgHeadImage; }
    TVxButtonEdit* FilterBox() const { return edtFilter; }
    QToolButton* MainMenuButton() const { return imgMainMenu; }

    // The message panel's three tabs (contacts, rooms, recent contacts): a
    // click on a tab's picture shows its page of the contact area.
    void ShowRosterPage(int index);
    int RosterPageIndex() const;
    // A tab's background and icon pictures.
    QLabel* RosterTabBack(int index) const { return FRosterTabs.at(index).back; }
    QLabel* RosterTabIcon(int index) const { return FRosterTabs.at(index).icon; }
    // The strip's tab of the page at that index past the first three (its
    // background; its caption is the child label), none when it has none.
    QLabel* ExtraRosterTab(int pageIndex) const;
    // The roster's group names the move-to-group menu offered last.
    std::vector<WideString> RosterGroups;

    // The tray: a click opens the newest waiting chat, else brings the window back.
    void TrayClick();
    void UpdateTrayHint();
    // The tray icon of the own presence (the logged-out one while logged out).
    void UpdateTrayIcon();
    QSystemTrayIcon* TrayIcon() const { return triMain; }
    // What the tray shows now, and whether the desktop has a tray at all.
    const QIcon& CurrentTrayIcon() const { return FTrayIcon; }
    bool HasTray() const { return FHasTray; }
    void SetHasTray(bool value) { FHasTray = value; }
    // Docking: the distance at which the window snaps to a screen edge.
    int EdgeSize = 3;
    QTimer AutoHideTimer;
    // The window manager finished moving the window: snap, and hide at the top edge.
    void MoveEnded();
    void AutoHideTick();
    // The screen the window is on, in global coordinates.
    QRect ScreenArea() const;

    // The three system-wide hot keys (owned by the window), armed from login to disconnect.
    TVxHotKey* ScreenHotKey = nullptr;
    TVxHotKey* AssistanceHotKey = nullptr;
    TVxHotKey* ViewMsgHotKey = nullptr;
    void ArmHotKeys();
    void DisarmHotKeys();
    // Automatic away of the current login; none while logged out.
    TVxSwitchState* SwitchState() const { return FSwitchState.get(); }
    // The sounds of the current login (GlobalVoice); none while logged out.
    TVxVoice* Voice() const { return FVoice.get(); }

    // Cleared when the program was started with arguments: no automatic login then.
    bool AutoLoginAllowed = true;
    // Whether another instance of the profile holds the account (its bare
    // JID); that one comes to the front. Every login asks it first: a second
    // session of the account would end the other's. When none holds it, this
    // instance holds it from then on, until AccountReleased. None: nobody.
    std::function<bool(const WideString& jid)> AccountHeldElsewhere;
    // The session ended: the account is no longer held here.
    std::function<void()> AccountReleased;
    // Whether this window is signed in, or signing in, with the account (its bare JID).
    bool HoldsAccount(const WideString& jid);
    // The remembered password of a saved login (the login frame's by default).
    std::function<WideString(const WideString& loginName)> SavedPassword = [](const WideString& loginName) {
        return GetSavedPassword(loginName);
    };

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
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

    // The store problems and password changes of the core reach the window.
    void InstallCoreHandlers();
    void LoginPasswordChanged(const WideString& password);
    void ConnectResult();
    void Disconnected(std::int32_t error);
    void AfterLogin();
    void AfterDisconnect();
    void StartRelogin();
    // Saves every settings store as a logout or the exit leaves; a failure
    // is told to the user and never stops the leaving.
    void SaveSettingsOnLeaving();
    void ConfigAfterChange(const WideString& key, const Variant& value);
    void EnsureBlockList();
    void OpenMessageStore();
    void CloseMessageStore();

    TVxXMPPSessionState SessionState();
    WideString DisplayJIDOfOwnCard();

    // The action list and menus (MainActions.cpp).
    struct TActionDef;
    static const std::vector<TActionDef>& ActionTable();
    void CreateActions();
    void CreateMenus();
    void EnableAction(const std::string& name, bool enabled);
    void UpdateSelectionActions();
    void PrepareRosterMenu();
    void PrepareMoveToGroupMenu();
    void PrepareRecentMenu();
    void PrepareRoomMenu();
    // Invites the JID into the bookmarked room (by its index or its address).
    void InviteToRoom(const Variant& bookmarkIndexOrJID, const WideString& jid);
    // Invites the recent list's selected entry: a room occupant's entry by
    // its person, or past its conversation's question where the room hid who
    // that is.
    void InviteRecentToRoom(std::int32_t bookmarkIndex);
    bool OwnResourceOnline();
    void EditSelectedNode();
    void DeleteSelectedContacts();
    void SendFileToRecent();
    void ChooseSkin();
    void SetShowOffline(bool show);
    // The status line (MainStatus.cpp).
    void CreateStatusLine(QWidget* parent);
    ComPtr<IVxXMPPPresence> OwnPresence();
    TVxXMPPPresenceShow OwnShow();
    void StatusActionExecute(QAction* action);
    void SetPresenceOfLogin();
    // The status the login sets once connected: the one chosen during this
    // login, else the saved one of the current user.
    int LoginChosenShow() const;
    void CloseStatusEditor();
    void ApplyFilterBox();
    void ClearFilterBox();
    // The tray and docking (MainTray.cpp).
    void CreateTray();
    void ActivateTray();
    void SetTrayIcon(const QIcon& icon);
    QIcon ShowIcon(int show) const;
    void timMsgCheckTimer();
    void MinimizeToTray();
    void CheckAutoHide();
    void SetTopmost(bool on);
    // The message panel's tabs and the main menu button's pictures (MainTabs.cpp).
    void CreateRosterTabs(QWidget* parent);
    // Tabs on the strip for the pages past the three of the program (a
    // plugin's), showing each page's caption.
    void SyncRosterTabs();
    void RosterPageShown(int index);
    void LayoutRosterTabs();
    bool RosterTabEvent(QObject* watched, QEvent* event);
    void ShowMainMenuPicture(bool hot);
    // The hot keys (MainHotKeys.cpp).
    void CreateHotKeys();
    void FireHotKey(TVxHotKey* key);

    // Components.
    QVBoxLayout* FLayout = nullptr;
    QFrame* pnlStatus = nullptr;
    QLabel* lblNickName = nullptr;
    QLabel* lblStatus = nullptr;
    QLineEdit* edtStatus = nullptr;
    QLabel* imgSSL = nullptr;
    // The own head picture; a click opens the own card.
    TVxPictureImage* imgHeadImage = nullptr;
    QToolButton* imgMainMenu = nullptr;
    TVxButtonEdit* edtFilter = nullptr;
    QToolBar* tlbMain = nullptr;
    QMenu* mniInviteRoom = nullptr;
    QMenu* mniMoveToGroup = nullptr;
    QMenu* mniLastInviteRoom = nullptr;
    // The actions by name, owned by the window.
    std::map<std::string, QAction*, std::less<>> aclMain;
    QSystemTrayIcon* triMain = nullptr;
    QIcon FTrayIcon;
    int FTrayIconIndex = 0;
    bool FHasTray = false;
    // Set when a minimise became a close, so that the close only hides.
    bool FHideOnClose = false;
    // Moves the window itself makes are no moves of the user.
    bool FPlacing = false;
    QTimer FMoveEnded;
    bool FHotKeyNoticeShown = false;
    std::unique_ptr<TVxSwitchState> FSwitchState;
    std::unique_ptr<TVxVoice> FVoice;
    // While ChangeStatusText stores the text: its own change of the key is not taken again.
    bool FStoringStatus = false;
    QStackedWidget* FFaces = nullptr;
    TVxPageControl* pgcMain = nullptr;
    TVxTabSheet* tbsMessage = nullptr;
    // The contact area's pages; their tabs are hidden, the tab pictures switch them.
    TVxPageControl* pgcRoster = nullptr;
    // The strip of tab pictures over pgcRoster.
    QWidget* pnlRoster = nullptr;
    struct TRosterTab {
        QLabel* back = nullptr;
        QLabel* icon = nullptr;
        int activeIcon = 0;
        int inactiveIcon = 0;
    };
    std::array<TRosterTab, 3> FRosterTabs;
    // The strip's tabs of the further pages, in page order from the fourth.
    std::vector<TRosterTab> FExtraRosterTabs;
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
    ComPtr<TMessageFilterController> FMessageFilter;
    std::unique_ptr<TVxMsgConcentratorSeam> FMsgConcentrator;
    ComPtr<history::TVxDataBaseMessageLogCenter> FMessageLogCenter;
    // The recent-contacts list of the current login.
    std::unique_ptr<TVxLastContracts> FRecentContacts;
    // The portal's single sign-on (its cookies live with the window) and the
    // workgroup and apps events.
    std::unique_ptr<TVxWebSignOn> FWebSignOn;
    std::unique_ptr<TVxWorkgroupEvent> WorkgroupEvent;

    TVxXMPPProfile FLoginProfile;
    bool FLoginFromFrame = false; // FLoginProfile came from the login frame
    std::set<std::string> FToldUnsaved; // settings files whose failed save the user heard of since the login
    // The status the user chose during this login: a reconnect restores it
    // (a hidden user stays hidden), not the login screen's.
    std::optional<int> FChosenShow;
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
    std::int32_t FRosterFetchErrorHook = 0;
    std::int32_t FPrivacyCompleteHook = 0;
    std::int32_t FSubscribeHook = 0;
    std::int32_t FJingleInitiateHook = 0;
    std::int32_t FFileOfferHook = 0;
};

// Docking: the window's rectangle snapped to the screen's edges within `edge`
// pixels; the top of a window hidden at the top edge, by the cursor.
QRect SnapToEdges(const QRect& window, const QRect& screen, int edge);
int AutoHideTop(const QRect& window, const QPoint& cursor, int edge, int screenTop);

// A hot key's shortcut as the desktop writes it ("Ctrl+Alt+X").
WideString ShortCutText(std::uint16_t shortcut);

// The one main window; none before it is made or after it went.
TfrmMain* frmMain();

// Ends the program's message loop (the main block then ends the program).
void TerminateApplication();

// The display name of a JID through the main window's "/event/main/quer/jid".
WideString QueryJIDName(const WideString& jid);

} // namespace vx::host
