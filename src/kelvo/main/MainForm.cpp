// The main window's construction, its bus events and its tear-down; the login
// cycle is in LoginCycle.cpp.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxPageControl.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxService.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/contacts/Subscription.h"
#include "kelvo/away/SwitchState.h"
#include "kelvo/capture/CutScreen.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigDataObject.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/facescomposer/ComposerPictures.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/FaceServices.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/language/Language.h"
#include "kelvo/media/AVSetting.h"
#include "kelvo/media/SetPlayMusic.h"
#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/plugins/FrameFunction.h"
#include "kelvo/plugins/PluginManager.h"
#include "kelvo/portal/SmsForm.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/chat/OccupantPersons.h"
#include "kelvo/recent/LastContracts.h"
#include "kelvo/recent/RecentTree.h"
#include "kelvo/rooms/RoomDialogs.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/options/OptionsForm.h"
#include "kelvo/sentencescomposer/ComposerSentences.h"
#include "kelvo/sentences/ShortSentence.h"
#include "kelvo/network/ProxyPassword.h"
#include "kelvo/uri/UriCommands.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/VCardView.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/smiley/SmileyAddForm.h"
#include "kelvo/transfer/FileTransferHistory.h"
#include "kelvo/sounds/Voice.h"
#include "kelvo/workgroup/WorkgroupEvent.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "kelvo/pluginui/VxVCLPageControl.h"
#include "kelvo/pluginui/VxVCLToolBar.h"
#include "platform/com/ModuleLoader.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/TrustedFile.h"

#include <QTimer>
#include <QAction>
#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace vx::host {

namespace {

TfrmMain* gMainForm = nullptr;
// The message panel's picture in the skin's 24-pixel list: the envelope.
constexpr std::int32_t kMessagePanelImage = 2;


} // namespace

TfrmMain* frmMain() { return gMainForm; }

void TerminateApplication()
{
    if (MessageLoop* loop = MessageLoop::Current())
        loop->Quit();
}

WideString QueryJIDName(const WideString& jid)
{
    TfrmMain* form = frmMain();
    return form ? form->QueryJIDName(jid) : jid;
}

TfrmMain::TfrmMain(QWidget* owner) : TVxStandAloneEventForm(owner)
{
    gMainForm = this;
    SetMainForm(this);
    setObjectName(QStringLiteral("frmMain"));
    setMinimumSize(245, 550);
    try {
        OleCheck(RegisterEvent(kAskToExitEvent, &FAskToExitEvent));
        OleCheck(RegisterEvent(kShutdownEvent, &FShutdownEvent));
        FUriReplayDone = false;
        BuildUserInterface();
        ShowLoginFrame(true);
        BuildServices();
    } catch (...) {
        TearDown();
        gMainForm = nullptr;
        SetMainForm(nullptr);
        throw;
    }
    InstallCoreHandlers();
    // The "xmpp:" handler of the chat view is registered here once chat views exist.
    timInit.start();
}

TfrmMain::~TfrmMain()
{
    TearDown();
    if (gMainForm == this) {
        SetStoreProblemHandler({});
        SetPasswordChangedHandler({});
        gMainForm = nullptr;
    }
    if (MainForm() == this)
        SetMainForm(nullptr);
}

void TfrmMain::BuildUserInterface()
{
    TVxConfigData& config = *GlobalConfigData();
    AppName = config.Get(config.GetSystemConfig().Get(), Con_Sys_AppName);
    WebSiteURL = config.Get(config.GetSystemConfig().Get(), Con_Sys_WebSite);
    SupportURL = config.Get(config.GetSystemConfig().Get(), Con_Sys_Support);
    setWindowTitle(Q(AppName));

    // No updater ships with the program: it starts only where one was installed.
    if (config.Get(config.MainStore(), Con_Main_AutoUpdate) && !UpdaterFile.empty() &&
        std::filesystem::exists(UpdaterFile))
        (void)StartUpdater({QStringLiteral("/silence")}, false);

    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);

    // The action list and its menus come first: the status panel's tool bars
    // and the trees show them.
    CreateActions();
    CreateMenus();
    CreateTray();
    pnlStatus = new QFrame(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    CreateStatusLine(pnlStatus);
    FLayout->addWidget(pnlStatus);

    // Three faces in one place: the login frame, the waiting frame, the pages.
    FFaces = new QStackedWidget(this);
    FFaces->setObjectName(QStringLiteral("faces"));
    FLayout->addWidget(FFaces, 1);

    pgcMain = new TVxPageControl(FFaces);
    pgcMain->setObjectName(QStringLiteral("pgcMain"));
    pgcMain->setTabPosition(QTabWidget::West);
    pgcMain->SetTabSize(36, 36);
    // A change of page lets the skin paint the window anew.
    pgcMain->OnChanging = [this](bool&) { update(); };
    if (TmodSkin* skin = modSkin()) {
        LinkToolObject(*pgcMain, kToolImagesKey, &skin->iml24Size);
        pgcMain->setIconSize(QSize(24, 24));
    }
    tbsMessage = new TVxTabSheet(pgcMain);
    tbsMessage->setObjectName(QStringLiteral("tbsMessage"));
    tbsMessage->setToolTip(Q(TranslateText(u"Message panel")));
    auto* messageLayout = new QVBoxLayout(tbsMessage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    pgcRoster = new TVxPageControl(tbsMessage);
    pgcRoster->setObjectName(QStringLiteral("pgcRoster"));
    pgcRoster->setDocumentMode(true);
    // The roster tree, the room tree and the recent contacts take these pages.
    for (const char* page : {"tbsRoster", "tbsConference", "tbsLastContacts"}) {
        auto* sheet = new TVxTabSheet(pgcRoster);
        sheet->setObjectName(QString::fromLatin1(page));
        pgcRoster->addTab(sheet, QString());
    }
    // The strip of tab pictures switches these pages. Only the bar is hidden:
    // a hidden tab would hide its page with it.
    pgcRoster->tabBar()->hide();
    messageLayout->setSpacing(0);
    CreateRosterTabs(tbsMessage);
    messageLayout->addWidget(pnlRoster);
    messageLayout->addWidget(pgcRoster);
    pgcMain->addTab(tbsMessage, QString());
    // Its tab shows the envelope of the skin's 24-pixel pictures.
    SetPageImageIndex(*tbsMessage, kMessagePanelImage);
    FFaces->addWidget(pgcMain);

    FLoginFrame = CreateLoginFrame(*this, FFaces);
    FFaces->addWidget(FLoginFrame->Widget());
    FWaitingFrame = CreateWaitingFrame(*this, FFaces);
    FFaces->addWidget(FWaitingFrame->Widget());

    for (QTimer* timer : {&timInit, &timMsgCheck, &timRelogin, &timLogin, &timUriCommand})
        timer->setSingleShot(false);
    timInit.setInterval(100);
    timLogin.setInterval(100);
    timUriCommand.setInterval(500);
    connect(&timInit, &QTimer::timeout, this, [this] { timInitTimer(); });
    connect(&timLogin, &QTimer::timeout, this, [this] { timLoginTimer(); });
    connect(&timRelogin, &QTimer::timeout, this, [this] { timReloginTimer(); });
    connect(&timUriCommand, &QTimer::timeout, this, [this] { timUriCommandTimer(); });

    // The roster tree in the layout of option\singleleveltree, on its page;
    // contacts may be dragged between groups.
    QWidget* rosterPage = pgcRoster->widget(0);
    auto* rosterLayout = new QVBoxLayout(rosterPage);
    rosterLayout->setContentsMargins(0, 0, 0, 0);
    RosterTree = CreateRosterTree(rosterPage).release(); // owned by its page
    RosterTree->SetAllowDragDrop(true);
    RosterTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RosterTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popRosterTree->popup(RosterTree->viewport()->mapToGlobal(at)); });
    connect(RosterTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActions(); });
    // A rebuilt tree drops its selection without a word.
    connect(RosterTree->model(), &QAbstractItemModel::modelReset, this, [this] { UpdateActions(); });
    rosterLayout->addWidget(RosterTree);
    QWidget* recentPage = pgcRoster->widget(2);
    auto* recentLayout = new QVBoxLayout(recentPage);
    recentLayout->setContentsMargins(0, 0, 0, 0);
    LastContactsTree = new TVxLastContactsTree(recentPage);
    LastContactsTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LastContactsTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        popLastContactsTree->popup(LastContactsTree->viewport()->mapToGlobal(at));
    });
    recentLayout->addWidget(LastContactsTree);
    QWidget* roomPage = pgcRoster->widget(1);
    auto* roomLayout = new QVBoxLayout(roomPage);
    roomLayout->setContentsMargins(0, 0, 0, 0);
    ConferenceTree = new TVxConferenceTree(roomPage);
    InstallRoomDialogs(*ConferenceTree);
    // A login with "Hide", or a reconnect of a hidden user, joins no room
    // before the user becomes visible.
    ConferenceTree->LoginHidden = [this] { return LoginChosenShow() == XMPPswOffline; };
    // Any other join of a hidden user asks first.
    SetJoinWhileHiddenQuestion([] { return AskYesNo(AppName, TranslateText(kJoinWhileHiddenText), 2); });
    // The recent list keeps a room's occupants apart, as their windows are.
    SetRecentKeptWhole([](const WideString& jid) { return IsOccupantAddress(jid); });
    // And two people under one nickname apart, where the room showed who they are.
    SetRecentPersonOf([](IVxXMPPMessage* message) { return OccupantPersonOf(message); });
    // Plugins' "show chat box": the conversation opens through the router,
    // the text in its composer.
    SetOpenChatWithText([](const WideString& jid, const WideString& text) {
        IVxMsgConcentrator* router = host::MsgConcentrator();
        if (!router)
            throw Exception("There is no chat window router");
        OleCheck(router->OpenChatWithText(jid, text));
    });
    ConferenceTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ConferenceTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The room under the mouse is the one the menu acts on.
        if (const QModelIndex index = ConferenceTree->indexAt(at); index.isValid())
            ConferenceTree->setCurrentIndex(index);
        PrepareRoomMenu();
        popConferenceTree->popup(ConferenceTree->viewport()->mapToGlobal(at));
    });
    roomLayout->addWidget(ConferenceTree);
    CreateHeadImageCenter();
    InstallScreenCapture();
    InstallComposerPictures();
    InstallComposerSentences([] { ShowOptionsPage(1, opShortSentence); });
    ShowOwnHeadPicture(imgHeadImage);
    GetSmileyAddForm();
    InstallSmileyPicker();
    config.LoadFormBounds(*this);
    FUserLogout = false;
}

namespace {

// Why the start ends without the XMPP session: the code that was refused,
// each file with its reason, where there is some; else that the module is
// not there.
WideString NoSessionMessage()
{
    const std::vector<RefusedCode> refused = RefusedCodeSoFar();
    if (refused.empty())
        return TranslateText(u"can't find xmpp moudle! stop run");
    std::string text;
    for (const RefusedCode& code : refused) {
        text += RefusedCodeText(code);
        text += '\n';
    }
    DebugMsg(kDebugError, "%s", text.c_str());
    return Utf8ToWide(text) + TranslateText(u"The XMPP module is not loaded; the program stops.");
}

} // namespace

void TfrmMain::BuildServices()
{
    TVxConfigData& config = *GlobalConfigData();
    FLoginFrame->StackToolLinks();
    FExitRequested = false;

    // The deployment file decides the server only when it names one; one
    // that others could change ends the start, naming it and why.
    if (const auto server = LoadTrustedKeyFile(DeploymentFile, KeyFileStyle::Ini).Get("ServerInfo", "Server"))
        config.SetMainConfigString(Con_Main_ServerAddr.Key, Utf8ToWide(*server));

    FMainFrameService = CreateMainFrameService(*this);
    FMainFrameService->RegisterUIObjects(*this);
    InstallProxyPasswordReader();
    SetUriMainWindow(UriMainWindowOf(*this));
    ExecuteProcessCommandLine();

    FPluginManager = std::make_unique<TVxPluginManager>();
    RegisterEvents();
    if (!FindXMPPSession())
        RaiseVxError(NoSessionMessage());

    TVxFileVersionInfo version;
    ReadFileVersionInfo(ProgramPath().string(), version);
    OleCheck(XMPPSession->SetClientInfo(AppName, version.FileVersion, 0));

    FMessagePool = CreateMessagePool(*this);
    CreateFaceServices();
    if (TVxMainFrameService* frame = ::vx::host::MainFrameService())
        frame->SetCustomfaceDatabase(CustomFaceDatabase());
    // The window's own filter, first after the pool's: it claims nothing and
    // repaints the trees, whose unread marks follow the pool. A private
    // message with a room's occupant is noted with the person it is with,
    // as the room shows them when it passes.
    FMessageFilter = MakeCom<TMessageFilterController>([this](IVxXMPPMessage* message, bool&) {
        NoteOccupantPerson(message);
        RepaintTrees();
    });
    FMessagePool->AddFilter(FMessageFilter.Get());
    FMsgConcentrator = CreateMsgConcentrator(*this, config.Get(config.MainStore(), Con_Main_ChatConcentrator));

    CreateHotKeys();
    ActivateTray();
    timRelogin.setInterval(config.Get(config.MainStore(), Con_Main_ReloginTime));
    UpdateActions();
    lblNickName->setText(Q(TranslateText(u"<please login>")));
    config.RegisterOwnURLProtocol(true);
}

IVxMessageFilter* TfrmMain::MessageFilter() const { return FMessageFilter.Get(); }

void TfrmMain::RepaintTrees()
{
    if (RosterTree)
        RosterTree->viewport()->update();
    if (ConferenceTree)
        ConferenceTree->viewport()->update();
}

void TfrmMain::RegisterEvents()
{
    OleCheck(RegisterEvent(kHotKeyEvent, &FHotKeyEvent));
    OleCheck(RegisterEvent(kQueryJIDEvent, &FQueryJIDEvent));
    FConnectResultHook = HookEvent(EVENT_XMPP_CORE_CONNECTRESULT);
    FDisconnectHook = HookEvent(EVENT_XMPP_CORE_DISCONNECT);
    FVCardUpdateHook = HookEvent(EVENT_XMPP_VCARD_UPDATERESULT);
    FVCardFetchHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FPresenceChangeHook = HookEvent(EVENT_XMPP_PRESENCE_CHANGE);
    FConfigAfterChangeHook = HookEvent(kAfterChangeEvent);
    FMessagePoolChangeHook = HookEvent(u"/event/main/messagepool/change");
    FRosterItemErrorHook = HookEvent(EVENT_XMPP_ROSTER_ITEMERROR);
    FRosterFetchErrorHook = HookEvent(EVENT_XMPP_ROSTER_FETCHERROR);
    FPrivacyCompleteHook = HookEvent(EVENT_XMPP_PRIVACY_COMPLETE);
    FSubscribeHook = HookEvent(EVENT_XMPP_PRESENCE_SUBSCRIBE);
    FJingleInitiateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_INITIATE);
    FFileOfferHook = HookEvent(EVENT_XMPP_FILETRANSFER_RECEIVE);
    FWebSignOn = std::make_unique<TVxWebSignOn>();
    WorkgroupEvent = std::make_unique<TVxWorkgroupEvent>();
    WorkgroupEvent->Start();
}

bool TfrmMain::FindXMPPSession()
{
    DebugMsg("开始查找服务 /service/protocol/xmpp");
    XMPPSession = nullptr;
    ComPtr<IVxServiceSet> services;
    if (Succeeded(ServiceManagerObject()->EnumServices(SERVICE_PROTOCOL_XMPP.Type, services.ReleaseAndGetAddressOf())) &&
        services) {
        std::int32_t count = 0;
        OleCheck(services->Get_Count(&count));
        if (count != 0) {
            ComPtr<IVxService> service;
            OleCheck(services->Get_DefaultService(service.ReleaseAndGetAddressOf()));
            if (service)
                XMPPSession = service.As<IVxXMPPSession>();
        }
    } else {
        (void)GetErrorInfo();
    }
    return XMPPSession != nullptr;
}

WideString TfrmMain::QueryJIDName(const WideString& jid)
{
    Variant result(jid);
    FireSyncEvent(FQueryJIDEvent, Variant(jid), Variant(), &result);
    return result.ToString();
}

bool TfrmMain::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    TVxStandAloneEventForm::OnEvent(HookHandle, wParam, lParam, pValResult);
    if (HookHandle == FConnectResultHook) {
        ConnectResult();
    } else if (HookHandle == FDisconnectHook) {
        Disconnected(wParam.ToInt32());
    } else if (HookHandle == FVCardUpdateHook || HookHandle == FVCardFetchHook || HookHandle == FPresenceChangeHook) {
        // The own card or presence changed: the nick-name line follows.
        const bool cardOk = HookHandle == FPresenceChangeHook || lParam.ToInt32() == 0;
        if (FLoggedIn && cardOk && SameJID(wParam.ToString(), GetOwnJID(), false)) {
            UpdateNickLine();
            ShowOwnHeadPicture(imgHeadImage);
            if (HookHandle != FPresenceChangeHook)
                UpdateTrayHint();
            // Shown again: the requests closed while hidden are asked again,
            // out of this event's delivery.
            if (HookHandle == FPresenceChangeHook && !PostponedSubscriptions().empty())
                QTimer::singleShot(0, this, [] { AskPostponedSubscriptions(); });
        }
    } else if (HookHandle == FConfigAfterChangeHook) {
        ConfigAfterChange(wParam.ToString(), lParam);
    } else if (HookHandle == FPrivacyCompleteHook) {
        EnsureBlockList();
    } else if (HookHandle == FSubscribeHook) {
        // The library waits inside this event; the user's answer is sent
        // from here, by hand, and the library sends none (an empty result).
        if (pValResult) {
            *pValResult = Variant();
            AnswerSubscription(wParam.ToString());
        }
    } else if (HookHandle == FRosterItemErrorHook) {
        // An add the server refused comes without a code; an answer to a
        // contact's request to add the user that could not be sent, with one.
        WideString text = lParam.IsEmpty()
                              ? TranslateText(u"add friend (%s) faild!")
                              : TranslateText(u"Your answer to the contact request of %s could not be sent.");
        const auto at = text.find(u"%s");
        if (at != WideString::npos)
            text.replace(at, 2, wParam.ToString());
        ShowSysPopup(3, AppName, text, 8000);
    } else if (HookHandle == FRosterFetchErrorHook) {
        // The contact list stays empty for this login: the user learns why.
        const WideString reason = wParam.ToString();
        WideString text;
        if (reason == u"depth")
            text = TranslateText(u"The contact list could not be loaded: the server's answer was nested too deeply.");
        else if (reason == u"unanswered")
            text = TranslateText(
                u"The contact list could not be loaded: the server did not send it. Log in again to retry.");
        else if (reason == u"refused")
            text = TranslateText(u"The contact list could not be loaded: the server refused to send it.");
        else
            text = TranslateText(u"The contact list could not be loaded: the server's answer was too large.");
        ShowSysPopup(3, AppName, text, 8000);
    } else if (HookHandle == FMessagePoolChangeHook) {
        UpdateMessageCount();
    } else if (HookHandle == FJingleInitiateHook) {
        // A picture a chat view asked for, else a session for the chat windows.
        if (!AttachFaceSession(lParam) && ::vx::host::MsgConcentrator())
            (void)::vx::host::MsgConcentrator()->ShowJingleSession(wParam.ToString(), lParam.ToUnknown().Get());
    } else if (HookHandle == FFileOfferHook) {
        // A file offer goes to its sender's chat frame; a stranger's, while
        // the user hides strangers' messages, goes nowhere and is not answered.
        const auto offer = lParam.ToInterface<IVxXMPPFileTransferRecv>();
        WideString from;
        if (offer && Succeeded(offer->Get_FromJID(&from)) && IsHiddenStranger(from))
            return false;
        if (offer && ::vx::host::MsgConcentrator())
            (void)::vx::host::MsgConcentrator()->ShowFileOffer(offer.Get());
    }
    return false;
}

// Contacts in the group "block" are blocked by the server in every respect:
// the privacy list "block" starts with the program's own item for that group
// and is the default list. A list of that name that starts with another item
// is the user's own and stays as it is.
void TfrmMain::EnsureBlockList()
{
    ComPtr<IVxXMPPPrivacy> privacy;
    OleCheck(XMPPSession->Get_Privacy(privacy.ReleaseAndGetAddressOf()));
    if (!privacy)
        return;
    const WideString name = u"block";
    ComPtr<IVxXMPPPrivacyList> list;
    if (Failed(privacy->Get_Lists(Variant(name), list.ReleaseAndGetAddressOf())) || !list) {
        (void)GetErrorInfo();
        OleCheck(privacy->New(name, list.ReleaseAndGetAddressOf()));
    }
    std::int32_t count = 0;
    OleCheck(list->Get_Count(&count));
    ComPtr<IVxXMPPPrivacyItem> item;
    if (count == 0) {
        OleCheck(list->Add(XMPPpiGroup, name, VARIANT_FALSE, 1, item.ReleaseAndGetAddressOf()));
    } else {
        OleCheck(list->Get_Items(0, item.ReleaseAndGetAddressOf()));
        TVxXMPPPrivacyItemType type = XMPPpiNone;
        WideString value;
        OleCheck(item->Get_Types(&type));
        OleCheck(item->Get_Value(&value));
        if (type != XMPPpiGroup || value != name) {
            DebugMsg("隐私列表block的第一项不是block组，不修改");
            return;
        }
    }
    OleCheck(item->Set_OptionMessage(VARIANT_TRUE));
    OleCheck(item->Set_OptionPresenceIn(VARIANT_TRUE));
    OleCheck(item->Set_OptionPresenceOut(VARIANT_TRUE));
    OleCheck(item->Set_OptionIQ(VARIANT_TRUE));
    // Both requests wait for the server's answer, and the connection may be
    // lost meanwhile: the login has ended then and so does this work, quietly
    // (the next login does it again). A live server's refusal is raised.
    const auto answered = [this](HRESULT hr) {
        if (!IsXMPPConnected(XMPPSession.Get())) {
            (void)GetErrorInfo();
            return false;
        }
        OleCheck(hr);
        return true;
    };
    if (answered(list->Update()))
        (void)answered(privacy->Default(name));
}

void TfrmMain::ConfigAfterChange(const WideString& key, const Variant& value)
{
    if (WideSameText(key, Con_User_AutoHistory.Key)) {
        if (FMessageLogCenter)
            FMessageLogCenter->SetEnabled(value.ToBool());
    } else if (WideSameText(key, Con_User_PresenceStatus.Key)) {
        // A change made elsewhere (the options) is sent; the window's own store is not.
        if (!FStoringStatus)
            ChangeStatusText(value.ToString());
    } else if (WideSameText(key, Con_User_HookAutoCheck.Key) || WideSameText(key, Con_User_HookScreen.Key)) {
        if (FSwitchState) {
            TVxConfigData& config = *GlobalConfigData();
            if (config.Get(config.UserStore(), Con_User_HookAutoCheck))
                FSwitchState->Start();
            else
                FSwitchState->Stop();
        }
    }
}

QWidget* TfrmMain::CurrentFace() const { return FFaces->currentWidget(); }
QWidget* TfrmMain::Pages() const { return pgcMain; }

void TfrmMain::TearDown()
{
    // The tree goes with the window's children, after this object's own
    // parts: what it signals on its way out must not reach the window.
    if (RosterTree) {
        QObject::disconnect(RosterTree->model(), nullptr, this, nullptr);
        QObject::disconnect(RosterTree->selectionModel(), nullptr, this, nullptr);
    }
    timInit.stop();
    timLogin.stop();
    timRelogin.stop();
    timUriCommand.stop();
    timMsgCheck.stop();
    if (FMainFrameService)
        FMainFrameService->RemoveUIObjects();
    FRecentContacts.reset();
    FreeShortSentenceList();
    FreeAVSettingForm();
    FreeSetPlayMusic();
    FVoice.reset();
    FSwitchState.reset();
    // As a logout does: the transfers save their list and let the login's
    // store go, so that its last writes are made with the window and not by
    // a static destructor at exit, after the libraries it needs have gone.
    transfer::FreeFileTransfers();
    CloseMessageStore();
    FMessagePool.reset();
    if (TVxMainFrameService* frame = ::vx::host::MainFrameService())
        frame->SetCustomfaceDatabase(nullptr);
    FreeFaceServices();
    FreeSmileyAddForm();
    CloseAllVCardViews();
    FreeHeadImageCenter();
    WorkgroupEvent.reset();
    FWebSignOn.reset();
    FreeSmsForm();
    for (std::int32_t* hook : {&FConnectResultHook, &FDisconnectHook, &FVCardUpdateHook, &FVCardFetchHook,
                               &FPresenceChangeHook, &FConfigAfterChangeHook, &FMessagePoolChangeHook,
                               &FRosterItemErrorHook, &FRosterFetchErrorHook, &FPrivacyCompleteHook, &FSubscribeHook,
                               &FJingleInitiateHook, &FFileOfferHook})
        if (*hook != 0) {
            UnHookEvent(*hook);
            *hook = 0;
        }
    for (std::int32_t* event : {&FHotKeyEvent, &FQueryJIDEvent})
        if (*event != 0) {
            (void)RemoveEvent(*event);
            *event = 0;
        }
    if (FMessagePool && FMessageFilter)
        FMessagePool->RemoveFilter(FMessageFilter.Get());
    FMessageFilter = nullptr;
    // The plugins go before the services they may still hold.
    FMsgConcentrator.reset();
    XMPPSession = nullptr;
    FPluginManager.reset();
    FMainFrameService.reset();
    if (TVxConfigData* config = GlobalConfigData()) {
        try {
            config->SaveFormBounds(*this);
            config->SaveAll();
        } catch (const std::exception& e) {
            DebugMsg(std::string("保存配置失败: ") + e.what());
        }
    }
    for (std::int32_t* event : {&FAskToExitEvent, &FShutdownEvent})
        if (*event != 0) {
            (void)RemoveEvent(*event);
            *event = 0;
        }
}

} // namespace vx::host
