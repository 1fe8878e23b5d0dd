// The main window's login cycle: automatic login at start, a plugin's login
// handler or the login frame, what a login builds and every disconnect tears
// down, relogin after a dropped connection, logout and exit.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxPageControl.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/away/SwitchState.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/contacts/Subscription.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/smiley/SmileyAddForm.h"
#include "kelvo/transfer/FileRecv.h"
#include "kelvo/transfer/FileTransferHistory.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/language/Language.h"
#include "kelvo/login/CertificateQuestion.h"
#include "kelvo/login/SavedPassword.h"
#include "kelvo/messagecentre/MessageForm.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/media/AVSetting.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/options/OptionsForm.h"
#include "kelvo/portal/SmsForm.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/recent/RecentTree.h"
#include "kelvo/rooms/Invited.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/sentences/ShortSentence.h"
#include "kelvo/services/Services.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/sounds/Voice.h"
#include "kelvo/themes/ChatTheme.h"
#include "kelvo/uri/UriCommands.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/VCardView.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTabWidget>

#include <cstdio>

namespace vx::host {

namespace {

constexpr int kStatusPanelHeight = 154;
constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kCertificateRefused = static_cast<HRESULT>(0x80049D0Au);
constexpr HRESULT kLoginNotAuthorized = static_cast<HRESULT>(0x80049DD1u); // the server refused the user name and password


WideString FormatCount(const char16_t* pattern, int count)
{
    WideString text = TranslateText(pattern);
    const auto at = text.find(u"%d");
    if (at != WideString::npos)
        text.replace(at, 2, Utf8ToWide(std::to_string(count)));
    return text;
}

} // namespace

void TfrmMain::InstallCoreHandlers()
{
    QPointer<TfrmMain> self(this);
    // A store that could not be opened runs on defaults (the message store:
    // nothing is recorded) and its file is left alone, or a damaged one was
    // set aside: the user hears which and why.
    SetStoreProblemHandler([self](const TStoreProblem& problem) {
        if (!self)
            return;
        // A file that cannot be written is told once: a login saves it more
        // than once, and the relogins after a dropped connection save it again.
        if (problem.Saving && problem.Notice.empty() &&
            !self->FToldUnsaved.insert(problem.File + '\n' + problem.Why).second)
            return;
        WideString text = !problem.Notice.empty() ? TranslateText(Utf8ToWide(problem.Notice))
                          : problem.Saving
                              ? TranslateText(u"Settings could not be saved: %s. The file is left as it was.")
                              : TranslateText(u"Settings could not be opened: %s. Default settings are used for "
                                              u"now; the file is left as it is.");
        if (const auto at = text.find(u"%s"); at != WideString::npos)
            text.replace(at, 2, Utf8ToWide(problem.File + " (" + problem.Why + ")"));
        ShowSysPopup(3, AppName, text, 30000);
        // Also on the terminal: the notice of a save as the program ends
        // goes with its window.
        if (problem.Saving && !PopupWindowsEnded())
            std::fprintf(stderr, "%s\n", WideToUtf8(text).c_str());
    });
    SetPasswordChangedHandler([self](const WideString& password) {
        if (self)
            self->LoginPasswordChanged(password);
    });
}

void TfrmMain::LoginPasswordChanged(const WideString& password)
{
    // A relogin after a dropped connection uses the new password.
    FLoginProfile.Password = password;
    TVxConfigData& config = *GlobalConfigData();
    if (!config.Get(config.UserStore(), Con_User_SavePassword))
        return;
    SetSavedPassword(password); // waits for the keyring
    try {
        config.SaveAll();
    } catch (const std::exception& e) {
        DebugMsg(std::string("settings not saved after the password change: ") + e.what(), kDebugError);
    }
}

TVxXMPPSessionState TfrmMain::SessionState()
{
    TVxXMPPSessionState state = XMPPssDisconnect;
    OleCheck(XMPPSession->Get_SessionState(&state));
    return state;
}

void TfrmMain::timInitTimer()
{
    timInit.stop();
    ExecuteProcessCommandLine();
    if (SessionState() != XMPPssDisconnect)
        return;
    TVxConfigData& config = *GlobalConfigData();
    const WideString user = config.Get(config.MainStore(), Con_Main_AutoLoginUser);
    if (!user.empty() && !config.LoginNameToJID(user).empty() && AutoLoginAllowed) {
        config.SetCurrentUser(user);
        const WideString password = SavedPassword ? SavedPassword(user) : WideString();
        const WideString resource = config.Get(config.GetSystemConfig().Get(), Con_Sys_LoginResource);
        Login(user, resource, password);
        return;
    }
    AcLogin();
}

bool TfrmMain::HoldsAccount(const WideString& jid)
{
    if (IsRetired(this) || (!LoggedIn() && SessionState() == XMPPssDisconnect) || FLoginProfile.JID.empty())
        return false;
    const WideString mine = GlobalConfigData() ? GlobalConfigData()->LoginNameToJID(FLoginProfile.JID) : WideString();
    return WideSameText(JIDWithoutRes(mine.empty() ? FLoginProfile.JID : mine), jid);
}

void TfrmMain::AcLogin()
{
    if (!FLoginActionEnabled)
        return;
    const TVxXMPPSessionState state = SessionState();
    if (state == XMPPssConnected || state == XMPPssConnecting)
        return;
    timLogin.start();
}

void TfrmMain::timLoginTimer()
{
    timLogin.stop();
    FLoginActionEnabled = false;
    struct Reenable {
        bool& flag;
        ~Reenable() { flag = true; }
    } reenable{FLoginActionEnabled};

    if (const ComPtr<IVxMainUIHandler> handler = FMainFrameService ? FMainFrameService->UIHandler() : nullptr) {
        WideString jid, password, resource;
        const HRESULT hr = handler->Login(&jid, &password, &resource);
        if (hr == S_OK && !jid.empty() && !password.empty()) {
            FLoginActionEnabled = true;
            Login(jid, resource, password);
            return;
        }
        // A handler that answers without an account gets the login frame, as
        // one that leaves the asking to it; any other answer ends the attempt.
        if (hr != S_OK && hr != kNotImplemented)
            return;
    }
    ShowLoginFrame(true);
}

bool TfrmMain::AccountFree(const WideString& loginName)
{
    TVxConfigData& config = *GlobalConfigData();
    const WideString jid = config.LoginNameToJID(loginName);
    const WideString bare = JIDWithoutRes(jid.empty() ? loginName : jid);
    if (!AccountHeldElsewhere || !AccountHeldElsewhere(bare))
        return true;
    DebugMsg("single instance: " + WideToUtf8(loginName) + " is signed in already in another instance; no login here");
    // No relogin either, and no plugin's login window asked again: the login
    // frame says why.
    FReloginCounter = 0;
    timRelogin.stop();
    ShowWaiting(false);
    ShowLoginFrame(true);
    FLoginFrame->SetNotice(TranslateText(u"This account is signed in already in another kelvo window; "
                                         u"that window has come to the front."));
    return false;
}

void TfrmMain::Login(const WideString& loginName, const WideString& resource, const WideString& password,
                     bool fromFrame)
{
    if (SessionState() != XMPPssDisconnect)
        return;
    TVxConfigData& config = *GlobalConfigData();
    if (!loginName.empty())
        config.SetCurrentUser(loginName);
    if (loginName.empty() || password.empty()) {
        AcLogin();
        return;
    }
    // Every login passes here (automatic, the frame, a command, a plugin, the
    // certificate retry): a second session of an account ends the first.
    if (!AccountFree(loginName))
        return;
    FToldUnsaved.clear();
    // A new login starts with the status the login screen chose: the frame's
    // own choice for its login (saved only once the server took it, while the
    // rooms and the presence of the login ask for it earlier), else the saved one.
    FChosenShow = fromFrame ? FLoginFrame->ChosenStatus() : std::nullopt;
    FReloginCounter = config.Get(config.MainStore(), Con_Main_ReloginCount);
    TVxXMPPProfile profile;
    config.LoadProfile(profile);
    profile.JID = loginName;
    profile.Password = password;
    profile.Resource = resource;
    if (FLoginFrame->LoginJID() != loginName)
        FLoginFrame->SetLastLoginName(loginName);
    FLoginFrame->SetNotice({});
    SetLogin(loginName, password);
    // The session knows the choice before the stream logs in: hidden, the
    // library sends nothing of itself before the login's own presence.
    profile.LoginShow = LoginChosenShow();
    FLoginProfile = profile;
    FLoginFromFrame = fromFrame;
    OleCheck(XMPPSession->Connect(profile));
    ShowWaiting(true, TranslateText(u"please waiting ..."));
}

void TfrmMain::ShowLoginFrame(bool show)
{
    if (show) {
        pnlStatus->hide();
        FFaces->setCurrentWidget(FLoginFrame->Widget());
        FLoginFrame->FillFrame();
        TVxConfigData& config = *GlobalConfigData();
        FLoginFrame->SetLinksVisible(true,
                                     !config.Get(config.GetSystemConfig().Get(), Con_Sys_LosePasswordURL).empty());
    } else {
        pnlStatus->show();
        FFaces->setCurrentWidget(pgcMain);
        FLoginFrame->SetLinksVisible(false, false);
    }
}

void TfrmMain::ShowWaiting(bool show, const WideString& text)
{
    if (show) {
        pnlStatus->setFixedHeight(0);
        FWaitingFrame->SetText(text);
        FFaces->setCurrentWidget(FWaitingFrame->Widget());
    } else {
        pnlStatus->setFixedHeight(kStatusPanelHeight);
        FWaitingFrame->SetText({});
        ShowLoginFrame(false);
    }
}

void TfrmMain::ConnectResult()
{
    DebugMsg("frmmain收到Connected事件");
    TVxConfigData& config = *GlobalConfigData();
    // The current login is now known by the account the server confirmed.
    config.SetCurrentUser(DisplayJIDOfOwnCard());
    if (FLoginFromFrame)
        FLoginFrame->SaveLoginSettings();
    // A settings file that cannot be written is told and stops no login.
    try {
        config.SaveAll();
    } catch (const std::exception& e) {
        ReportStoreProblem(e.what(), "the settings were not saved", true);
    }
    ShowWaiting(false);
    AfterLogin();
}

WideString TfrmMain::DisplayJIDOfOwnCard()
{
    const WideString own = GetOwnJID();
    const WideString shown = GetVCardShowJID(own);
    return shown.empty() ? DisplayJID(own) : shown;
}

void TfrmMain::AfterLogin()
{
    TVxConfigData& config = *GlobalConfigData();
    FetchVCard(GetOwnJID());
    pgcRoster->setCurrentIndex(0);
    DebugMsg("登录成功！开始初始化。。。", 9);
    FLoggedIn = true;
    Action("Ac_Login")->setVisible(false);
    Action("Ac_Logout")->setVisible(true);
    CheckAutoHide();
    RosterTree->SetHideSelfNode(config.ReadBool(config.UserStore(), Con_User_HideSelfNode,
                                                config.Get(config.GetSystemConfig().Get(), Con_Sys_HideSelfNode)));
    UpdateActions();
    SetPresenceOfLogin();
    UpdateNickLine();
    timMsgCheck.start();
    FVoice = std::make_unique<TVxVoice>();
    SetGlobalVoice(FVoice.get());
    FSwitchState = std::make_unique<TVxSwitchState>();
    if (config.Get(config.UserStore(), Con_User_HookAutoCheck) || config.Get(config.UserStore(), Con_User_HookScreen))
        FSwitchState->Start();
    SetShowOffline(config.Get(config.UserStore(), Con_User_ShowOffline));
    RebuildInviteMenus();
    OpenMessageStore();
    CreateChatThemes(&config);
    history::CreateHistoryWindow(this, FMessageLogCenter.Get());
    CreateShortSentenceList(config.GetUserPath(), [](const WideString& text) { ShowSysPopup(3, AppName, text, 15000); });
    transfer::CreateFileTransfers(FMessageLogCenter.Get());
    DebugMsg("判断当前连接是不是SSL，如果是显示SSL图标");
    WordBool ssl = VARIANT_FALSE;
    OleCheck(XMPPSession->Get_IsSSL(&ssl));
    ShowSSLState(ssl != VARIANT_FALSE);
    UpdateTrayHint();
    pgcMain->setCurrentIndex(0);
    ArmHotKeys();
    timUriCommand.start();
    FReloginCounter = config.Get(config.MainStore(), Con_Main_ReloginCount);
    DebugMsg("分发上次未读取的消息");
    if (FMessageLogCenter)
        FMessageLogCenter->LoadUnread();
    DebugMsg("登录初始化完毕", 10);
    UpdateMessageCount();
    try {
        FRecentContacts = std::make_unique<TVxLastContracts>(config.GetUserPath() + kLastContractsFileName,
                                                             host::MessagePool(), [] { return GetOwnFullJID(); });
    } catch (const std::exception& e) {
        // The login goes on without recent contacts.
        DebugMsg(std::string("recent contacts not made: ") + e.what());
    }
    LastContactsTree->SetShowOffline(config.Get(config.UserStore(), Con_User_ShowOffline));
    LastContactsTree->ReloadRecent();
    if (TVxHeadImageCenter* heads = HeadImageCenter())
        heads->LoadUserImages();
}

void TfrmMain::timUriCommandTimer()
{
    timUriCommand.stop();
    if (!FUriReplayDone)
        RunPendingURI();
    FUriReplayDone = true;
}

void TfrmMain::OpenMessageStore()
{
    DebugMsg("初始化消息历史中心");
    history::TVxMessageLogHost host;
    host.OwnJID = [] { return GetOwnJID(); };
    host.OwnFullJID = [] { return GetOwnFullJID(); };
    host.NewMessage = []() -> ComPtr<IVxXMPPMessage> {
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        if (!IsXMPPConnected(session.Get()))
            return nullptr;
        ComPtr<IVxXMPPChat> chat;
        OleCheck(session->Get_Chat(chat.ReleaseAndGetAddressOf()));
        ComPtr<IVxXMPPMessage> message;
        if (chat)
            OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
        return message;
    };
    host.ProcessMessage = [this](IVxXMPPMessage* message) {
        if (FMessagePool)
            FMessagePool->ProcessMessage(message);
    };
    try {
        FMessageLogCenter = MakeCom<history::TVxDataBaseMessageLogCenter>(std::move(host), MessageLogPath);
    } catch (const std::exception& e) {
        // The login goes on without a store.
        DebugMsg(std::string("消息历史中心打开失败: ") + e.what());
        return;
    }
    if (FMessagePool)
        FMessagePool->AddFilter(FMessageLogCenter.Get());
    TVxConfigData& config = *GlobalConfigData();
    FMessageLogCenter->SetEnabled(config.Get(config.UserStore(), Con_User_AutoHistory));
}

void TfrmMain::CloseMessageStore()
{
    // Without a store the pooled messages are dropped all the same: none of
    // this account's messages carry over into the next login.
    if (FMessageLogCenter && FMessagePool) {
        FMessagePool->RemoveFilter(FMessageLogCenter.Get());
        DebugMsg("将未读取的消息保存到消息历史中心");
        for (const ComPtr<IVxXMPPMessage>& message : FMessagePool->Messages()) {
            try {
                FMessageLogCenter->SaveUnread(message.Get());
            } catch (const std::exception& e) {
                DebugMsg(std::string("未读消息保存失败: ") + e.what());
            }
        }
    }
    if (FMessagePool)
        FMessagePool->Clear();
    FMessageLogCenter = nullptr;
}

void TfrmMain::Disconnected(std::int32_t error)
{
    DebugMsg(0, "frmmain收到Disconnect事件, wParam=%d", error);
    if (error != 0)
        FReloginCounter = 0;
    ShowWaiting(false);
    AfterDisconnect();
    // Another instance may sign the account in now; a relogin claims it again.
    if (AccountReleased)
        AccountReleased();
    // Quitting: however the session ended, nothing is shown, asked or logged
    // in again while the program goes.
    if (FExitRequested)
        return;
    if (error != 0) {
        DebugMsg("登录失败！不尝试重新登录");
        // A refused certificate is the user's to accept: accepted, the same
        // login runs again; declined, the login frame comes back.
        if (static_cast<HRESULT>(error) == kCertificateRefused) {
            const TCertificateAnswer answer = AskToAcceptCertificate(XMPPSession.Get());
            if (answer == TCertificateAnswer::Accepted) {
                timLogin.stop();
                Login(FLoginProfile.JID, FLoginProfile.Resource, FLoginProfile.Password, FLoginFromFrame);
                return;
            }
            if (answer == TCertificateAnswer::Declined) {
                AcLogin();
                return;
            }
        }
        // A refused login names its cause in words: the server says only
        // "not authorized" and never which of the two was wrong.
        WideString text = static_cast<HRESULT>(error) == kLoginNotAuthorized
            ? TranslateText(u"The user name or the password is wrong.")
            : TmodSkin::FormatOleError(static_cast<HRESULT>(error));
        if (text.empty()) {
            char code[16];
            std::snprintf(code, sizeof code, "(%08X)", static_cast<unsigned>(error));
            text = Utf8ToWide(code);
        }
        ShowSysPopup(3, AppName, text, 5000);
        AcLogin();
    }
}

void TfrmMain::AfterDisconnect()
{
    FRecentContacts.reset();
    FreeShortSentenceList();
    FreeAVSettingForm();
    LastContactsTree->Clear();
    CloseAllVCardViews();
    if (TVxHeadImageCenter* heads = HeadImageCenter())
        heads->SaveUserImages();
    FreeServicesForm();
    FreeMessageWindow();
    FreeMsgCenterForm();
    FreeSmsForm(); // the portal's sign-in, books and client were this account's
    // So were the portal's sign-on cookies and any answer still to come.
    if (FWebSignOn)
        FWebSignOn->EndLogin();
    // A file offer is answered only by the login it came to.
    transfer::CloseFileRecvWindows();
    CloseInvitationWindows(); // room invitations came to this login
    // The other trees and the options window go here once they exist.
    CloseSubscriptionDialogs();
    ForgetPostponedSubscriptions();
    CloseModalDialog();
    RejectModalForms(this);
    DebugMsg("注销，开始释放资源", 9);
    DisarmHotKeys();
    FreeOptionsForm();
    timMsgCheck.stop();
    DebugMsg("关闭消息集中器");
    if (FMsgConcentrator)
        FMsgConcentrator->CloseAll();
    CloseStatusEditor();
    SetStatusText({});
    FVoice.reset();
    FSwitchState.reset();
    transfer::FreeFileTransfers();
    CloseMessageStore();
    DebugMsg("释放History窗口");
    history::FreeHistoryWindow();
    FreeChatThemes();
    DebugMsg("改变登录状态菜单");
    FLoggedIn = false;
    Action("Ac_Login")->setVisible(true);
    Action("Ac_Logout")->setVisible(false);
    lblNickName->setText(Q(TranslateText(u"<please login>")));
    ShowSSLState(false);

    // A dropped connection keeps the settings of this login as a logout does.
    SaveSettingsOnLeaving();
    if (FUserLogout) {
        FUserLogout = false;
        AcLogin();
    } else if (!FExitRequested) {
        StartRelogin();
    }
    if (FExitRequested)
        TerminateApplication();
    else
        UpdateActions();
    UpdateTrayIcon();
    UpdateTrayHint();
    DebugMsg("注销操作完毕", 10);
}

void TfrmMain::SaveSettingsOnLeaving()
{
    // The user leaves whatever cannot be saved, and hears what was not.
    FToldUnsaved.clear();
    try {
        GlobalConfigData()->SaveAll();
    } catch (const std::exception& e) {
        ReportStoreProblem(e.what(), "the settings were not saved", true);
    }
}

void TfrmMain::StartRelogin()
{
    if (FReloginCounter == 0) {
        timLogin.start();
        return;
    }
    DebugMsg("开始重新登录！");
    TVxConfigData& config = *GlobalConfigData();
    const int attempt = config.Get(config.MainStore(), Con_Main_ReloginCount) - FReloginCounter + 1;
    ShowWaiting(true, FormatCount(u"Relogin...(%d times)", attempt));
    --FReloginCounter;
    timRelogin.start();
}

void TfrmMain::timReloginTimer()
{
    timRelogin.stop();
    if (SessionState() != XMPPssDisconnect)
        return;
    // The same login again: the account may have been signed in elsewhere meanwhile.
    if (!AccountFree(FLoginProfile.JID))
        return;
    FLoginProfile.LoginShow = LoginChosenShow();
    OleCheck(XMPPSession->Connect(FLoginProfile));
    ShowWaiting(true, TranslateText(u"please waiting ..."));
}

void TfrmMain::CancelLogin()
{
    FReloginCounter = 0;
    timRelogin.stop();
    const TVxXMPPSessionState state = SessionState();
    if (state != XMPPssConnected && state != XMPPssConnecting) {
        timLogin.start();
        ShowWaiting(false);
        return;
    }
    OleCheck(XMPPSession->Disconnect());
    ShowWaiting(false);
}

void TfrmMain::CancelLoginUI()
{
    if (const ComPtr<IVxMainUIHandler> handler = FMainFrameService ? FMainFrameService->UIHandler() : nullptr)
        (void)handler->CancelLogin();
}

void TfrmMain::AcLogout()
{
    if (!AskToExit(false))
        return;
    SaveSettingsOnLeaving();
    FUserLogout = true;
    if (SessionState() == XMPPssConnected)
        OleCheck(XMPPSession->Disconnect());
}

bool TfrmMain::AskToExit(bool forExit)
{
    if (FMsgConcentrator) {
        FMsgConcentrator->CloseAll();
        if (FMsgConcentrator->GetCount() > 0) {
            // A conversation that asks its page (or the user) answers later:
            // once every window has gone, the Exit or Logout goes on by
            // itself. It is dropped when one refuses, and when it would land
            // inside a nested loop or after the session has ended.
            QPointer<TfrmMain> self(this);
            (void)FMsgConcentrator->AfterAnswers([self, forExit] {
                if (!self || InNestedLoop() || self->SessionState() != XMPPssConnected)
                    return;
                if (forExit)
                    self->AcExit();
                else
                    self->AcLogout();
            });
            return false;
        }
    }
    Variant result(std::int32_t{0});
    OleCheck(FireEvent(FAskToExitEvent, Variant(std::int32_t{forExit ? 1 : 0}), Variant(), &result, true));
    if (result.ToInt32() == 1)
        return ConfirmBox(AppName, TranslateText(u"there are some moudles still busy now, are you sure still exit?"),
                          2);
    return true;
}

void TfrmMain::AcExit()
{
    if (AskToExit(true))
        ExitProgram();
}

void TfrmMain::ExitProgram()
{
    (void)FireAsyncNoParamEvent(FShutdownEvent);
    CloseModalDialog();
    RejectModalForms(this);
    if (isMinimized())
        showNormal();
    HideSmileyForm();
    if (SessionState() == XMPPssConnected) {
        FExitRequested = true;
        OleCheck(XMPPSession->Disconnect());
        return;
    }
    TerminateApplication();
}

} // namespace vx::host
