// Main thread only.
#include "kelvo/roomchat/RoomChatForm.h"

#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/InputBox.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/messages/MessageFilter.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/pickers/InviteMuti.h"
#include "kelvo/rooms/AccessLevel.h"
#include "kelvo/rooms/RegisterRoom.h"
#include "kelvo/rooms/RoomConfig.h"
#include "kelvo/roster/RoomRosterTree.h"
#include "kelvo/roster/RosterRules.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/skin/RosterImages.h"
#include "kelvo/themes/ThemeMenu.h"
#include "kelvo/vcard/VCardView.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/loop/UnhandledException.h"

#include <QDialog>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace vx::host {

namespace {

// OnEvent tells these eight events apart by their hook handles and reads wParam as a JID for each
// of them. lParam is a result code for join, configuration and registration, and the list that
// DepartureValues reads for a leave or a deleted item.
constexpr const char16_t* kJoinEvent = EVENT_XMPP_CONFERENCE_JOIN;
constexpr const char16_t* kLeaveEvent = EVENT_XMPP_CONFERENCE_LEAVE;
constexpr const char16_t* kItemAddEvent = EVENT_XMPP_CONFERENCE_ITEM_ADD;
constexpr const char16_t* kItemDeleteEvent = EVENT_XMPP_CONFERENCE_ITEM_DELETE;
constexpr const char16_t* kItemChangeEvent = EVENT_XMPP_CONFERENCE_ITEM_CHANGE;
constexpr const char16_t* kRoomChangeEvent = EVENT_XMPP_CONFERENCE_ROOM_CHANGE;
constexpr const char16_t* kConfigEvent = EVENT_XMPP_CONFERENCE_CONFIG;
constexpr const char16_t* kRegisterEvent = EVENT_XMPP_CONFERENCE_REGISTER;

// The join results of the library: 0x80049C40 plus the XMPP error code.
constexpr std::int32_t kJoinBadRequest = static_cast<std::int32_t>(0x80049DD0);  // 400
// 401 is 0x191, and 0x9C40 + 0x191 = 0x9DD1. The values are cast to signed because JoinResult
// compares them with the signed number from the event.
constexpr std::int32_t kJoinNotAuthorized = static_cast<std::int32_t>(0x80049DD1); // 401
constexpr std::int32_t kJoinConflict = static_cast<std::int32_t>(0x80049DD9);    // 409

// A room whose JID starts with this is treated as a temporary discussion: it gets no default
// configuration, is not made persistent by ConfigFetched, and is titled by its subject instead of
// its name.
constexpr const char16_t* kTemporaryPrefix = u"tmp_";
// The nickname prompt during a join allows 100 characters, the later rename 10. A user can
// therefore be in the room with a nickname longer than the rename box can hold, which
// ChangeNickClick has to allow for.
constexpr int kJoinPromptLimit = 100;
constexpr int kNickLimit = 10;
constexpr int kReasonLimit = 100;
constexpr std::int32_t kDefaultMaxUsers = 30;


WideString Trimmed(const WideString& text) { return W(Q(text).trimmed()); }

// The values of a departure: status code, actor, reason (missing ones empty).
std::vector<WideString> DepartureValues(const Variant& departure)
{
    // A variant that holds no list leaves this empty, and the resize below then fills it up.
    std::vector<WideString> values;
    if (const ComPtr<IVxWideStringList> list = departure.ToInterface<IVxWideStringList>()) {
        std::int32_t count = 0;
        OleCheck(list->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            WideString value;
            OleCheck(list->Get_Strings(i, &value));
            values.push_back(std::move(value));
        }
    }
    // Pads short lists and leaves longer ones alone: 1 value becomes 3, 5 stay 5. Left and
    // OccupantGone index values 0 to 2 without a check and depend on this.
    values.resize(std::max<std::size_t>(values.size(), 3));
    return values;
}

WideString Text(const char16_t* text) { return TranslateText(text); }

void SetActionEnabled(QAction* action, bool enabled)
{
    if (action)
        action->setEnabled(enabled);
}

// A command runs from a button or menu: its failure goes to the program's handler.
template <class Command>
void RunCommand(Command&& command)
{
    // OleCheck reports failures by throwing, and an exception must not travel through Qt's signal
    // dispatch, so it is caught here at the edge of the command.
    try {
        command();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace

// Works on its arguments alone, and UpdateMenus applies the result. The comparisons depend on the
// order of the enum values. A moderator who is a plain member gets Kick but not Ban; an admin who
// is just a visitor gets UserManage but not ChangeSubject. Without a connection the state keeps
// its defaults.
TVxRoomMenuState RoomMenuState(bool connected, TVxXMPPRoomAffiliations affiliation, TVxXMPPRoomRole role)
{
    TVxRoomMenuState state;
    if (!connected)
        return state;
    state.Invite = state.Chat = state.VCard = state.ChangeNick = state.AccessLevel = true;
    state.ChangeSubject = affiliation >= XMPPraAdmin && role > XMPPrrVisitor;
    state.Kick = role == XMPPrrModerator;
    state.Destroy = affiliation == XMPPraOwner;
    state.UserManage = state.Ban = state.RoomOptions = affiliation >= XMPPraAdmin;
    return state;
}

// UnBan is set before the test for the own entry, Kick and Ban after it, so nobody is offered to
// kick or ban themselves. For others a moderator may act on occupants up to member rank, not on
// admins or owners.
TVxOccupantMenuState OccupantMenuState(bool self, TVxXMPPRoomRole ownRole, TVxXMPPRoomAffiliations occupant)
{
    TVxOccupantMenuState state;
    state.UnBan = occupant == XMPPraOutcast;
    if (self)
        return state;
    state.Kick = state.Ban = ownRole == XMPPrrModerator && occupant <= XMPPraMember;
    return state;
}

TVxRoomChatDialogs ProgramRoomChatDialogs()
{
    // The invitee, access level and registration dialogs write their output arguments after
    // acceptance, so a cancelled dialog leaves the caller's values as they were.
    TVxRoomChatDialogs dialogs;
    dialogs.InputBox = [](const WideString& caption, const WideString& prompt, const WideString& value,
                          int maxLength, int mode, const WideString& checkCaption, bool& checked, WideString& text) {
        return ShowInputBox(caption, prompt, value, maxLength, mode, checkCaption, checked, text) ==
               QDialog::Accepted;
    };
    dialogs.PickInvitees = [](QWidget* owner, WideString& reason) -> std::optional<std::vector<WideString>> {
        // On the heap, as the access level below: a lost connection frees
        // the room window, and the dialog with it, while the dialog is open.
        THeapDialog<TfrmInviteMuti> picker(owner);
        picker->RefreshContacts(GetXMPPSession().Get());
        picker->SetShowOffline(false);
        if (picker.Exec() != QDialog::Accepted)
            return std::nullopt;
        reason = picker->Reason();
        // An empty list means the user confirmed without ticking anyone; a cancelled picker gives
        // nullopt instead, and InviteClick tells the two apart.
        return picker->GetCheckedJIDs();
    };
    dialogs.RoomConfig = [](IVxXMPPConferenceRoom* room, int page, QWidget* owner, bool options) {
        ShowRoomConfig(room, page, owner, options);
    };
    dialogs.AccessLevel = [](QWidget* owner, TVxXMPPRoomAffiliations& affiliation, TVxXMPPRoomRole& role,
                             TVxXMPPRoomAffiliations own) {
        THeapDialog<TfrmRoomAccessLevel> form(owner);
        form->SetAffiliation(affiliation, own);
        form->SetRole(role);
        if (form.Exec() != QDialog::Accepted)
            return false;
        affiliation = static_cast<TVxXMPPRoomAffiliations>(form->GetAffiliation());
        role = static_cast<TVxXMPPRoomRole>(form->GetRole());
        return true;
    };
    dialogs.Register = [](QWidget* owner, WideString& nick, WideString& faq) {
        THeapDialog<TfrmRegisterRoom> form(owner);
        // `nick` goes both ways: it fills the box first and takes the user's version after OK.
        form->edtRoomNick->setText(Q(nick));
        if (form.Exec() != QDialog::Accepted)
            return false;
        nick = W(form->edtRoomNick->text());
        faq = W(form->memFaqentry->toPlainText());
        return true;
    };
    dialogs.ShowVCard = [](const WideString& jid) { ShowVCardWindow(jid); };
    dialogs.ShowHistory = [](const WideString& roomJID) { history::ShowHistory(roomJID); };
    return dialogs;
}

TfrmRoomChat::TfrmRoomChat(QWidget* owner, TVxRoomChatDialogs dialogs) : TVxRoomChatFrame(owner), Dialogs(std::move(dialogs))
{
    setObjectName(QStringLiteral("frmRoomChat"));
    // The controls come first because the event handlers hooked below write to them without a null
    // check. Events that arrive before the frame has a room are turned away at the top of OnEvent.
    BuildControls();

    FJoinHook = HookEvent(kJoinEvent);
    FLeaveHook = HookEvent(kLeaveEvent);
    FItemAddHook = HookEvent(kItemAddEvent);
    FItemDeleteHook = HookEvent(kItemDeleteEvent);
    FItemChangeHook = HookEvent(kItemChangeEvent);
    FRoomChangeHook = HookEvent(kRoomChangeEvent);
    FConfigHook = HookEvent(kConfigEvent);
    FRegisterHook = HookEvent(kRegisterEvent);

    // The controller calls back through a plain `this`, and the pool is given the controller as
    // well. Detach therefore has to take it out of the pool and clear the callback before the
    // frame goes.
    FFilter = MakeCom<TMessageFilterController>(
        [this](IVxXMPPMessage* message, bool& handled) { FilterMessage(message, handled); });
    if (TVxMessagePool* pool = MessagePool())
        pool->AddFilter(FFilter.Get());

    // Set before SetDefaultPage below, so the page cannot become ready without this handler.
    // Pooled messages can be appended once there is a document to append them to.
    memRecive->OnDocumentReady = [this](TVxHtmlEditor*) { TakePooledMessages(); };
    // The conversation theme's own page: it gets the session's own item and roster.
    memRecive->SetSessionObjects(true);
    memRecive->SetDefaultPage(ChatThemePage);
}

// The class is named explicitly: in a destructor the call must run this class's own version.
TfrmRoomChat::~TfrmRoomChat() { TfrmRoomChat::Detach(); }

// May run more than once, for instance before the destructor calls it again. The hook handles are
// swapped for 0 so that none is released twice, and FFilter is kept so that the last line stays
// valid.
void TfrmRoomChat::Detach()
{
    FPendingConfig.reset();
    for (std::int32_t* hook : {&FJoinHook, &FLeaveHook, &FItemAddHook, &FItemDeleteHook, &FItemChangeHook,
                               &FRoomChangeHook, &FConfigHook, &FRegisterHook})
        if (const std::int32_t handle = std::exchange(*hook, 0))
            UnHookEvent(handle);
    if (TVxMessagePool* pool = MessagePool())
        pool->RemoveFilter(FFilter.Get());
    // Someone else may still hold a reference to the controller; without its callback it can no
    // longer reach this frame.
    FFilter->OnProcess = nullptr;
}

void TfrmRoomChat::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    tbMain = new QToolBar(this);
    tbMain->setObjectName(QStringLiteral("tbMain"));
    tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(tbMain);
    const auto button = [this](const char* name, const char* text) {
        auto* b = new QToolButton(tbMain);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(text));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tbMain->addWidget(b);
        return b;
    };
    btnInvite = button("btnInvite", "Invite");
    btnOption = button("btnOption", "Option");
    btnHistory = button("btnHistory", "History");
    btnTheme = button("btnTheme", "Theme");

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("Splitter1"));
    layout->addWidget(split, 1);

    auto* talk = new QSplitter(Qt::Vertical, split);
    talk->setObjectName(QStringLiteral("Splitter2"));
    memRecive = new TVxHtmlEditor(talk);
    memRecive->setObjectName(QStringLiteral("memRecive"));
    memRecive->setContextMenuPolicy(Qt::NoContextMenu);
    memRecive->setAcceptDrops(false);
    frmSend = new TfrmSend(talk);
    frmSend->setObjectName(QStringLiteral("frmSend"));
    SetComposerEditor(&frmSend->Editor());
    talk->setStretchFactor(0, 3);
    talk->setStretchFactor(1, 1);
    talk->setSizes({330, 150});

    auto* side = new QWidget(split);
    side->setObjectName(QStringLiteral("pnlRight"));
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    grpSubject = new QGroupBox(QStringLiteral("Subject"), side);
    grpSubject->setObjectName(QStringLiteral("grpSubject"));
    auto* subjectLayout = new QVBoxLayout(grpSubject);
    memSubject = new QPlainTextEdit(grpSubject);
    memSubject->setObjectName(QStringLiteral("memSubject"));
    memSubject->setReadOnly(true);
    memSubject->setMaximumHeight(80);
    subjectLayout->addWidget(memSubject);
    sideLayout->addWidget(grpSubject);
    grpUsers = new QGroupBox(QStringLiteral("User list"), side);
    grpUsers->setObjectName(QStringLiteral("grpUsers"));
    auto* usersLayout = new QVBoxLayout(grpUsers);
    tvUsers = new TVxRoomRosterTree(grpUsers);
    tvUsers->setObjectName(QStringLiteral("tvUsers"));
    // Asked from the room on each call, so a rename or a new join needs no update here. The
    // nickname is empty while the room has no own occupant.
    tvUsers->OwnNick = [this] {
        WideString nick;
        if (const ComPtr<IVxXMPPRoomRosterItem> own = OwnOccupant())
            OleCheck(own->Get_NickName(&nick));
        return nick;
    };
    usersLayout->addWidget(tvUsers);
    sideLayout->addWidget(grpUsers, 1);
    // Extra width goes to the conversation, while the side panel stays near its starting width of
    // 170 and cannot go below 160.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    side->setMinimumWidth(160);
    split->setSizes({440, 170});

    popOption = new QMenu(this);
    popOption->setObjectName(QStringLiteral("popOption"));
    mnuChangeNick = popOption->addAction(QStringLiteral("Change nickname"));
    popOption->addSeparator();
    mnuChangeSubject = popOption->addAction(QStringLiteral("Change subject"));
    mnuUserManage = popOption->addAction(QStringLiteral("User manage"));
    mnuRoomOptions = popOption->addAction(QStringLiteral("Room options"));
    popOption->setDefaultAction(mnuRoomOptions);
    popOption->addSeparator();
    mnuDestroy = popOption->addAction(QStringLiteral("Destroy room"));

    popUser = new QMenu(this);
    popUser->setObjectName(QStringLiteral("popUser"));
    mnuChat = popUser->addAction(QStringLiteral("Chat"));
    // The default entry matches the double click in the user list, which also runs ChatClick.
    popUser->setDefaultAction(mnuChat);
    mnuVCard = popUser->addAction(QStringLiteral("VCard"));
    popUser->addSeparator();
    mnuKick = popUser->addAction(QStringLiteral("Kick"));
    mnuBan = popUser->addAction(QStringLiteral("Ban"));
    mnuAccessLevelSep = popUser->addSeparator();
    mnuAccessLevelSep->setVisible(false);
    mnuAccessLevel = popUser->addAction(QStringLiteral("Access level"));
    mnuAccessLevel->setVisible(false);

    mnuTheme = new TVxThemeMenu(this, memRecive);
    btnTheme->setMenu(mnuTheme);
    btnTheme->setPopupMode(QToolButton::InstantPopup);

    // Turns a member function into a slot that runs inside RunCommand. The pointer is captured by
    // value because the slot is called long after this helper's argument is gone.
    const auto run = [this](void (TfrmRoomChat::*command)()) {
        return [this, command] { RunCommand([&] { (this->*command)(); }); };
    };
    connect(btnInvite, &QToolButton::clicked, this, run(&TfrmRoomChat::InviteClick));
    connect(btnHistory, &QToolButton::clicked, this, run(&TfrmRoomChat::HistoryClick));
    connect(btnOption, &QToolButton::clicked, this, [this] {
        UpdateMenus();
        popOption->popup(btnOption->mapToGlobal(QPoint(0, btnOption->height() + 1)));
    });
    // OccupantChanged does not refresh the menus, so a change of the own rank or role shows here,
    // when the menu is about to open.
    connect(popOption, &QMenu::aboutToShow, this, [this] { UpdateMenus(); });
    connect(mnuChangeNick, &QAction::triggered, this, run(&TfrmRoomChat::ChangeNickClick));
    connect(mnuChangeSubject, &QAction::triggered, this, run(&TfrmRoomChat::ChangeSubjectClick));
    connect(mnuUserManage, &QAction::triggered, this, run(&TfrmRoomChat::UserManageClick));
    connect(mnuRoomOptions, &QAction::triggered, this, run(&TfrmRoomChat::RoomOptionsClick));
    connect(mnuDestroy, &QAction::triggered, this, run(&TfrmRoomChat::DestroyClick));
    // Runs just before the menu appears and replaces the Kick and Ban states that UpdateMenus set
    // without knowing the occupant.
    connect(popUser, &QMenu::aboutToShow, this, [this] { UpdateOccupantMenu(); });
    connect(mnuChat, &QAction::triggered, this, run(&TfrmRoomChat::ChatClick));
    connect(mnuVCard, &QAction::triggered, this, run(&TfrmRoomChat::VCardClick));
    connect(mnuKick, &QAction::triggered, this, run(&TfrmRoomChat::KickClick));
    connect(mnuBan, &QAction::triggered, this, run(&TfrmRoomChat::BanClick));
    connect(mnuAccessLevel, &QAction::triggered, this, run(&TfrmRoomChat::AccessLevelClick));

    tvUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvUsers, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Empty space in the list opens no menu. The position is relative to the viewport of the
        // scroll area, not to the tree widget, so it is mapped from there.
        if (tvUsers->GetSelectedOccupant())
            popUser->popup(tvUsers->viewport()->mapToGlobal(at));
    });
    tvUsers->OnVTDbClickEvent = [this](TVxVirtualTree*, const QModelIndex&) {
        RunCommand([this] { ChatClick(); });
    };
    // There is no room yet, so this starts the window with its room commands disabled.
    UpdateMenus();
}

// --- state -----------------------------------------------------------------------------------------

ComPtr<IVxXMPPRoomRosterItem> TfrmRoomChat::OwnOccupant() const
{
    // Stays null without a room, so callers have to test the result. A failing Get_User raises an
    // error instead of looking like a missing occupant.
    ComPtr<IVxXMPPRoomRosterItem> user;
    if (Room())
        OleCheck(Room()->Get_User(user.ReleaseAndGetAddressOf()));
    return user;
}

TVxXMPPRoomAffiliations TfrmRoomChat::OwnAffiliation() const
{
    // Without an own occupant the answer is "none", which also keeps the outcasts hidden in
    // RefreshOccupants.
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    if (const ComPtr<IVxXMPPRoomRosterItem> user = OwnOccupant())
        OleCheck(user->Get_Affiliation(&affiliation));
    return affiliation;
}

TVxXMPPRoomRole TfrmRoomChat::OwnRole() const
{
    TVxXMPPRoomRole role = XMPPrrNone;
    if (const ComPtr<IVxXMPPRoomRosterItem> user = OwnOccupant())
        OleCheck(user->Get_Role(&role));
    return role;
}

bool TfrmRoomChat::Connected() const
{
    TVxXMPPRoomState state = XMPPrsDisconnected;
    // A failed query counts as not connected and raises nothing, so UpdateMenus can ask at any
    // time, even without a room.
    return Room() && Succeeded(Room()->Get_RoomState(&state)) && state == XMPPrsConnected;
}

// `jid` may be the address of an occupant as well as that of the room, since the occupant events
// arrive with the former. A frame without a JID matches nothing.
bool TfrmRoomChat::IsThisRoom(const WideString& jid) const { return !JID().empty() && SameJID(jid, JID(), false); }

bool TfrmRoomChat::IsTemporaryRoom() const { return JID().starts_with(kTemporaryPrefix); }

// Runs the step from the event loop, after the current event handler has returned. The steps open
// boxes with loops of their own, which would otherwise hold up the library in the middle of its
// event. With `this` as the context, Qt drops the step if the frame is destroyed first.
void TfrmRoomChat::Later(std::function<void()> step)
{
    QTimer::singleShot(0, this, [step = std::move(step)] { RunCommand(step); });
}

// --- entering ---------------------------------------------------------------------------------------

void TfrmRoomChat::EnterRoom()
{
    if (!Room())
        return;
    ComPtr<IVxXMPPRoomRosterItem> user = OwnOccupant();
    WideString from;
    if (user)
        OleCheck(user->Get_JID(&from));
    frmSend->FromJID = from;
    frmSend->MessageType = XMPPmtGroupChat;
    frmSend->ChatStates = false;
    // The messages go to the bare address of the room, without a nickname, so that they reach the
    // whole room and not a single occupant.
    frmSend->SetRecipients(JIDWithoutRes(JID()));
    frmSend->SetPictureButtonsVisible(false);

    // A room that is already joined will send no join result, so the work of JoinResult is done
    // here directly.
    if (Connected()) {
        RoomJoined();
        RefreshOccupants();
        UpdateCaption();
        return;
    }
    {
        // Every way into a room window passed the rooms' gate (the user
        // agreed to be seen while hidden).
        const THandScope hand;
        OleCheck(Room()->Join());
    }
    // A hidden user's join first waits for the server to let our presence
    // through to the room: a logout in that wait retires this frame.
    if (IsRetired(this) || !Room())
        return;
    // The default configuration of a room this join may create; one the
    // create-room dialog handed over already stays.
    if (!IsTemporaryRoom() && !FPendingConfig) {
        const WideString name = JIDName(JID());
        // A room named "team" would get the name and description "team", 30 users and no password.
        // The settings merely wait: ConfigFetched uses them if this user turns out to own a newly
        // created room.
        SetPendingRoomConfig(name, kDefaultMaxUsers, WideString(), false, name);
    }
}

bool TfrmRoomChat::SetPendingRoomConfig(const WideString& name, std::int32_t maxUsers, const WideString& password,
                                        bool passwordProtected, const WideString& description)
{
    // An existing configuration is overwritten field by field, so the last call before the fetch
    // is answered wins. Members-only and persistent are not the caller's choice: both are switched
    // on whatever is passed in.
    if (!FPendingConfig)
        FPendingConfig = std::make_unique<TVxRoomConfig>();
    FPendingConfig->Name = name;
    FPendingConfig->MaxUsers = maxUsers;
    FPendingConfig->Password = password;
    FPendingConfig->PasswordProtected = passwordProtected;
    FPendingConfig->Description = description;
    FPendingConfig->MembersOnly = true;
    FPendingConfig->Persistent = true;
    return true;
}

void TfrmRoomChat::JoinResult(std::int32_t code)
{
    switch (code) {
    case 0:
    // A room the join has just created is entered like an existing one; the difference matters
    // later, in ConfigFetched.
    case static_cast<std::int32_t>(XMPP_S_ROOM_CREATED):
        RoomJoined();
        RefreshOccupants();
        return;
    // Both codes are answered by asking for another nickname. The question is put off with Later
    // because this still runs inside the library's event.
    case kJoinBadRequest:
    case kJoinConflict:
        Later([this] { AskNickName(); });
        return;
    case kJoinNotAuthorized:
        Later([this] { AskPassword(); });
        return;
    default:
        JoinFailed();
        return;
    }
}

void TfrmRoomChat::AskNickName()
{
    WideString nick, text;
    OleCheck(Room()->Get_NickName(&nick));
    bool checked = false;
    const bool answered = Dialogs.InputBox(Text(u"Change nickname"), Text(u"please, input the new nickname"), nick,
                                           kJoinPromptLimit, ibmSingleLine, WideString(), checked, text);
    // The box runs a loop: a logout in it retires this frame, which then
    // neither joins nor reports a failure.
    if (IsRetired(this) || !Room())
        return;
    if (!answered) {
        JoinFailed();
        return;
    }
    // Joining again with the new nickname may bring the same result, so the question comes back
    // until the join succeeds, fails in another way or the user cancels.
    OleCheck(Room()->Set_NickName(text));
    EnterRoom();
}

void TfrmRoomChat::AskPassword()
{
    const WideString caption = FormatText(Text(u"%s Need password"), {JIDName(JID())});
    bool save = false;
    WideString password;
    const bool answered = Dialogs.InputBox(caption, Text(u"please, input the password"), WideString(),
                                           kJoinPromptLimit, ibmPassword, Text(u"save password"), save, password);
    // The box runs a loop in which the frame may have been retired. The password is then
    // overwritten without being used.
    if (IsRetired(this) || !Room()) {
        std::fill(password.begin(), password.end(), u'\0');
        return;
    }
    if (!answered) {
        JoinFailed();
        return;
    }
    OleCheck(Room()->Set_Password(password));
    if (save)
        SaveBookmarkPassword(password);
    // Overwritten after the room and, if asked for, the bookmark have been given it. EnterRoom
    // joins with what the room was told, not with this copy.
    std::fill(password.begin(), password.end(), u'\0');
    EnterRoom();
}

void TfrmRoomChat::JoinFailed()
{
    // The window stays open with the failure as a line in the conversation, and the menus below
    // follow the connection state.
    memRecive->AppendSysMessage(Text(u"Join room faild!"));
    UpdateMenus();
}

void TfrmRoomChat::RoomJoined()
{
    // Reached from JoinResult and, for a room that was already joined, from EnterRoom. Both
    // refresh the occupant list themselves afterwards.
    WideString subject;
    OleCheck(Room()->Get_Subject(&subject));
    memSubject->setPlainText(OutsideText(subject, kOutsideBoxLimit));
    // A discussion the user made is taken off the service's room list; one
    // the user was invited into is the owner's to change (the service
    // refuses its form to anyone else).
    if (IsTemporaryRoom() && OwnAffiliation() == XMPPraOwner) {
        OleCheck(Room()->Set_Subject(Text(u"Discuss")));
        OleCheck(Room()->Set_RoomType(XMPPcrtHidden));
    }
    UpdateMenus();
    UpdateCaption();
    // Fetch just sends the request. The answer arrives as the configuration event and is handled
    // in ConfigFetched.
    ComPtr<IVxXMPPRoomTransaction> config;
    OleCheck(Room()->Get_Option2(config.ReleaseAndGetAddressOf()));
    OleCheck(config->Fetch());
    // Set once Fetch has succeeded. If it throws, the flag stays as it was and no later answer is
    // mistaken for the one to this request.
    FConfigFetch = true;
}

// --- configuration and registration ----------------------------------------------------------------

void TfrmRoomChat::ConfigFetched(std::int32_t result)
{
    // Only the answer to the fetch that the join started: a later fetch (the
    // settings dialog) must not submit the form behind the user's back.
    if (!FConfigFetch)
        return;
    // Cleared before the tests below, so one answer uses it up whatever its result. The form
    // belongs to the owner, and for anyone else there is nothing to submit.
    FConfigFetch = false;
    if (result != 0 || OwnAffiliation() != XMPPraOwner)
        return;
    ComPtr<IVxXMPPRoomTransaction> config;
    OleCheck(Room()->Get_Option2(config.ReleaseAndGetAddressOf()));
    WordBool created = VARIANT_FALSE;
    // The form's changed state is taken as the sign that this join created the room. An existing
    // room is left as its owner set it up.
    OleCheck(config->Get_Changed(&created));
    if (!created)
        return;
    // Settings that are waiting take precedence; the steps below merely accept the form as the
    // service sent it.
    if (FPendingConfig) {
        ApplyPendingConfig(config.Get());
        return;
    }
    TVxXMPPTransactionState state = XMPPrsWaiting;
    OleCheck(config->Get_State(&state));
    if (state != XMPPrsComplete)
        return;
    WideString name;
    OleCheck(config->Get_RoomName(&name));
    // A temporary room stays temporary, whatever name the service gave it.
    if (!IsTemporaryRoom() && name.find(kTemporaryPrefix) == WideString::npos)
        OleCheck(config->Set_IsPersistentRoom(VARIANT_TRUE));
    // A newly created XMPP room stays locked to others until its owner submits a configuration, so
    // the form is sent back even when nothing in it was altered.
    OleCheck(config->Update());
}

void TfrmRoomChat::ApplyPendingConfig(IVxXMPPRoomTransaction* config)
{
    // Taken out of the member first: whether the steps below succeed or throw, the same settings
    // are not applied a second time.
    const std::unique_ptr<TVxRoomConfig> pending = std::move(FPendingConfig);
    OleCheck(config->Set_RoomName(pending->Name));
    OleCheck(config->Set_RoomDesc(pending->Description));
    OleCheck(config->Set_MaxUsers(pending->MaxUsers));
    OleCheck(config->Set_IsProtectedRoom(pending->PasswordProtected ? VARIANT_TRUE : VARIANT_FALSE));
    OleCheck(config->Set_Password(pending->Password));
    OleCheck(config->Set_IsPersistentRoom(pending->Persistent ? VARIANT_TRUE : VARIANT_FALSE));
    OleCheck(config->Set_IsMembersOnly(pending->MembersOnly ? VARIANT_TRUE : VARIANT_FALSE));
    OleCheck(config->Set_AllowInvite(VARIANT_TRUE));
    // The form has its password by now, so the plain copy is overwritten before the request goes
    // out and before the structure is freed.
    std::fill(pending->Password.begin(), pending->Password.end(), u'\0');
    OleCheck(config->Update());
}

// The result picks one of three ways: -1 ends as a failed join, 0 means the form is there and the
// user is asked, and any other value tries the join again.
void TfrmRoomChat::RegistrationResult(std::int32_t result)
{
    if (result == -1) {
        JoinFailed();
        return;
    }
    if (result != 0) {
        const THandScope hand;
        OleCheck(Room()->Join());
        return;
    }
    Later([this] {
        ComPtr<IVxXMPPRegisterRoom> registration;
        OleCheck(Room()->Get_RegisterRoom(registration.ReleaseAndGetAddressOf()));
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        ComPtr<IVxXMPPRosterItem> own;
        if (session)
            OleCheck(session->Get_User(own.ReleaseAndGetAddressOf()));
        WideString ownName, ownJID, nick, faq;
        if (own) {
            OleCheck(own->Get_Name(&ownName));
            OleCheck(own->Get_JID(&ownJID));
        }
        // The nickname the service already has is offered first, and the user's own name stands in
        // when there is none.
        OleCheck(registration->Get_RoomNick(&nick));
        if (nick.empty())
            nick = ownName;
        if (!Dialogs.Register(this, nick, faq))
            return;
        // The user is asked for the nickname and the FAQ entry alone; the remaining fields are
        // filled from the own name and JID. Nothing is set if the dialog was cancelled.
        OleCheck(registration->Set_FirstName(ownName));
        OleCheck(registration->Set_LastName(ownJID));
        OleCheck(registration->Set_RoomNick(nick));
        OleCheck(registration->Set_Url(WideString()));
        OleCheck(registration->Set_Email(ownJID));
        OleCheck(registration->Set_Faqentry(faq));
        OleCheck(registration->Update());
    });
}

// --- events ---------------------------------------------------------------------------------------

bool TfrmRoomChat::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // Events can arrive before the frame has a room or after it has lost it. False is returned on
    // every path, so handling an event here does not claim it.
    if (!Room())
        return false;
    const WideString jid = wParam.ToString();
    if (HookHandle == FJoinHook) {
        // Join, configuration and registration results are compared with the frame's whole JID;
        // the other events go through IsThisRoom, which accepts occupants' addresses too.
        if (WideSameText(jid, JID()))
            JoinResult(lParam.ToInt32());
    } else if (HookHandle == FLeaveHook) {
        if (IsThisRoom(jid))
            Left(lParam);
    } else if (HookHandle == FItemAddHook || HookHandle == FItemChangeHook) {
        // New and changed occupants share one path, since OccupantChanged works out from the
        // roster what has to happen in the list.
        if (IsThisRoom(jid))
            OccupantChanged(jid);
    } else if (HookHandle == FItemDeleteHook) {
        if (IsThisRoom(jid))
            OccupantGone(jid, lParam);
    } else if (HookHandle == FRoomChangeHook) {
        if (IsThisRoom(jid)) {
            // A temporary room is titled by its subject, so its caption has to follow a change of
            // the room.
            if (IsTemporaryRoom())
                UpdateCaption();
            WideString subject;
            OleCheck(Room()->Get_Subject(&subject));
            memSubject->setPlainText(OutsideText(subject, kOutsideBoxLimit));
        }
    } else if (HookHandle == FConfigHook) {
        if (WideSameText(jid, JID()))
            ConfigFetched(lParam.ToInt32());
    } else if (HookHandle == FRegisterHook) {
        if (WideSameText(jid, JID()))
            RegistrationResult(lParam.ToInt32());
    }
    return false;
}

void TfrmRoomChat::Left(const Variant& departure)
{
    const std::vector<WideString> values = DepartureValues(departure);
    // Compared as text: 301 and 307 are the XMPP status codes for a ban and a kick, with the actor
    // in value 1 and the reason in value 2. For a destroyed room, code "1", the reason is in value
    // 1.
    const WideString& code = values[0];
    if (code == u"301")
        memRecive->AppendSysMessage(FormatText(Text(u"you are baned by %s. because of \"%s\""), {values[1], values[2]}));
    else if (code == u"307")
        memRecive->AppendSysMessage(FormatText(Text(u"you are kicked by %s. because of \"%s\""), {values[1], values[2]}));
    else if (code == u"1")
        memRecive->AppendSysMessage(FormatText(Text(u"the room was destoryed, because of \"%s\""), {values[1]}));
    else
        memRecive->AppendSysMessage(Text(u"you are disconnected with this room"));
    // The frame stays open after the departure, so the list and the menus have to show the new
    // state.
    RefreshOccupants();
    UpdateMenus();
}

void TfrmRoomChat::OccupantGone(const WideString& roomJID, const Variant& departure)
{
    const std::vector<WideString> values = DepartureValues(departure);
    // Bans and kicks get a line in the conversation, while an ordinary departure is silent.
    if (values[0] == u"301")
        memRecive->AppendSysMessage(
            FormatText(Text(u"%s are baned by %s. because of \"%s\""), {roomJID, values[1], values[2]}));
    else if (values[0] == u"307")
        memRecive->AppendSysMessage(
            FormatText(Text(u"%s are kicked by %s. because of \"%s\""), {roomJID, values[1], values[2]}));
    // The entry is not simply removed: a members-only room may keep a departed member in its
    // roster as offline, and OccupantChanged checks that.
    OccupantChanged(roomJID);
}

// --- messages -------------------------------------------------------------------------------------

void TfrmRoomChat::FilterMessage(IVxXMPPMessage* message, bool& handled)
{
    // Called for live messages by the pool's filter and for waiting ones by TakePooledMessages.
    // The early returns leave `handled` as it was, so that other receivers can still take the
    // message; setting it claims the message for this window.
    TVxXMPPMessageType type = XMPPmtChat;
    OleCheck(message->Get_MessageType(&type));
    if (type != XMPPmtGroupChat)
        return;
    WideString subject, body, html, to, from;
    OleCheck(message->Get_Subject(&subject));
    OleCheck(message->Get_Body(&body));
    OleCheck(message->Get_HtmlBody(&html));
    // Group messages without subject, text and HTML have nothing to show and are not claimed.
    if (subject.empty() && body.empty() && html.empty())
        return;
    OleCheck(message->Get_ToJID(&to));
    // The own outgoing message, seen before it is sent: the room's echo shows it.
    if (to == JID()) {
        handled = true;
        return;
    }
    OleCheck(message->Get_FromJID(&from));
    if (!IsThisRoom(from))
        return;
    handled = true;
    // Without a resource there is no nickname, so the message comes from the room itself and is
    // shown as a system line.
    if (!HasResource(from)) {
        memRecive->AppendSysMessage(body);
    } else {
        // A message can carry both a subject and a text. With the subject "Lunch" and no text just
        // the notice appears; with a text the notice comes first and the message after it.
        if (!subject.empty())
            // The line shows the subject's start, the subject box more of it.
            memRecive->AppendSysMessage(FormatText(Text(u"the subject has be set to %s"), {OutsideHeading(subject)}));
        // A subject change alone has nothing more to show.
        if (!body.empty() || !html.empty())
            AppendRoomMessage(message);
    }
    // Starts as active, so a missing host or a failed query does not count the message as unread.
    WordBool active = VARIANT_TRUE;
    if (Host() && Succeeded(Host()->IsActive(&active)) && !active)
        ++FUnreadCount;
    UpdateCaption();
}

void TfrmRoomChat::AppendRoomMessage(IVxXMPPMessage* message)
{
    WideString from;
    OleCheck(message->Get_FromJID(&from));
    const WideString own = GetOwnJID();
    bool isOwn = false;
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(Room()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (roster)
        OleCheck(roster->Get_Count(&count));
    ComPtr<IVxXMPPRoomRosterItem> sender;
    // Looks for the sender by the full room address and stops at the first match. The comparison
    // is exact because nicknames that differ in letter case are different occupants.
    for (std::int32_t i = 0; i < count && !sender; ++i) {
        ComPtr<IVxXMPPRoomRosterItem> item;
        OleCheck(roster->Get_Items(Variant(i), item.ReleaseAndGetAddressOf()));
        if (!item)
            continue;
        WideString jid, roomJID;
        OleCheck(item->Get_JID(&jid));
        OleCheck(item->Get_RoomJID(&roomJID));
        if (roomJID != from)
            continue;
        sender = item;
        isOwn = !own.empty() && SameJID(jid, own, false);
    }
    // The sender is named as the occupant list names it: "Carol" and "Carol"
    // with a no-break space, or two alike but for letter case, differ in the
    // conversation too. The own "(me)" stays in the list.
    const std::size_t slash = from.find(u'/');
    // Cut at the first slash, since a nickname may contain slashes itself: "room/Ann/2" gives
    // "Ann/2".
    const WideString nick = slash == WideString::npos ? WideString() : from.substr(slash + 1);
    // A sender who has already left is no longer in the roster; the nickname from the address is
    // shown then.
    const WideString shown = sender && !isOwn ? tvUsers->ShownText(sender.Get()) : VisibleNick(nick);
    memRecive->AppendGroupMessage(message, isOwn, shown);
}

void TfrmRoomChat::TakePooledMessages()
{
    TVxMessagePool* pool = MessagePool();
    // The page can become ready before the frame has a room, and then there is no address to take
    // messages for.
    if (!pool || JID().empty())
        return;
    // Keeps CanClose at false while the messages are appended. The small structure below resets
    // the flag on every way out, including an exception.
    FBusy = true;
    struct TBusyEnd {
        bool& busy;
        ~TBusyEnd() { busy = false; }
    } end{FBusy};
    memRecive->SetWordWrap(true);
    // Group messages only: an occupant's private messages wait for their own window.
    const ComPtr<TVxInterfaceList> messages = pool->TakeMessagesFromOfType(JID(), XMPPmtGroupChat);
    std::int32_t count = 0;
    OleCheck(messages->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        OleCheck(messages->Get_Items(i, item.ReleaseAndGetAddressOf()));
        // The messages have left the pool, so whether FilterMessage claims one no longer matters
        // here. Going through it gives them the same display and unread count as live ones.
        if (const ComPtr<IVxXMPPMessage> message = item.As<IVxXMPPMessage>()) {
            bool handled = false;
            FilterMessage(message.Get(), handled);
        }
    }
}

// --- occupants, menus, caption --------------------------------------------------------------------

void TfrmRoomChat::RefreshOccupants()
{
    // Without a room the list must not keep entries of the old one.
    if (!Room()) {
        tvUsers->Clear();
        return;
    }
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(Room()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (roster)
        OleCheck(roster->Get_Count(&count));
    const bool hideOutcasts = OwnAffiliation() <= XMPPraMember;
    // Remembered so that OccupantChanged notices when the own rank has crossed this limit since
    // the list was built.
    FOutcastsHidden = hideOutcasts;
    // Holds counted references until the end of the method, because SetOccupants below is given
    // plain pointers to the same items.
    std::vector<ComPtr<IVxXMPPRoomRosterItem>> shown;
    shown.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPRoomRosterItem> item;
        OleCheck(roster->Get_Items(Variant(i), item.ReleaseAndGetAddressOf()));
        if (!item)
            continue;
        TVxXMPPRoomAffiliations affiliation = XMPPraNone;
        OleCheck(item->Get_Affiliation(&affiliation));
        if (hideOutcasts && affiliation == XMPPraOutcast)
            continue;
        shown.push_back(std::move(item));
    }
    std::vector<IVxXMPPRoomRosterItem*> occupants;
    occupants.reserve(shown.size());
    for (const auto& item : shown)
        occupants.push_back(item.Get());
    tvUsers->SetOccupants(occupants);
}

// Updates the list for one nickname, so a busy room does not rebuild it on each event. It first
// settles the nodes shown under that nickname and then adds or removes the occupant the roster has
// there now.
void TfrmRoomChat::OccupantChanged(const WideString& occupantJID)
{
    if (!Room()) {
        tvUsers->Clear();
        return;
    }
    ComPtr<IVxXMPPRoomRoster> roster;
    OleCheck(Room()->Get_Roster(roster.ReleaseAndGetAddressOf()));
    const bool hideOutcasts = OwnAffiliation() <= XMPPraMember;
    // The own affiliation decides for every outcast.
    if (!roster || hideOutcasts != FOutcastsHidden) {
        // When the user rises from member to admin, for example, the outcasts that were left out
        // must appear, and a single entry cannot bring that about.
        RefreshOccupants();
        return;
    }
    // The roster is asked by nickname and gives null for one it does not know, which the code
    // below takes to mean that the occupant is gone.
    const auto listedUnder = [&](const WideString& nick) {
        ComPtr<IVxXMPPRoomRosterItem> item;
        OleCheck(roster->Get_Items(Variant(nick), item.ReleaseAndGetAddressOf()));
        return item;
    };
    const auto shown = [&](IVxXMPPRoomRosterItem* item) {
        TVxXMPPRoomAffiliations affiliation = XMPPraNone;
        OleCheck(item->Get_Affiliation(&affiliation));
        return !hideOutcasts || affiliation != XMPPraOutcast;
    };
    const WideString nick = JIDResource(occupantJID);
    const ComPtr<IVxXMPPRoomRosterItem> current = listedUnder(nick);
    // Nodes shown under that nickname: gone from the room, or (the own
    // occupant renamed) still there under another.
    for (IVxXMPPRoomRosterItem* node : tvUsers->OccupantsLike(nick)) {
        if (node == current.Get())
            continue;
        // Keeps the item alive while it is worked on, even if RemoveOccupant lets go of the last
        // other reference.
        const ComPtr<IVxXMPPRoomRosterItem> keep(node);
        WideString itsNick;
        // The item may have a new nickname while its node still shows the old one. If "Ann" became
        // "Bea", the event for "Ann" finds the node, the roster lists the same item under "Bea",
        // and the node is updated instead of removed.
        OleCheck(node->Get_NickName(&itsNick));
        if (listedUnder(itsNick).Get() == node && shown(node))
            tvUsers->UpdateOccupant(node);
        else
            tvUsers->RemoveOccupant(node);
    }
    // Nobody has the nickname any more, and the loop above has already dealt with the old nodes.
    if (!current)
        return;
    // The loop skipped this item, so AddOccupant has to serve for a new occupant as well as for
    // one that is already listed.
    if (shown(current.Get()))
        tvUsers->AddOccupant(current.Get());
    else
        tvUsers->RemoveOccupant(current.Get());
}

void TfrmRoomChat::UpdateMenus()
{
    const bool connected = Connected();
    // The own rank and role are read only while connected; otherwise neutral values stand in for
    // them.
    const TVxRoomMenuState state = RoomMenuState(connected, connected ? OwnAffiliation() : XMPPraNone,
                                                 connected ? OwnRole() : XMPPrrNone);
    btnInvite->setEnabled(state.Invite);
    SetActionEnabled(mnuChat, state.Chat);
    SetActionEnabled(mnuVCard, state.VCard);
    SetActionEnabled(mnuChangeNick, state.ChangeNick);
    SetActionEnabled(mnuAccessLevel, state.AccessLevel);
    SetActionEnabled(mnuChangeSubject, state.ChangeSubject);
    SetActionEnabled(mnuKick, state.Kick);
    SetActionEnabled(mnuDestroy, state.Destroy);
    SetActionEnabled(mnuUserManage, state.UserManage);
    SetActionEnabled(mnuBan, state.Ban);
    SetActionEnabled(mnuRoomOptions, state.RoomOptions);
}

void TfrmRoomChat::UpdateOccupantMenu()
{
    IVxXMPPRoomRosterItem* occupant = tvUsers->GetSelectedOccupant();
    if (!occupant)
        return;
    const ComPtr<IVxXMPPRoomRosterItem> own = OwnOccupant();
    WideString jid, ownJID;
    OleCheck(occupant->Get_JID(&jid));
    if (own)
        OleCheck(own->Get_JID(&ownJID));
    // The empty test matters: an own JID that is not known must not match an occupant whose real
    // JID the room hides.
    const bool self = occupant == own.Get() || (!ownJID.empty() && SameJID(jid, ownJID, true));
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    OleCheck(occupant->Get_Affiliation(&affiliation));
    const TVxOccupantMenuState state = OccupantMenuState(self, OwnRole(), affiliation);
    mnuKick->setEnabled(state.Kick);
    mnuBan->setEnabled(state.Ban);
    // One entry serves both actions, and BanClick decides by the occupant's affiliation which one
    // it is. UnBan changes the text alone; whether the entry can be used depends on Ban.
    mnuBan->setText(state.UnBan ? QStringLiteral("UnBan") : QStringLiteral("Ban"));
}

void TfrmRoomChat::UpdateCaption()
{
    IVxChatFrameHost* host = Host();
    if (!host || !Room())
        return;
    WideString title;
    if (IsTemporaryRoom()) {
        OleCheck(Room()->Get_Subject(&title));
        title = OutsideHeading(title);
    }
    else
        title = JIDName(JID());
    // Three unread messages in a room titled "team" give "team(3)"; with none the bare title is
    // shown.
    const WideString caption = FUnreadCount > 0 ? FormatText(u"%s(%d)", {title, IntText(FUnreadCount)}) : title;
    OleCheck(host->SetCaption(caption));
    if (TmodSkin* skin = modSkin())
        OleCheck(host->SetIcon(&skin->imlRoster,
                               IsTemporaryRoom() ? TVxRosterImages::ImgRoomAlt : TVxRosterImages::ImgRoom));
}

void TfrmRoomChat::Activated()
{
    frmSend->FocusEditor();
    // Reset before the caption is built, so that the number disappears from it.
    FUnreadCount = 0;
    UpdateCaption();
}

// Refuses to close while TakePooledMessages is appending, since that loop still uses the frame.
bool TfrmRoomChat::CanClose() { return !FBusy; }

// --- bookmarks ------------------------------------------------------------------------------------

namespace {

// The bookmark of the room, and the list that keeps it; none without one.
std::pair<ComPtr<IVxXMPPBookmarkList>, ComPtr<IVxXMPPBKConference>> RoomBookmark(const WideString& roomJID)
{
    // The callers test the bookmark alone: it can be there only when the list was, so the list is
    // valid too.
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPBookmarkList> list;
    ComPtr<IVxXMPPBKConference> bookmark;
    if (session)
        OleCheck(session->Get_Bookmarks(list.ReleaseAndGetAddressOf()));
    if (list)
        OleCheck(list->Get_Items(Variant(roomJID), bookmark.ReleaseAndGetAddressOf()));
    return {list, bookmark};
}

} // namespace

void TfrmRoomChat::SaveBookmarkPassword(const WideString& password)
{
    // Bookmarks are kept under the bare room address. A room without one is left alone: the
    // password is stored in an existing bookmark, and none is created for it.
    const auto [list, bookmark] = RoomBookmark(JIDWithoutRes(JID()));
    if (!bookmark)
        return;
    OleCheck(bookmark->Set_Password(password));
    OleCheck(list->Save());
}

void TfrmRoomChat::SaveBookmarkNick(const WideString& nick)
{
    // Works like SaveBookmarkPassword: a room the user has not bookmarked stays without a
    // bookmark.
    const auto [list, bookmark] = RoomBookmark(JIDWithoutRes(JID()));
    if (!bookmark)
        return;
    OleCheck(bookmark->Set_NickName(nick));
    OleCheck(list->Save());
}

// --- commands -------------------------------------------------------------------------------------

void TfrmRoomChat::InviteClick()
{
    if (!Room())
        return;
    WideString reason;
    const std::optional<std::vector<WideString>> chosen = Dialogs.PickInvitees(this, reason);
    // The picker runs a loop in which a logout may retire the frame or take its room, so both are
    // tested again before anything is sent.
    if (!chosen || IsRetired(this) || !Room())
        return;
    if (OwnAffiliation() >= XMPPraAdmin && !chosen->empty()) {
        ComPtr<IVxWideStringList> members;
        OleCheck(Room()->QueryItemsByAffi(XMPPraMember, members.ReleaseAndGetAddressOf()));
    }
    const THandScope hand; // the invitees the user picked
    for (const WideString& jid : *chosen)
        OleCheck(Room()->Invite(jid, reason));
}

void TfrmRoomChat::ChangeNickClick()
{
    // Held counted while the box is open, since the entry could leave the roster in that time.
    const ComPtr<IVxXMPPRoomRosterItem> own = OwnOccupant();
    if (!own)
        return;
    WideString nick, text;
    OleCheck(own->Get_NickName(&nick));
    bool checked = false;
    if (!Dialogs.InputBox(Text(u"Change nickname"), Text(u"please, input the new nickname"), nick, kNickLimit,
                          ibmSingleLine, WideString(), checked, text) ||
        IsRetired(this))
        return;
    // Spaces around the name do not count, so an answer of spaces alone is empty and changes
    // nothing.
    text = Trimmed(text);
    // The box offers the nickname cut to its limit: OK on that offer, left
    // as it was, asks for no change (the room and the bookmark keep the
    // whole nickname).
    if (text.empty() || (nick.size() > kNickLimit && text == Trimmed(nick.substr(0, kNickLimit))))
        return;
    // The room comes first: if it refuses the name, the error leaves before the bookmark is
    // touched.
    OleCheck(own->Set_NickName(text));
    SaveBookmarkNick(text);
}

void TfrmRoomChat::ChangeSubjectClick()
{
    Dialogs.RoomConfig(Room(), TfrmRoomConfig::PageInfo, this, false);
    // The dialog may have changed ranks, which decide who is listed. It runs its own loop, so a
    // frame that was retired meanwhile must not touch its list. The same holds for the two
    // commands below.
    if (!IsRetired(this))
        RefreshOccupants();
}

void TfrmRoomChat::RoomOptionsClick()
{
    Dialogs.RoomConfig(Room(), TfrmRoomConfig::PageInfo, this, true);
    if (!IsRetired(this))
        RefreshOccupants();
}

void TfrmRoomChat::UserManageClick()
{
    Dialogs.RoomConfig(Room(), TfrmRoomConfig::PageUsers, this, false);
    if (!IsRetired(this))
        RefreshOccupants();
}

void TfrmRoomChat::DestroyClick()
{
    bool checked = false;
    WideString reason;
    // The order of the conditions matters: the room is tested before the box opens, and the frame
    // and the room once more after the box's loop has ended.
    if (Room() && Dialogs.InputBox(Text(u"Destory"), Text(u"Destory reason:"), WideString(), kReasonLimit,
                                   ibmSingleLine, WideString(), checked, reason) &&
        !IsRetired(this) && Room())
        OleCheck(Room()->DropRoom(reason));
}

namespace {

// Whether the occupant is in the room (a members-only room lists members who
// left, offline).
bool OccupantHere(IVxXMPPRoomRosterItem* occupant)
{
    // The defaults stand for an absent occupant, and a call that fails is treated as absence too.
    // GetErrorInfo then takes the error record off the thread, so that a later failure is not
    // reported with this text.
    ComPtr<IVxXMPPPresence> presence;
    TVxXMPPPresenceShow show = XMPPswOffline;
    TVxXMPPRoomRole role = XMPPrrNone;
    if (Failed(occupant->Get_Presence(presence.ReleaseAndGetAddressOf())) || !presence ||
        Failed(presence->Get_Show(&show)) || Failed(occupant->Get_Role(&role))) {
        (void)GetErrorInfo();
        return false;
    }
    return show != XMPPswOffline && role != XMPPrrNone;
}

} // namespace

// Records who was chosen before a box opens. StillChosen compares this with the roster afterwards,
// so it has to be taken before the box and not after it.
TfrmRoomChat::TChosenOccupant TfrmRoomChat::ChooseOccupant(IVxXMPPRoomRosterItem* occupant)
{
    TChosenOccupant chosen;
    chosen.Entry = occupant;
    OleCheck(occupant->Get_NickName(&chosen.Nick));
    OleCheck(occupant->Get_JID(&chosen.RealJID));
    chosen.Here = OccupantHere(occupant);
    return chosen;
}

bool TfrmRoomChat::StillChosen(const TChosenOccupant& chosen)
{
    // The library acts by nickname: the entry under it now must be the one
    // the user chose (a departed occupant's entry goes, a newcomer gets a new
    // one), the same person where the room shows who it is, and still in the
    // room when it was.
    ComPtr<IVxXMPPRoomRoster> roster;
    ComPtr<IVxXMPPRoomRosterItem> now;
    WideString jid;
    // The tests run from left to right and each relies on the one before. Both items are compared
    // through IUnknown because COM guarantees a stable identity for that interface alone. If "Ann"
    // leaves and a newcomer takes the name while the box is open, the nickname matches but the
    // entry does not.
    const bool same = Room() && Succeeded(Room()->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster &&
                      Succeeded(roster->Get_Items(Variant(chosen.Nick), now.ReleaseAndGetAddressOf())) && now &&
                      now.As<IUnknown>().Get() == chosen.Entry.As<IUnknown>().Get() &&
                      Succeeded(now->Get_JID(&jid)) && SameJID(jid, chosen.RealJID, false) &&
                      (!chosen.Here || OccupantHere(now.Get()));
    // The user confirmed an action that will not happen, so the conversation says so. The error
    // record of a failed call above is cleared along with it.
    if (!same) {
        (void)GetErrorInfo();
        memRecive->AppendSysMessage(
            FormatText(Text(u"%s left the room while you were asked: nothing was done."), {chosen.Nick}));
    }
    return same;
}

void TfrmRoomChat::KickClick()
{
    // Held counted: the occupant may leave while the box is open.
    const ComPtr<IVxXMPPRoomRosterItem> occupant(tvUsers->GetSelectedOccupant());
    if (!occupant || !Room())
        return;
    // Taken before the box opens, for the comparison in StillChosen after it has closed.
    const TChosenOccupant chosen = ChooseOccupant(occupant.Get());
    bool checked = false;
    WideString reason;
    if (!Dialogs.InputBox(Text(u"Kick"), Text(u"Say someting to him/her:"), WideString(), kReasonLimit,
                          ibmSingleLine, WideString(), checked, reason) ||
        IsRetired(this) || !Room() || !StillChosen(chosen))
        return;
    // Kick goes by nickname, which is why StillChosen has to pass directly before it, with no
    // further loop in between.
    OleCheck(Room()->Kick(chosen.Nick, reason));
}

void TfrmRoomChat::BanClick()
{
    const ComPtr<IVxXMPPRoomRosterItem> occupant(tvUsers->GetSelectedOccupant());
    if (!occupant || !Room())
        return;
    const TChosenOccupant chosen = ChooseOccupant(occupant.Get());
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    OleCheck(occupant->Get_Affiliation(&affiliation));
    // Lifting a ban asks nothing, so no loop runs in which the choice could go stale and no second
    // check is needed.
    if (affiliation == XMPPraOutcast) {
        OleCheck(Room()->UnBan(chosen.Nick, WideString()));
    } else {
        bool checked = false;
        WideString reason;
        if (!Dialogs.InputBox(Text(u"Ban"), Text(u"Say someting to him/her:"), WideString(), kReasonLimit,
                              ibmSingleLine, WideString(), checked, reason) ||
            IsRetired(this) || !Room() || !StillChosen(chosen))
            return;
        OleCheck(Room()->Ban(chosen.Nick, reason));
    }
    // A ban or its removal changes the rank of the occupant, so the list is sorted again. A
    // cancelled box returns before this.
    tvUsers->Resort();
}

void TfrmRoomChat::AccessLevelClick()
{
    const ComPtr<IVxXMPPRoomRosterItem> occupant(tvUsers->GetSelectedOccupant());
    if (!occupant)
        return;
    const TChosenOccupant chosen = ChooseOccupant(occupant.Get());
    TVxXMPPRoomAffiliations affiliation = XMPPraNone;
    TVxXMPPRoomRole role = XMPPrrNone;
    OleCheck(occupant->Get_Affiliation(&affiliation));
    OleCheck(occupant->Get_Role(&role));
    // The current values go in and the chosen ones come back in the same variables. The own
    // affiliation goes along for the dialog to take into account.
    if (!Dialogs.AccessLevel(this, affiliation, role, OwnAffiliation()) || IsRetired(this) || !Room() ||
        !StillChosen(chosen))
        return;
    // In XMPP rooms a change of affiliation can bring another role with it, so the role the user
    // picked is set last.
    OleCheck(occupant->Set_Affiliation(affiliation));
    OleCheck(occupant->Set_Role(role));
}

namespace {

// The occupant's real JID, or its address in the room when the room hides it.
WideString OccupantAddress(IVxXMPPRoomRosterItem* occupant)
{
    WideString jid;
    OleCheck(occupant->Get_JID(&jid));
    if (jid.empty())
        OleCheck(occupant->Get_RoomJID(&jid));
    return jid;
}

// Where a conversation with the occupant goes: the window of their address
// in the room while it holds what they wrote there (it is open, or their
// private messages wait for it); else their real address where the room
// shows it.
WideString OccupantChatAddress(IVxXMPPRoomRosterItem* occupant, IVxMsgConcentrator* router)
{
    // The address in the room is looked at first, so that a conversation begun there is not split
    // over two windows. Without one there is just the real JID to go by.
    WideString inRoom;
    OleCheck(occupant->Get_RoomJID(&inRoom));
    if (inRoom.empty())
        return OccupantAddress(occupant);
    WordBool open = VARIANT_FALSE;
    // A failed query counts as no open window, and the search goes on with the waiting messages.
    if (Succeeded(router->HasWindow(inRoom, &open)) && open)
        return inRoom;
    if (const TVxMessagePool* pool = MessagePool())
        if (pool->GetMessagesFrom(inRoom, XMPPmtChat)->Count() > 0)
            return inRoom;
    return OccupantAddress(occupant);
}

} // namespace

void TfrmRoomChat::ChatClick()
{
    // A plain pointer is enough here: no box opens between the choice and its use, unlike in
    // KickClick. A double click that selects no occupant does nothing.
    IVxXMPPRoomRosterItem* occupant = tvUsers->GetSelectedOccupant();
    IVxMsgConcentrator* router = MsgConcentrator();
    if (occupant && router)
        OleCheck(router->OpenChat(OccupantChatAddress(occupant, router)));
}

void TfrmRoomChat::VCardClick()
{
    if (IVxXMPPRoomRosterItem* occupant = tvUsers->GetSelectedOccupant())
        Dialogs.ShowVCard(JIDWithoutRes(OccupantAddress(occupant)));
}

// Needs neither a selected occupant nor a connection, and UpdateMenus accordingly leaves the
// button alone.
void TfrmRoomChat::HistoryClick() { Dialogs.ShowHistory(JID()); }

} // namespace vx::host
