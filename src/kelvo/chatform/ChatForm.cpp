// Main thread only.
#include "kelvo/chatform/ChatForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/chat/OccupantPersons.h"
#include "kelvo/chatform/ChatWindowService.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/pickers/InviteMuti.h"
#include "kelvo/portal/PortalUpload.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/themes/ThemeMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vx::host {

namespace {

TVxChatFormHost& FormHost()
{
    static TVxChatFormHost host;
    return host;
}

bool Connected(IVxXMPPSession* session)
{
    TVxXMPPSessionState state = XMPPssDisconnect;
    return session && Succeeded(session->Get_SessionState(&state)) && state == XMPPssConnected;
}

TVxXMPPPresenceShow ShowOf(IVxXMPPRosterItem* item)
{
    ComPtr<IVxXMPPPresence> presence;
    TVxXMPPPresenceShow show = XMPPswOffline;
    if (item && Succeeded(item->Get_Presence(presence.ReleaseAndGetAddressOf())) && presence)
        (void)presence->Get_Show(&show);
    return show;
}

WideString MessageText(IVxXMPPMessage* message, HRESULT (IVxXMPPMessage::*get)(WideString*))
{
    WideString text;
    OleCheck((message->*get)(&text));
    return text;
}

bool HasText(IVxXMPPMessage* message)
{
    return !MessageText(message, &IVxXMPPMessage::Get_HtmlBody).empty() ||
           !MessageText(message, &IVxXMPPMessage::Get_Body).empty();
}

TVxXMPPMessageType TypeOf(IVxXMPPMessage* message)
{
    TVxXMPPMessageType type = XMPPmtNormal;
    OleCheck(message->Get_MessageType(&type));
    return type;
}

std::vector<ComPtr<IVxXMPPMessage>> Messages(TVxInterfaceList* list)
{
    std::vector<ComPtr<IVxXMPPMessage>> messages;
    std::int32_t count = 0;
    if (list)
        OleCheck(list->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        OleCheck(list->Get_Items(i, item.ReleaseAndGetAddressOf()));
        if (auto message = item.As<IVxXMPPMessage>())
            messages.push_back(std::move(message));
    }
    return messages;
}

QToolButton* ToolButton(QWidget* bar, const char* name, const char16_t* caption, int image)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(Tr(caption));
    button->setToolTip(button->text());
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setMinimumWidth(85);
    if (TmodSkin* skin = modSkin())
        button->setIcon(QIcon(QPixmap::fromImage(skin->GetPngImage(image))));
    bar->layout()->addWidget(button);
    return button;
}

// A catalogue text with the nickname in place of its "%s".
WideString WithNick(WideString line, const WideString& nick)
{
    if (const auto at = line.find(u"%s"); at != WideString::npos)
        line.replace(at, 2, nick);
    return line;
}

} // namespace

const TVxChatFormHost& ChatFormHost() { return FormHost(); }
void SetChatFormHost(TVxChatFormHost host) { FormHost() = std::move(host); }

TfrmChat::TfrmChat(QWidget* owner) : TVxPeerChatFrame(owner)
{
    setObjectName(QStringLiteral("frmChat"));
    BuildControls();
    FRecordedWaiting = std::make_unique<TVxDisplayCalls>();

    FService = MakeCom<TVxChatWindowService>();
    FService->Bind(this);

    FFilter = MakeCom<TMessageFilterController>(
        [this](IVxXMPPMessage* message, bool& handled) { ProcessMessage(message, handled); });
    if (TVxMessagePool* pool = MessagePool())
        pool->AddFilter(FFilter.Get());

    FStateNotifyHook = HookEvent(EVENT_XMPP_MESSAGE_STATE_NOTIFY);
    FTerminateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_TERMINATE);
    FSessionStateHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_STATE);
    FWarningHook = HookEvent(EVENT_XMPP_JINGLE_SESSION_WARNING);
    FDiscoInfoHook = HookEvent(EVENT_XMPP_SERVICE_DISCOINFO);
    FPresenceHook = HookEvent(EVENT_XMPP_PRESENCE_CHANGE);
    FVCardHook = HookEvent(EVENT_XMPP_VCARD_FETCHRESULT);
    FRoomItemAddHook = HookEvent(EVENT_XMPP_CONFERENCE_ITEM_ADD);
    FRoomItemDeleteHook = HookEvent(EVENT_XMPP_CONFERENCE_ITEM_DELETE);
    FRoomItemChangeHook = HookEvent(EVENT_XMPP_CONFERENCE_ITEM_CHANGE);
    FRoomJoinHook = HookEvent(EVENT_XMPP_CONFERENCE_JOIN);
    FRoomLeaveHook = HookEvent(EVENT_XMPP_CONFERENCE_LEAVE);

    frmSend->ChatStates = true;
    frmSend->ChatFrame = this;
    memRecive->OnDocumentReady = [this](TVxHtmlEditor*) { memReciveDocumentReady(); };
    // Files: the page's externals, given to every page the view loads.
    CreateExternals();
    // The conversation theme's own page: it gets the session's own item and roster.
    memRecive->SetSessionObjects(true);
    memRecive->SetDefaultPage(ChatThemePage);
    ThemeMenu = new TVxThemeMenu(this, memRecive);
    btnThemes->setMenu(ThemeMenu);
    SetComposerEditor(&frmSend->Editor());
}

TfrmChat::~TfrmChat() { TfrmChat::Detach(); }

std::size_t TfrmChat::RecordedWaiting() const { return FRecordedWaiting->Items().size(); }

void TfrmChat::Detach()
{
    // A plugin that keeps the service finds it unbound.
    if (FService)
        FService->Bind(nullptr);
    FService = nullptr;
    for (std::int32_t* hook : {&FStateNotifyHook, &FTerminateHook, &FSessionStateHook, &FWarningHook,
                               &FDiscoInfoHook, &FPresenceHook, &FVCardHook, &FRoomItemAddHook,
                               &FRoomItemDeleteHook, &FRoomItemChangeHook, &FRoomJoinHook, &FRoomLeaveHook})
        if (const std::int32_t handle = std::exchange(*hook, 0))
            UnHookEvent(handle);
    if (TVxMessagePool* pool = MessagePool())
        pool->RemoveFilter(FFilter.Get());
    if (FFilter)
        FFilter->OnProcess = nullptr;
    FFilter = nullptr;
    // The view's callbacks must not reach a frame on its way out.
    memRecive->OnDocumentReady = nullptr;
    // Files: a running upload goes with the frame, and every offer the page
    // never showed is refused, as the user's Refuse does: each sender gets
    // its answer.
    memRecive->OnGetExternal = nullptr;
    for (const auto& offer : std::exchange(FPendingOffers, {}))
        (void)offer->Deny();
    FUpload.reset();
    // The composer outlives this part of the frame: its last "paused" goes
    // only to a peer that is reached, and it asks the frame nothing more.
    if (frmSend->ChatFrame) {
        if (!PeerConfirmed())
            frmSend->ChatStates = false;
        frmSend->ChatFrame = nullptr;
    }
}

void TfrmChat::BuildControls()
{
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    resize(623, 447);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TntToolBar1 = new QWidget(this);
    TntToolBar1->setObjectName(QStringLiteral("TntToolBar1"));
    TntToolBar1->setMinimumHeight(22);
    auto* bar = new QHBoxLayout(TntToolBar1);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    btnSendFile = ToolButton(TntToolBar1, "btnSendFile", u"Send file", 7);
    btnMessageLog = ToolButton(TntToolBar1, "btnMessageLog", u"History", 17);
    btnInvite = ToolButton(TntToolBar1, "btnInvite", u"Invite", 45);
    btnCall = ToolButton(TntToolBar1, "btnCall", u"Call", 25);
    btnAssistance = ToolButton(TntToolBar1, "btnAssistance", u"Assistance", 30);
    btnThemes = ToolButton(TntToolBar1, "btnThemes", u"Themes", 35);
    btnThemes->setToolTip(Tr(u"Thremes"));
    btnThemes->setPopupMode(QToolButton::InstantPopup);
    btnAddFriend = ToolButton(TntToolBar1, "btnAddFriend", u"Add contact", 3);
    bar->addStretch(1);
    // Calls and assistance start here: both buttons are shown, their enabled
    // state follows the peer's presence and features (UpdateButtons).
    btnAddFriend->hide();
    layout->addWidget(TntToolBar1);

    popMedia = new QMenu(this);
    popMedia->setObjectName(QStringLiteral("popMedia"));
    miAudioCall = popMedia->addAction(Tr(u"Audio call"));
    miAudioCall->setObjectName(QStringLiteral("miAudioCall"));
    miVideoCall = popMedia->addAction(Tr(u"Video call"));
    miVideoCall->setObjectName(QStringLiteral("miVideoCall"));
    // Radio items of one group: the mark says which call runs, none when
    // none does (ShowCallMarks), never what was last clicked.
    auto* calls = new QActionGroup(popMedia);
    calls->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* item : {miAudioCall, miVideoCall}) {
        item->setCheckable(true);
        calls->addAction(item);
    }
    popMedia->addSeparator();
    miAVSetGuide = popMedia->addAction(Tr(u"Audio/Video guide"));
    miAVSetGuide->setObjectName(QStringLiteral("miAVSetGuide"));
    btnCall->setMenu(popMedia);
    btnCall->setPopupMode(QToolButton::InstantPopup);
    connect(popMedia, &QMenu::aboutToShow, this, [this] { popMediaPopup(); });
    connect(miAudioCall, &QAction::triggered, this, [this] { miAudioCallClick(); });
    connect(miVideoCall, &QAction::triggered, this, [this] { miVideoCallClick(); });
    connect(miAVSetGuide, &QAction::triggered, this, [this] { miAVSetGuideClick(); });

    connect(btnSendFile, &QToolButton::clicked, this, [this] { btnSendFileClick(); });
    connect(btnMessageLog, &QToolButton::clicked, this, [this] { btnMessageLogClick(); });
    connect(btnInvite, &QToolButton::clicked, this, [this] { btnInviteClick(); });
    connect(btnAssistance, &QToolButton::clicked, this, [this] { btnAssistanceClick(); });
    connect(btnAddFriend, &QToolButton::clicked, this, [this] { btnAddFriendClick(); });

    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    layout->addWidget(body, 1);

    TntPanel2 = new QWidget(body);
    TntPanel2->setObjectName(QStringLiteral("TntPanel2"));
    auto* column = new QVBoxLayout(TntPanel2);
    column->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Vertical, TntPanel2);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    column->addWidget(Splitter1);

    TntPanel3 = new QWidget(Splitter1);
    TntPanel3->setObjectName(QStringLiteral("TntPanel3"));
    auto* viewArea = new QVBoxLayout(TntPanel3);
    viewArea->setContentsMargins(0, 0, 0, 0);
    viewArea->setSpacing(0);
    memRecive = new TVxHtmlEditor(TntPanel3);
    memRecive->setObjectName(QStringLiteral("memRecive"));
    memRecive->setAcceptDrops(false);
    // The notice bar sits above the view, never over it: laid over the page
    // it hid the header line of the first message. While it shows, the view
    // is 20 pixels shorter (and keeps its end in sight, memReciveDocumentReady).
    pnlNotify = new QWidget(TntPanel3);
    pnlNotify->setObjectName(QStringLiteral("pnlNotify"));
    pnlNotify->setAutoFillBackground(true);
    QPalette notice = pnlNotify->palette();
    notice.setColor(QPalette::Window, QColor(0xCE, 0xEC, 0xF4)); // 16051406 as 0x00BBGGRR
    pnlNotify->setPalette(notice);
    auto* noticeRow = new QHBoxLayout(pnlNotify);
    noticeRow->setContentsMargins(4, 0, 4, 0);
    lblNotify = new QLabel(pnlNotify);
    lblNotify->setObjectName(QStringLiteral("lblNotify"));
    lblNotify->setTextFormat(Qt::PlainText);
    lblNotify->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    noticeRow->addWidget(lblNotify);
    pnlNotify->setFixedHeight(20);
    pnlNotify->hide();
    viewArea->addWidget(pnlNotify);
    viewArea->addWidget(memRecive, 1);

    TntPanel1 = new QWidget(Splitter1);
    TntPanel1->setObjectName(QStringLiteral("TntPanel1"));
    TntPanel1->setMinimumHeight(100);
    auto* composerArea = new QVBoxLayout(TntPanel1);
    composerArea->setContentsMargins(0, 0, 0, 0);
    frmSend = new TfrmSend(TntPanel1);
    frmSend->setObjectName(QStringLiteral("frmSend"));
    composerArea->addWidget(frmSend);
    Splitter1->addWidget(TntPanel3);
    Splitter1->addWidget(TntPanel1);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({234, 213});
    row->addWidget(TntPanel2, 1);

    imgSplitter = new QWidget(body);
    imgSplitter->setObjectName(QStringLiteral("imgSplitter"));
    imgSplitter->setFixedWidth(5);
    row->addWidget(imgSplitter);
    pnlInfo = new QWidget(body);
    pnlInfo->setObjectName(QStringLiteral("pnlInfo"));
    pnlInfo->setFixedWidth(160);
    auto* info = new QVBoxLayout(pnlInfo);
    info->setContentsMargins(0, 0, 0, 0);
    Pages = new TVxChatPageControl(pnlInfo);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->SetTabSize(0, 22);
    info->addWidget(Pages);
    row->addWidget(pnlInfo);

    timNotify = new QTimer(this);
    timNotify->setObjectName(QStringLiteral("timNotify"));
    timNotify->setSingleShot(true);
    timNotify->setInterval(3000);
    connect(timNotify, &QTimer::timeout, this, [this] { HideNotice(); });
}

// --- starting and the conversation ------------------------------------------

void TfrmChat::Start()
{
    frmSend->FromJID = GetOwnFullJID();
    frmSend->MessageType = XMPPmtChat;
    frmSend->ChatFrame = this;
    frmSend->SetRecipients(Addressee());
    // A room occupant's window is with a person: the one it was opened for
    // (a notice's writer), else the one the room shows under the nickname now.
    if (!FOccupantWindow && HasResource(JID()) && IsOccupantAddress(JID())) {
        FOccupantWindow = true;
        const WideString& wanted = TWantedOccupantPerson::Now();
        FOccupantRealJID = wanted.empty() ? OccupantNow(JID()).RealJID : JIDWithoutRes(wanted);
        FOccupantSaid = OccupantStand();
    }

    FPeerService = nullptr;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // Hidden: nothing asks the contact's resource anything.
    if (Connected(session.Get()) && !UserHidden()) {
        ComPtr<IVxXMPPService> service;
        if (Succeeded(session->QueryServices(JID(), WideString(), service.ReleaseAndGetAddressOf())) && service) {
            FPeerService = service;
            // The answer comes as "/event/xmpp/service/discoinf".
            if (Failed(service->DiscoInfo(VARIANT_FALSE)))
                DebugMsg("chat: disco#info request failed for " + WideToUtf8(JID()));
        }
    }
    UpdateButtons();
    UpdateCaption();
    UpdatePresenceState();
    if (Pages->count() == 0) {
        Pages->ShowUserInfo();
        Pages->LoadPanels();
        Pages->SelectDefaultPage();
    }
}

void TfrmChat::AppendMessage(IVxXMPPMessage* message)
{
    if (message && HasText(message))
        memRecive->AppendMessage(message, false, SenderName(message));
}

WideString TfrmChat::SenderName(IVxXMPPMessage* message) const
{
    // A room's occupant writes from the room's address: the message names
    // the occupant (its nickname), not the room.
    if (!HasResource(JID()) || !IsOccupantAddress(JID()))
        return {};
    const WideString from = MessageText(message, &IVxXMPPMessage::Get_FromJID);
    return SameJID(from, JID(), true) ? JIDResource(from) : WideString();
}

WideString TfrmChat::ChatPageJID() const
{
    // An occupant's card is that of its real address where the room shows
    // it, none where the room hides it: never the room's. A window that
    // knows its person shows theirs, whoever holds the nickname now.
    if (FOccupantWindow && !FOccupantRealJID.empty())
        return FOccupantRealJID;
    return HasResource(JID()) && IsOccupantAddress(JID()) ? OccupantNow(JID()).RealJID : JID();
}

void TfrmChat::AppendSysText(const WideString& text) { memRecive->AppendSysMessage(text); }
void TfrmChat::AppendSysHtml(const WideString& html) { memRecive->AppendSysHtml(html); }

void TfrmChat::SendFile() { btnSendFileClick(); }

void TfrmChat::AddSessionTab(IUnknown* session)
{
    const auto jingle = ComPtr<IUnknown>(session).As<IVxJingleSession>();
    if (!jingle)
        return;
    WideString sid;
    OleCheck(jingle->Get_SessionID(&sid));
    if (std::find(FSessionIDs.begin(), FSessionIDs.end(), sid) == FSessionIDs.end())
        FSessionIDs.push_back(sid);
    Pages->ShowJingleSession(session);
    if (TmodSkin* skin = modSkin())
        skin->SkinControl(window(), nullptr);
}

void TfrmChat::Activated()
{
    FUnreadCount = 0;
    UpdateCaption();
    if (frmSend->isVisible())
        frmSend->FocusEditor();
}

void TfrmChat::Deactivated() {}

void TfrmChat::ProcessMessage(IVxXMPPMessage* message, bool& handled)
{
    handled = false;
    if (!message || TypeOf(message) != XMPPmtChat)
        return;
    // Another person under the occupant's nickname writes, or is written
    // to, in a window of their own.
    if (AddressTakenByAnother())
        return;
    const WideString own = GetOwnFullJID();
    const WideString from = MessageText(message, &IVxXMPPMessage::Get_FromJID);
    const WideString to = MessageText(message, &IVxXMPPMessage::Get_ToJID);
    const bool withResource = HasResource(JID());
    const auto isPeer = [&](const WideString& jid) {
        return SameJID(jid, JID(), withResource) || (!FAddressee.empty() && SameJID(jid, FAddressee, true));
    };
    bool fromPeer = isPeer(from) && SameJID(own, to, false);
    const bool toPeer = isPeer(to) && SameJID(from, own, false);
    // Another resource of the contact writes: unless it has a window of its
    // own, this conversation goes on with it. An occupant of a room is a
    // person of its own and never shares a window.
    if (!fromPeer && withResource && HasResource(from) && SameJID(from, JID(), false) && SameJID(own, to, false) &&
        !IsOccupantAddress(JID())) {
        TVxChatRouter* router = ProgramChatRouter();
        const TVxChatFrame* holder = router ? router->FindFrame(from) : nullptr;
        fromPeer = !holder || holder == this;
    }
    if (!fromPeer && !toPeer)
        return;
    handled = true;
    if (fromPeer)
        AnswerResourceOf(from);
    if (!FHistoryLoaded && !memRecive->IsLoaded() && HasText(message) && StoreRecords())
        FRecordedWaiting->Push({ComPtr<IVxXMPPMessage>(message), {}, TMessageItem::ikMessage});
    AppendMessage(message);
    // Shown live: whether the store took it is known once this turn's write
    // is settled (a failed write of the file fails the turn's messages).
    if (FHistoryLoaded && HasText(message) && StoreRecords()) {
        if (FLiveUnsettled.empty())
            QTimer::singleShot(0, this, [this] { TellNotStored(); });
        FLiveUnsettled.emplace_back(message);
    }
    WordBool active = VARIANT_TRUE;
    if (IVxChatFrameHost* host = Host())
        OleCheck(host->IsActive(&active));
    if (!active)
        ++FUnreadCount;
    UpdateCaption();
    QWidget* form = window();
    if (form && (!form->isActiveWindow() || form->isMinimized()))
        FlashFormWindow(form);
}

bool TfrmChat::StoreRecords() const
{
    history::TVxMessageLogCenter* store = ChatFormHost().MessageStore ? ChatFormHost().MessageStore() : nullptr;
    return store && store->Enabled() && !store->Replaying();
}

void TfrmChat::TellNotStored()
{
    const std::vector<ComPtr<IVxXMPPMessage>> shown = std::exchange(FLiveUnsettled, {});
    history::TVxMessageLogCenter* store = ChatFormHost().MessageStore ? ChatFormHost().MessageStore() : nullptr;
    if (!store || shown.empty())
        return;
    const auto notStored = static_cast<std::size_t>(
        std::count_if(shown.begin(), shown.end(), [store](const auto& message) { return store->NotStored(message.Get()); }));
    if (notStored == 0) {
        FToldNotStored = false;
        return;
    }
    // Once for a run of failed writes: a flood into a failing store is one line.
    if (std::exchange(FToldNotStored, true))
        return;
    WideString line = notStored == 1
                          ? TranslateText(u"The history cannot be written now: the message above is not in it, nor "
                                          u"are those that come while it cannot be written. They are written to it "
                                          u"once it can.")
                          : TranslateText(u"The history cannot be written now: the %s messages above are not in it, "
                                          u"nor are those that come while it cannot be written. They are written to "
                                          u"it once it can.");
    if (const auto at = line.find(u"%s"); at != WideString::npos)
        line.replace(at, 2, Utf8ToWide(std::to_string(notStored)));
    AppendSysText(line);
}

void TfrmChat::LoadHistory()
{
    TVxConfigData* config = GlobalConfigData();
    IVxConfigData* user = config ? config->UserStore() : nullptr;
    const bool showHistory = config ? config->Get(user, Con_User_ShowHistory) : Con_User_ShowHistory.Default;
    const std::int32_t history = showHistory ? (config ? config->Get(user, Con_User_History) : Con_User_History.Default) : 0;
    const std::int32_t unreadLimit = config ? config->Get(user, Con_User_Unread) : Con_User_Unread.Default;

    // An occupant of a room is kept by the full address: only what that
    // occupant wrote or was sent is taken and shown. A contact's unread
    // messages are taken from every resource, and the last writer is answered.
    const bool occupant = IsOccupantAddress(JID());
    // Where the room shows who the occupant is, the window is with that
    // person: another one's messages under the nickname are not theirs.
    const WideString person = occupant ? FOccupantRealJID : WideString();
    const auto personsOwn = [&](IVxXMPPMessage* message) {
        return person.empty() || SameJID(OccupantPersonOf(message), person, false);
    };
    std::vector<ComPtr<IVxXMPPMessage>> pooled;
    // Those the pool let go unread past its bounds, told here.
    std::int64_t dropped = 0;
    if (TVxMessagePool* pool = MessagePool()) {
        pooled = Messages(
            pool->TakeMessagesFromOfType(occupant ? JID() : JIDWithoutRes(JID()), XMPPmtChat, personsOwn).Get());
        if (!occupant)
            dropped = pool->TakeDroppedChats(JID());
    }
    const auto ours = [&](IVxXMPPMessage* message) {
        return !occupant || ((SameJID(MessageText(message, &IVxXMPPMessage::Get_FromJID), JID(), true) ||
                              SameJID(MessageText(message, &IVxXMPPMessage::Get_ToJID), JID(), true)) &&
                             personsOwn(message));
    };

    history::TVxMessageLogCenter* store = ChatFormHost().MessageStore ? ChatFormHost().MessageStore() : nullptr;
    ComPtr<IVxMessageLog> log;
    bool logFailed = false;
    // A store that did not open shows no history: the messages come as they
    // came, and the window says so once.
    try {
        if (store)
            OleCheck(store->FindOrCreateLog(JID(), log.ReleaseAndGetAddressOf()));
    } catch (const std::exception& e) {
        log = nullptr;
        logFailed = true;
        DebugMsg(kDebugError, "chat: the history of %s cannot be read: %s", WideToUtf8(JID()).c_str(), e.what());
    }
    // A log the store could not make (its file cannot be written) holds
    // none of what waits: what the store keeps to write again is told as
    // not in the history, not as a history that could not be read.
    std::size_t notWritten = 0;
    if (logFailed)
        notWritten = static_cast<std::size_t>(std::count_if(
            pooled.begin(), pooled.end(), [store](const auto& message) { return store->NotStored(message.Get()); }));
    if (logFailed && notWritten == 0)
        AppendSysText(Tr(u"The history of this conversation could not be read.").toStdU16String());
    // The store holds the pooled messages only when it recorded them as they
    // came, and wrote them: those whose write failed are shown from here.
    bool recorded = log && store->Enabled();
    std::vector<ComPtr<IVxXMPPMessage>> unstored;
    std::int32_t pooledStored = static_cast<std::int32_t>(pooled.size());
    if (recorded) {
        store->WriteAgain();
        for (const auto& message : pooled)
            if (store->NotStored(message.Get()))
                unstored.push_back(message);
        pooledStored -= static_cast<std::int32_t>(unstored.size());
    }
    // So are the live ones that waited for the page: shown from the log,
    // once. Those that left the view's bound are in the log too: the log
    // shows as many as the view keeps, and only those it cannot show are
    // told as left out.
    std::vector<ComPtr<IVxXMPPMessage>> taken;
    const TVxDisplayCalls recordedWaiting = std::exchange(*FRecordedWaiting, {});
    // Those the store could not write show as they came, and are counted
    // with the pooled ones it could not write.
    std::size_t waitingUnstored = 0;
    for (const TMessageItem& item : recordedWaiting.Items()) {
        if (!recorded)
            continue;
        if (store->NotStored(item.Message.Get()))
            ++waitingUnstored;
        else if (memRecive->TakeQueuedMessage(item.Message.Get()))
            taken.push_back(item.Message);
    }
    const auto waiting = static_cast<std::int32_t>(taken.size());
    const std::int64_t arrived =
        recorded ? static_cast<std::int64_t>(recordedWaiting.Items().size()) + recordedWaiting.LeftOut() : 0;
    const auto live = static_cast<std::int32_t>(
        std::max<std::int64_t>(waiting, std::min<std::int64_t>(arrived, TVxDisplayCalls::kMaxCount)));

    // A read that fails (a busy or damaged file) shows what was read; the
    // messages the log was to show come as they came, and the window says
    // once that the history could not be read.
    std::vector<ComPtr<IVxXMPPMessage>> shown;
    bool failed = false;
    if (log) {
        try {
            std::int32_t wanted = std::max<std::int32_t>(history, 0);
            if (recorded)
                wanted += std::min<std::int32_t>(pooledStored, std::max(unreadLimit, 0)) + live;
            // The room's log holds every occupant's messages: only its newest are looked at.
            if (occupant)
                for (const auto& message : store->NewestWithOccupant(JID(), wanted))
                    if (message && HasText(message.Get()) && ours(message.Get()))
                        shown.push_back(message);
            std::int32_t count = 0;
            if (!occupant)
                OleCheck(log->Count(&count));
            std::int32_t n = std::min(wanted, count);
            // Only the newest rows are looked at: a log whose rows are not
            // chat messages (a contact's normal messages) is not read back whole.
            constexpr std::int32_t kLookBack = 4096;
            const std::int32_t oldest = std::max<std::int32_t>(0, count - std::max(kLookBack, wanted));
            for (std::int32_t i = count - 1; i >= oldest && n > 0; --i) {
                ComPtr<IVxXMPPMessage> message;
                OleCheck(log->Item(i, message.ReleaseAndGetAddressOf()));
                if (!message || TypeOf(message.Get()) != XMPPmtChat || !HasText(message.Get()) ||
                    !ours(message.Get()))
                    continue;
                shown.insert(shown.begin(), message);
                --n;
            }
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "chat: the history of %s cannot be read: %s", WideToUtf8(JID()).c_str(), e.what());
            failed = true;
            recorded = false;
        }
    }
    for (const auto& message : shown)
        memRecive->AppendMessage(message.Get(), true, SenderName(message.Get()));
    if (!failed && arrived > waiting)
        memRecive->LeftOutShownElsewhere(std::min<std::int64_t>(arrived, static_cast<std::int64_t>(shown.size())) -
                                         waiting);
    if (failed)
        AppendSysText(Tr(u"The history of this conversation could not be read.").toStdU16String());
    // The window shows at most the history and `unreadLimit` unread from the
    // log: the unread it leaves out, and those that left the pool, are told
    // with their number and where they are.
    const std::int64_t unreadNotShown =
        recorded ? std::max<std::int64_t>(0, pooledStored - history - std::max(unreadLimit, 0)) + dropped : 0;
    if (unreadNotShown > 0 || (!recorded && dropped > 0)) {
        WideString line = recorded ? TranslateText(u"%s unread messages of this conversation are not shown here: "
                                                   u"the History window (the History button) holds them.")
                          : notWritten > 0
                              ? TranslateText(u"%s unread messages of this conversation are not shown here: too many "
                                              u"came at once. They are written to the history once it can be written.")
                              : TranslateText(u"%s unread messages of this conversation were dropped: too many "
                                              u"came at once.");
        if (const auto at = line.find(u"%s"); at != WideString::npos)
            line.replace(at, 2, Utf8ToWide(std::to_string(recorded ? unreadNotShown : dropped)));
        AppendSysText(line);
    }
    if (!recorded) {
        if (notWritten > 0) {
            WideString line = TranslateText(u"%s messages of this conversation are not in the history: it could not "
                                            u"be written. They show here.");
            if (const auto at = line.find(u"%s"); at != WideString::npos)
                line.replace(at, 2, Utf8ToWide(std::to_string(notWritten)));
            AppendSysText(line);
        }
        for (const auto& message : pooled)
            AppendMessage(message.Get());
    } else if (!unstored.empty() || waitingUnstored > 0) {
        WideString line = TranslateText(u"%s messages of this conversation are not in the history: it could not be "
                                        u"written. They show here.");
        if (const auto at = line.find(u"%s"); at != WideString::npos)
            line.replace(at, 2, Utf8ToWide(std::to_string(unstored.size() + waitingUnstored)));
        AppendSysText(line);
        for (const auto& message : unstored)
            AppendMessage(message.Get());
    }
    if (failed)
        for (const auto& message : taken)
            AppendMessage(message.Get());
    if (!pooled.empty())
        AnswerResourceOf(MessageText(pooled.back().Get(), &IVxXMPPMessage::Get_FromJID));
}

WideString TfrmChat::Addressee() const { return FAddressee.empty() ? JID() : FAddressee; }

// --- a room occupant's window --------------------------------------------------

TfrmChat::TOccupantStand TfrmChat::OccupantStand() const
{
    if (!FOccupantWindow)
        return TOccupantStand::Here;
    const TOccupantNow now = OccupantNow(JID());
    if (!now.Present)
        return now.RoomEntered ? TOccupantStand::Gone : TOccupantStand::RoomLeft;
    // A room that hides real addresses cannot tell two people apart: the
    // nickname back in the room is the occupant again.
    if (!FOccupantRealJID.empty() && !now.RealJID.empty() && !SameJID(FOccupantRealJID, now.RealJID, false))
        return TOccupantStand::Another;
    return TOccupantStand::Here;
}

bool TfrmChat::PeerReached() const { return OccupantStand() == TOccupantStand::Here; }

bool TfrmChat::AddressTakenByAnother() const { return OccupantStand() == TOccupantStand::Another; }

WideString TfrmChat::OccupantPerson() const { return FOccupantWindow ? FOccupantRealJID : WideString(); }

void TfrmChat::SendRefused()
{
    // Someone is in the room under the nickname, but not the person this
    // window is with.
    if (OccupantStand() == TOccupantStand::Another)
        ShowNotice(WithNick(TranslateText(u"The person this window is with has left the room, and someone else "
                                          u"uses the name %s now: nothing was sent."),
                            JIDResource(JID())),
                   5000);
    else
        ShowNotice(WithNick(TranslateText(u"%s is not in the room: nothing was sent."), JIDResource(JID())), 5000);
}

bool TfrmChat::ConfirmSend()
{
    if (!FAskBeforeSend)
        return true;
    // The person the user says yes to is the one asked about.
    const WideString asked = OccupantNow(JID()).RealJID;
    const WideString question =
        asked.empty() ? WithNick(TranslateText(u"Someone joined the room with the name %s, and the room does not "
                                               u"show whether it is the person you wrote with. Send this to them?"),
                                 JIDResource(JID()))
                      : WithNick(WithNick(TranslateText(u"%s is in the room as %s, and this window does not know "
                                                        u"whether that is the person you wrote with. Send this to "
                                                        u"them?"),
                                          JIDResource(JID())),
                                 asked);
    const bool send = AskYesNo(AppName, question, 2);
    // The window or the occupant may have gone while the user was asked.
    if (IsRetired(this) || !send)
        return false;
    if (!PeerReached() || (!asked.empty() && !SameJID(OccupantNow(JID()).RealJID, asked, false))) {
        SendRefused();
        return false;
    }
    FAskBeforeSend = false;
    // Where the room shows them, the one the user said yes to is the person
    // of this conversation from now on.
    if (FOccupantRealJID.empty())
        FOccupantRealJID = asked;
    return true;
}

bool TfrmChat::MayReachPeer()
{
    if (!PeerReached()) {
        SendRefused();
        return false;
    }
    return ConfirmSend();
}

bool TfrmChat::PeerConfirmed() const { return PeerReached() && !FAskBeforeSend; }

void TfrmChat::FollowOccupant()
{
    if (!FOccupantWindow)
        return;
    const TOccupantStand stand = OccupantStand();
    const TOccupantStand said = std::exchange(FOccupantSaid, stand);
    if (stand == said)
        return;
    const WideString nick = JIDResource(JID());
    if (stand == TOccupantStand::Here) {
        // A window that does not know its person (the room hides real
        // addresses, or the window opened while the nickname was away)
        // cannot tell whether the one under the nickname is the occupant:
        // the user hears that someone joined with it and says whether the
        // next act goes to them.
        FAskBeforeSend = FOccupantRealJID.empty();
        const WideString shown = FAskBeforeSend ? OccupantNow(JID()).RealJID : WideString();
        AppendSysText(!FAskBeforeSend ? WithNick(TranslateText(u"%s is in the room again."), nick)
                      : shown.empty()
                          ? WithNick(TranslateText(u"Someone joined the room with the name %s: the room does not "
                                                   u"show whether it is the same person."),
                                     nick)
                          : WithNick(WithNick(TranslateText(u"%s joined the room as %s: this window does not know "
                                                            u"whether that is the person you wrote with."),
                                              nick),
                                     shown));
        return;
    }
    FAskBeforeSend = false;
    // Once gone, the window says nothing more until the occupant is back;
    // only another person under the nickname is worth a line.
    if (said == TOccupantStand::Here && stand == TOccupantStand::RoomLeft)
        AppendSysText(WithNick(
            TranslateText(u"You are no longer in the room: %s does not get what you write here."), nick));
    else if (said == TOccupantStand::Here)
        AppendSysText(WithNick(TranslateText(u"%s has left the room."), nick));
    if (stand == TOccupantStand::Another)
        AppendSysText(WithNick(TranslateText(u"Someone else now uses the name %s in the room: what you write "
                                             u"here does not reach them."),
                               nick));
}

void TfrmChat::AnswerResourceOf(const WideString& sender)
{
    // The address the contact wrote from is answered (a chat goes on with
    // the resource that wrote); a bare sender changes nothing.
    if (!HasResource(sender) || !SameJID(sender, JID(), false) || SameJID(sender, Addressee(), true))
        return;
    FAddressee = SameJID(sender, JID(), true) ? WideString() : sender;
    frmSend->SetRecipients(Addressee());
    UpdateCaption();
}

void TfrmChat::memReciveDocumentReady()
{
    FLoading = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FLoading};
    if (!memRecive->IsLoaded())
        return;
    memRecive->SetWordWrap(true);
    // A view read at its end stays at its end when it gets shorter (the
    // notice bar above it comes and goes); one scrolled back stays where it is.
    memRecive->RunScript(QStringLiteral(
        "(function () { var atEnd = true; function read() { atEnd = window.innerHeight + window.scrollY >= "
        "document.documentElement.scrollHeight - 4; } window.addEventListener('scroll', read, { passive: true }); "
        "window.addEventListener('resize', function () { if (atEnd) window.scrollTo(0, "
        "document.documentElement.scrollHeight); read(); }); })();"));
    if (!std::exchange(FHistoryLoaded, true))
        LoadHistory();
    // Files: the offers that came while the page loaded.
    ShowPendingOffer();
}

// --- closing -----------------------------------------------------------------

bool TfrmChat::CanClose()
{
    if (FLoading)
        return false;
    if (FCloseAllowed)
        return true;
    if (FCloseCheck)
        return false;
    // Nothing to ask (a page that shows no transfers, no call): the answer is
    // yes at once, so that closing all windows for Exit or Logout is not
    // refused for a question nobody needs to answer.
    if ((!memRecive->IsLoaded() || !memRecive->HasScriptMember(QStringLiteral("appendFileRecvMessage"))) &&
        !Pages->HasMediaSession()) {
        SetInfoPanelWidth(160);
        return true;
    }
    FCloseCheck = true;
    QPointer<TfrmChat> self(this);
    memRecive->CanCloseTransfers([self](bool free) {
        if (self)
            self->TransfersAnswered(free);
    });
    return false;
}

void TfrmChat::TransfersAnswered(bool free)
{
    // The check lasts through the boxes: a second close meanwhile waits for
    // this answer instead of asking again.
    const auto refuse = [this] {
        if (IsRetired(this))
            return;
        FCloseCheck = false;
        CloseRefused();
    };
    // Each box runs a loop: a frame retired in one closes nothing more.
    if (!free) {
        if (!ConfirmBox(AppName, TranslateText(u"there are some file still on transfer, continue?"), 0))
            return refuse();
        if (IsRetired(this))
            return;
        memRecive->ClearTransferObjects();
    }
    if (Pages->HasMediaSession()) {
        if (!ConfirmBox(AppName, TranslateText(u"there is a active media session still on transfer, continue?"), 0))
            return refuse();
        if (IsRetired(this))
            return;
    }
    SetInfoPanelWidth(160);
    // Out of the view's callback: closing may free the view. The host asks
    // again and now hears yes; a close that does not happen leaves the next
    // one to ask again.
    QTimer::singleShot(0, this, [this] {
        FCloseCheck = false;
        FCloseAllowed = true;
        QPointer<TfrmChat> self(this);
        CloseHost();
        if (self)
            FCloseAllowed = false;
    });
}

void TfrmChat::SetInfoPanelWidth(int width)
{
    const int delta = width - pnlInfo->width();
    if (delta == 0)
        return;
    if (QWidget* form = window(); form && form != this)
        form->resize(form->width() + delta, form->height());
    pnlInfo->setFixedWidth(width);
}

// --- notices, caption and buttons -------------------------------------------

void TfrmChat::ShowNotice(const WideString& text, int time)
{
    ShowOutsideText(*lblNotify, text);
    pnlNotify->show();
    if (time > 0) {
        timNotify->setInterval(time);
        timNotify->start();
    }
}

void TfrmChat::HideNotice()
{
    timNotify->stop();
    pnlNotify->hide();
}

bool TfrmChat::NoticeShown() const { return !pnlNotify->isHidden(); }
WideString TfrmChat::NoticeText() const { return lblNotify->text().toStdU16String(); }

void TfrmChat::resizeEvent(QResizeEvent* event)
{
    TVxPeerChatFrame::resizeEvent(event);
    if (memRecive->IsLoaded())
        memRecive->RunScript(QStringLiteral("window.scrollTo(0, document.body.scrollHeight);"));
}

ComPtr<IVxXMPPRosterItem> TfrmChat::GetRosterItem() const
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!Connected(session.Get()))
        return nullptr;
    ComPtr<IVxXMPPRosterItem> item;
    if (SameJID(JID(), GetOwnJID(), false)) {
        OleCheck(session->Get_User(item.ReleaseAndGetAddressOf()));
        return item;
    }
    ComPtr<IVxXMPPRoster> roster;
    if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster)
        (void)roster->Get_Items(Variant(JID()), item.ReleaseAndGetAddressOf());
    return item;
}

bool TfrmChat::PeerResourceGone() const
{
    if (!HasResource(JID()) || SameJID(JID(), GetOwnJID(), false))
        return false;
    const ComPtr<IVxXMPPRosterItem> item = GetRosterItem();
    if (!item)
        return false;
    ComPtr<IVxWideStringList> resources;
    OleCheck(item->Get_ResourceList(resources.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (resources)
        OleCheck(resources->Get_Count(&count));
    const WideString bare = JIDWithoutRes(JID());
    const WideString own = JIDResource(JID());
    const TVxChatRouter* router = ProgramChatRouter();
    for (std::int32_t i = 0; i < count; ++i) {
        WideString resource;
        OleCheck(resources->Get_Strings(i, &resource));
        if (resource == own)
            return false;
        // Another resource has a window of its own: that one carries the
        // conversation on, this one stays with its resource. This window,
        // answering another resource that wrote, carries it on itself.
        const TVxChatFrame* holder = router ? router->FindFrame(bare + u"/" + resource) : nullptr;
        if (holder && holder != this)
            return false;
    }
    return true;
}

bool TfrmChat::ResourceOnline(const WideString& jid) const
{
    const ComPtr<IVxXMPPRosterItem> item = GetRosterItem();
    ComPtr<IVxWideStringList> resources;
    std::int32_t index = -1;
    return item && Succeeded(item->Get_ResourceList(resources.ReleaseAndGetAddressOf())) && resources &&
           Succeeded(resources->IndexOf(JIDResource(jid), &index)) && index >= 0;
}

WideString TfrmChat::FindServiceWithFeature(const WideString& ns) const
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!Connected(session.Get()))
        return {};
    ComPtr<IVxXMPPService> server;
    ComPtr<IVxXMPPServiceSet> subs;
    if (Failed(session->Get_Service(server.ReleaseAndGetAddressOf())) || !server ||
        Failed(server->Get_SubServices(subs.ReleaseAndGetAddressOf())) || !subs)
        return {};
    std::int32_t count = 0;
    OleCheck(subs->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPService> sub;
        ComPtr<IVxWideStringList> features;
        if (Failed(subs->Get_Items(i, sub.ReleaseAndGetAddressOf())) || !sub ||
            Failed(sub->Get_Features(features.ReleaseAndGetAddressOf())) || !features)
            continue;
        std::int32_t index = -1;
        if (Succeeded(features->IndexOf(ns, &index)) && index >= 0) {
            WideString jid;
            OleCheck(sub->Get_JID(&jid));
            return jid;
        }
    }
    return {};
}

void TfrmChat::UpdateButtons()
{
    const ComPtr<IVxXMPPRosterItem> item = GetRosterItem();
    const bool own = IsOwnFullJID(JID());
    const bool online = item && ShowOf(item.Get()) != XMPPswOffline && !own;
    btnCall->setEnabled(online && FPeerService && ServiceHasFeature(FPeerService.Get(), kNsJingleCall, true));
    btnAssistance->setEnabled(online && FPeerService &&
                              ServiceHasFeature(FPeerService.Get(), kNsRemoteAssistance, true));
    btnSendFile->setEnabled(item && !own);
    btnInvite->setEnabled(!FindServiceWithFeature(kNsMuc).empty());

    bool friendOfBoth = false;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    ComPtr<IVxXMPPRosterItem> contact;
    if (Connected(session.Get()) && Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
        Succeeded(roster->Get_Items(Variant(JID()), contact.ReleaseAndGetAddressOf())) && contact) {
        TVxXMPPSubscriptionState state = XMPPssNone;
        friendOfBoth = Succeeded(contact->Get_SubscriptionState(&state)) && state == XMPPssBoth;
    }
    btnAddFriend->setVisible(!friendOfBoth);
}

void TfrmChat::AskPeerFeatures()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!Connected(session.Get()) || UserHidden())
        return;
    ComPtr<IVxXMPPService> service;
    if (Failed(session->QueryServices(JID(), WideString(), service.ReleaseAndGetAddressOf())) || !service)
        return;
    FPeerService = service;
    // The answer comes as "/event/xmpp/service/discoinf".
    if (Failed(service->DiscoInfo(VARIANT_FALSE)))
        DebugMsg("chat: disco#info request failed for " + WideToUtf8(JID()));
}

void TfrmChat::UpdatePresenceState()
{
    const bool known = static_cast<bool>(GetRosterItem());
    btnSendFile->setEnabled(known);
    miVideoCall->setEnabled(known);
    miAudioCall->setEnabled(known);
    if (!known)
        ShowNotice(TranslateText(u"the user has offline"), 2000);
}

void TfrmChat::UpdateCaption()
{
    IVxChatFrameHost* host = Host();
    if (!host || !Connected(GetXMPPSession().Get()))
        return;
    WideString name;
    if (const ComPtr<IVxXMPPRosterItem> item = GetRosterItem())
        OleCheck(item->Get_Name(&name));
    else
        name = GetVCardShowJID(JID());
    TVxConfigData* config = GlobalConfigData();
    const bool hide = config && config->GetSystemConfigBool(Con_Sys_HideResourceTitle.Key,
                                                           Con_Sys_HideResourceTitle.Default);
    // The resource shown is the one answered.
    const WideString addressee = Addressee();
    const bool plain = IsBareJID(addressee) || hide;
    WideString caption;
    if (FUnreadCount <= 0)
        caption = plain ? DisplayJID(name) : DisplayJID(name) + u"[" + JIDResource(addressee) + u"]";
    else {
        const WideString count = Utf8ToWide(std::to_string(FUnreadCount));
        caption = plain ? name + u"(" + count + u")" : name + u"[" + JIDResource(addressee) + u"](" + count + u")";
    }
    OleCheck(host->SetCaption(caption));
    if (TmodSkin* skin = modSkin())
        OleCheck(host->SetIcon(&skin->imlRoster, skin->RosterImages().GetImageIndex(JID())));
}

IVxChatWindowService* TfrmChat::ChatWindowService() const { return FService.Get(); }

// --- the tool bar and the media menu ----------------------------------------

void TfrmChat::btnSendFileClick()
{
    if (!MayReachPeer())
        return;
    if (ChatFormHost().SendFiles)
        ChatFormHost().SendFiles(*this);
    else
        ChooseFilesToSend(); // files: through the portal
}

void TfrmChat::btnMessageLogClick() { history::ShowHistory(JID()); }

void TfrmChat::btnInviteClick()
{
    const WideString service = FindServiceWithFeature(kNsMuc);
    if (service.empty() || !MayReachPeer())
        return;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // On the heap: a lost connection frees this window, and the chooser with
    // it, while the chooser is open.
    THeapDialog<TfrmInviteMuti> chooser(this);
    chooser->setWindowTitle(Tr(u"Please select users"));
    chooser->RefreshContacts(session.Get());
    chooser->SetCheckedJIDs({JID()});
    chooser->SetMessageVisible(false);
    chooser->SetShowOffline(false);
    chooser->FixedJID = JID();
    // The chooser is a loop of its own: the occupant may have left, or
    // someone else taken the nickname, while it was open.
    if (chooser.Exec() != QDialog::Accepted || IsRetired(this) || !MayReachPeer())
        return;
    // The conversation's peer is invited also when the chooser's tree does
    // not show them (a stranger, or offline).
    std::vector<WideString> chosen = chooser->GetCheckedJIDs();
    if (std::none_of(chosen.begin(), chosen.end(), [&](const WideString& jid) { return SameJID(jid, JID(), false); }))
        chosen.insert(chosen.begin(), JID());
    auto list = MakeCom<TVxWideStringList>();
    for (const WideString& jid : chosen)
        OleCheck(list->Add(jid));
    WideString own;
    ComPtr<IVxXMPPRosterItem> user;
    if (session && Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user)
        OleCheck(user->Get_JID(&own));
    if (IVxMsgConcentrator* router = MsgConcentrator())
        OleCheck(router->OpenTempRoom(service, JIDName(own), list.Get()));
}

void TfrmChat::NewSession(TVxJingleSessionType type)
{
    if (!MayReachPeer())
        return;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxJingleManager> manager;
    if (!session || Failed(session->Get_JingleManager(manager.ReleaseAndGetAddressOf())) || !manager)
        return;
    ComPtr<IVxJingleSession> jingle;
    OleCheck(manager->New(JID(), type, jingle.ReleaseAndGetAddressOf()));
    // Making it asks the server (a nested loop): a logout in it retires this
    // frame, and the session made for it ends at once.
    if (jingle && IsRetired(this)) {
        (void)jingle->Terminate();
        return;
    }
    if (jingle) {
        // The window's own button placed it: its frame starts it as the user's.
        const TPlacedByUser placed(jingle.Get());
        AddSessionTab(jingle.Get());
    }
}

void TfrmChat::miAudioCallClick() { CallClick(XMPPJstAudio); }
void TfrmChat::miVideoCallClick() { CallClick(XMPPJstVideo); }

void TfrmChat::CallClick(TVxJingleSessionType type)
{
    // Also when the call is refused (busy, no login): raised through here.
    struct MarksAfter {
        TfrmChat& frame;
        ~MarksAfter() { frame.ShowCallMarks(); }
    } marks{*this};
    NewSession(type);
}

void TfrmChat::ShowCallMarks()
{
    // A click's own toggling gives way to the call that runs.
    miAudioCall->setChecked(Pages->AudioPage() != nullptr);
    miVideoCall->setChecked(Pages->VideoPage() != nullptr);
}
void TfrmChat::btnAssistanceClick() { NewSession(XMPPJstVNC); }

void TfrmChat::miAVSetGuideClick()
{
    if (ChatFormHost().ShowAVSettings)
        ChatFormHost().ShowAVSettings(this);
}

void TfrmChat::popMediaPopup()
{
    // Calls start only while no media session is on.
    const bool free = !Pages->HasMediaSession();
    for (QAction* item : {miAudioCall, miVideoCall, miAVSetGuide})
        item->setEnabled(free);
    ShowCallMarks();
}

void TfrmChat::btnAddFriendClick()
{
    const WideString bare = JIDWithoutRes(JID());
    DebugMsg("chat: add contact " + WideToUtf8(bare));
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRoster> roster;
    if (session && Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster) {
        const THandScope hand;
        OleCheck(roster->Add(bare, WideString(), WideString(), VARIANT_TRUE));
    }
}

// --- events ------------------------------------------------------------------

bool TfrmChat::IsConversationSession(const WideString& sessionID) const
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxJingleManager> manager;
    if (!session || Failed(session->Get_JingleManager(manager.ReleaseAndGetAddressOf())) || !manager)
        return false;
    ComPtr<IVxJingleSession> jingle;
    if (Failed(manager->QuerySession(sessionID, jingle.ReleaseAndGetAddressOf())) || !jingle ||
        jingle.As<IVxJingleFileSession>())
        return false;
    WideString jid;
    return Succeeded(jingle->Get_JID(&jid)) && SameJID(jid, JID(), true);
}

bool TfrmChat::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    TVxPeerChatFrame::OnEvent(HookHandle, wParam, lParam, pValResult);
    if (HookHandle == 0)
        return false;
    if (HookHandle == FStateNotifyHook) {
        if (SameJID(wParam.ToString(), Addressee(), true)) {
            const std::int32_t state = lParam.ToInt32();
            if (state == XMPPcsnComposing)
                ShowNotice(TranslateText(u"composing..."), 2000);
            else if (state == XMPPcsnPaused)
                HideNotice();
        }
    } else if (HookHandle == FTerminateHook) {
        // Only the frame that shows the session tells about its end.
        const WideString sid = lParam.ToString();
        if (std::find(FSessionIDs.begin(), FSessionIDs.end(), sid) == FSessionIDs.end())
            return false;
        const std::int32_t reason = wParam.ToInt32();
        const char16_t* text = reason == 1 ? u"target is busy now" : reason == 2 ? u"invalid crypto" : nullptr;
        if (text)
            ShowSysPopup(3, Q(AppName), QString(), Tr(text), 5000);
        // The peer ended the call for want of a sound device: the conversation
        // keeps the line, the notice strip only shows the end.
        if (reason == JINGLE_REASON_MEDIA_ERROR) {
            WideString line = TranslateText(u"%s could not start a sound device: the call has ended.");
            if (const auto at = line.find(u"%s"); at != WideString::npos)
                line.replace(at, 2, JID());
            AppendSysText(line);
        }
    } else if (HookHandle == FSessionStateHook) {
        if (IsConversationSession(lParam.ToString())) {
            const std::int32_t state = wParam.ToInt32();
            if (state < XMPPJssEstablished)
                ShowNotice(TranslateText(u"try to connect ..."), 20000);
            else if (state == XMPPJssEstablished)
                ShowNotice(TranslateText(u"connected, enjoy it"), 2000);
            else if (state == XMPPJssTerminate)
                ShowNotice(TranslateText(u"disconnected, talk is over"), 2000);
        }
    } else if (HookHandle == FWarningHook) {
        if (IsConversationSession(lParam.ToString())) {
            const std::int32_t code = wParam.ToInt32();
            WideString text = TmodSkin::GetErrorMessage(static_cast<HRESULT>(code));
            if (text.empty() && code == JINGLE_WARNING_NO_AUDIO_DEVICE)
                text = TranslateText(u"Init audio device faild!");
            // A warning with no words for it shows no empty strip.
            if (!text.empty())
                ShowNotice(text, 2000);
            // The conversation keeps why the call is silent, or why it ended:
            // the end's notice takes the strip at once.
            if (code == JINGLE_WARNING_NO_AUDIO_DEVICE)
                AppendSysText(text);
        }
    } else if (HookHandle == FDiscoInfoHook) {
        const auto service = wParam.ToInterface<IVxXMPPService>();
        WideString jid;
        if (service && Succeeded(service->Get_JID(&jid)) && SameJID(jid, JID(), true))
            UpdateButtons();
    } else if (HookHandle == FPresenceHook) {
        const WideString jid = wParam.ToString();
        // The user shows after being hidden: the peer's features, not asked
        // while hidden, are asked now (Call and Assistance follow them).
        if (!FPeerService && IsOwnFullJID(jid) && !UserHidden())
            AskPeerFeatures();
        if (IsBareJID(JID()) && HasResource(jid) && SameJID(jid, JID(), false)) {
            // The window takes the first resource that shows up, unless one
            // has written already: a presence never takes the reply away from
            // the resource that wrote, the window keeps answering it.
            SetJID(FAddressee.empty() ? jid : FAddressee);
            FAddressee.clear();
            Start();
        } else if (SameJID(jid, JID(), true) && PeerResourceGone()) {
            // The contact left this resource (a reconnect comes back under a
            // new one): the conversation goes on with the resource that wrote
            // last when it is still there, else with the contact, and the
            // next resource that shows up is taken as above.
            SetJID(!FAddressee.empty() && ResourceOnline(FAddressee) ? FAddressee : JIDWithoutRes(JID()));
            FAddressee.clear();
            Start();
        } else if (SameJID(jid, JID(), true)) {
            UpdateButtons();
            UpdateCaption();
            UpdatePresenceState();
        } else if (SameJID(jid, JID(), false)) {
            // Another resource of the contact: the icon shows the contact's
            // show as a whole, which that resource may have changed.
            UpdateCaption();
        }
    } else if (HookHandle == FVCardHook) {
        UpdateCaption();
    } else if (HookHandle == FRoomItemAddHook || HookHandle == FRoomItemDeleteHook ||
               HookHandle == FRoomItemChangeHook || HookHandle == FRoomJoinHook || HookHandle == FRoomLeaveHook) {
        // The occupant's events name the occupant, the room's its room.
        const WideString jid = wParam.IsEmpty() || wParam.IsNull() ? WideString() : wParam.ToString();
        if (FOccupantWindow && SameJID(jid, JID(), HasResource(jid)))
            FollowOccupant();
    }
    return false;
}

} // namespace vx::host
