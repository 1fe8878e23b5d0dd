// The main window's status panel: the nick-name line with the own presence,
// the status text and its editor, the SSL picture, the main menu button, the
// filter box and the tool bars; the status actions that set the presence.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxButtonEdit.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxPageControl.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/pluginui/VxVCLToolBar.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx::host {

namespace {

// Presence changes go out through the session's own presence object, and the labels are then
// redrawn from it or from the text just sent. StatusActionExecute changes the show and
// ChangeStatusText the text; both do nothing without a presence. The text is edited in place: a
// click on lblStatus opens edtStatus over it, and Return, lost focus or leaving the window or
// program end in CommitStatusEditor, whose hidden check lets only the first of them send.
// CreateStatusLine comes before the other methods, since it makes the widgets they use, and after
// the actions its tool bars take.
constexpr int kStatusTextMax = 100;

} // namespace

void TfrmMain::CreateStatusLine(QWidget* parent)
{
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);

    lblNickName = new QLabel(parent);
    lblNickName->setObjectName(QStringLiteral("lblNickName"));
    // Names and status texts are written by users. Without the plain format QLabel would guess,
    // and render a text that looks like markup as rich text.
    lblNickName->setTextFormat(Qt::PlainText);
    imgMainMenu = new QToolButton(parent);
    imgMainMenu->setObjectName(QStringLiteral("imgMainMenu"));
    imgMainMenu->setAutoRaise(true);
    imgMainMenu->setToolTip(Q(TranslateText(u"Main menu")));
    // The picture itself shows the cursor over it: no frame of the button's own.
    imgMainMenu->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    imgMainMenu->setMouseTracking(true);
    imgMainMenu->setIconSize(QSize(24, 24));
    imgMainMenu->installEventFilter(this);
    ShowMainMenuPicture(false);
    // The menu is looked up at the click, so popMain may still be null while this panel is built.
    connect(imgMainMenu, &QToolButton::clicked, this,
            [this] { popMain->popup(imgMainMenu->mapToGlobal(QPoint(0, imgMainMenu->height()))); });
    grid->addWidget(lblNickName, 0, 0, 1, 2);
    grid->addWidget(imgMainMenu, 0, 2);

    imgSSL = new QLabel(parent);
    imgSSL->setObjectName(QStringLiteral("imgSSL"));
    imgSSL->setToolTip(Q(TranslateText(u"this is a ssl connection")));
    imgSSL->setFixedSize(16, 16);
    lblStatus = new QLabel(parent);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setCursor(Qt::PointingHandCursor);
    QFont underlined = lblStatus->font();
    underlined.setUnderline(true);
    lblStatus->setFont(underlined);
    lblStatus->installEventFilter(this);
    // The editor lies over the status text while it is open.
    edtStatus = new QLineEdit(parent);
    edtStatus->setObjectName(QStringLiteral("edtStatus"));
    // QLineEdit applies the limit to text set by code too: a status of 130 characters opens with
    // its first 100, and a commit sends those.
    edtStatus->setMaxLength(kStatusTextMax);
    edtStatus->hide();
    edtStatus->installEventFilter(this);
    grid->addWidget(imgSSL, 1, 0);
    grid->addWidget(lblStatus, 1, 1, 1, 2);
    grid->addWidget(edtStatus, 1, 1, 1, 2);
    imgHeadImage = new TVxPictureImage(parent);
    imgHeadImage->setObjectName(QStringLiteral("imgHeadImage"));
    imgHeadImage->setFixedSize(40, 40);
    imgHeadImage->setCursor(Qt::PointingHandCursor);
    imgHeadImage->installEventFilter(this);
    grid->addWidget(imgHeadImage, 0, 3, 2, 1);
    SetStatusText({});
    ShowSSLState(false);

    edtFilter = new TVxButtonEdit(parent);
    edtFilter->setObjectName(QStringLiteral("edtFilter"));
    edtFilter->setPlaceholderText(Q(TranslateText(u"please input the nick name or JID")));
    edtFilter->SetFilterState(fsAutoFilter);
    if (TmodSkin* skin = modSkin())
        edtFilter->SetPngImage(skin->GetPngImage(66));
    edtFilter->SetButtonVisible(false);
    edtFilter->OnFilter = [this](TVxButtonEdit*) { ApplyFilterBox(); };
    edtFilter->OnButtonClick = [this](TVxButtonEdit*) { ClearFilterBox(); };
    grid->addWidget(edtFilter, 2, 0, 1, 3);

    tlbMain = new QToolBar(parent);
    tlbMain->setObjectName(QStringLiteral("tlbMain"));
    tlbMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const char* name : {"Ac_AddFriend", "Ac_Services", "Ac_Options", "Ac_NetDisk", "Ac_Sms"})
        tlbMain->addAction(Action(name));
    if (TmodSkin* skin = modSkin())
        LinkToolObject(*tlbMain, kToolImagesKey, &skin->iml16Size);
    auto* tools2 = new QToolBar(parent);
    tools2->setObjectName(QStringLiteral("TntToolBar2"));
    tools2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const char* name : {"Ac_OA", "Ac_NormalMsg"})
        tools2->addAction(Action(name));
    // Each bar has a row of its own: side by side in the narrow window they
    // hid most of their buttons behind the overflow arrow. Qt pads a caption
    // by a space on either side; the bars take most of that back, so that
    // the main bar's buttons fit into the window's least width.
    for (QToolBar* bar : {tlbMain, tools2}) {
        bar->setStyleSheet(QStringLiteral("QToolButton { padding-left: -3px; padding-right: -3px; }"));
        bar->layout()->setContentsMargins(0, 0, 0, 0);
    }
    grid->addWidget(tlbMain, 3, 0, 1, 4);
    grid->addWidget(tools2, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    // The empty row below the tool bars takes all spare height, which keeps the rows above it
    // together at the top.
    grid->setRowStretch(5, 1);

    connect(qApp, &QApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            CommitStatusEditor();
    });
}

// --- presence ---------------------------------------------------------------

ComPtr<IVxXMPPPresence> TfrmMain::OwnPresence() { return GetOwnPresence(XMPPSession.Get()); }

// Runs for a chosen status action and, through SetPresenceOfLogin, for the status set at login.
// The action's data carries the show to send.
void TfrmMain::StatusActionExecute(QAction* action)
{
    const ComPtr<IVxXMPPPresence> presence = OwnPresence();
    if (!presence)
        return;
    WideString text;
    OleCheck(presence->Get_Status(&text));
    // A presence without a text takes the saved one, so that the first status set after a login
    // brings the user's text back.
    if (text.empty()) {
        TVxConfigData& config = *GlobalConfigData();
        text = config.Get(config.UserStore(), Con_User_PresenceStatus);
    }
    const auto show = static_cast<TVxXMPPPresenceShow>(action->data().toInt());
    // Kept before sending, so the choice survives a failed ChangePresence. A login's saved status
    // passes here as well and from then on counts as the chosen one for reconnects.
    FChosenShow = show;
    // A status action sends the fixed priority 5, while ChangeStatusText sends back whatever
    // priority is current.
    OleCheck(presence->ChangePresence(text, 5, show));
    action->setChecked(true);
    // The text is read back, so the label shows what the presence holds rather than what was asked
    // for.
    WideString now;
    OleCheck(presence->Get_Status(&now));
    SetStatusText(now);
    UpdateNickLine();
    UpdateTrayIcon();
}

// With 3 chosen and 1 saved this gives 3; with nothing chosen it gives 1, and without a settings
// store 0. The argument of value_or is evaluated even when a choice exists, so the null check on
// the store is needed in both cases.
int TfrmMain::LoginChosenShow() const
{
    // A reconnect keeps the status of the session it continues.
    TVxConfigData* store = GlobalConfigData();
    return FChosenShow.value_or(store ? store->Get(store->UserStore(), Con_User_LoginStatus) : 0);
}

void TfrmMain::SetPresenceOfLogin()
{
    DebugMsg("设置在线状态");
    const int show = LoginChosenShow();
    // The category and wired tests come before the number because an action without data also
    // reads as 0 and would match a show of 0. The first match in name order wins.
    for (const auto& [name, action] : aclMain)
        if (action->property("category").toString() == QLatin1String("Status") &&
            action->property("wired").toBool() && action->data().toInt() == show) {
            StatusActionExecute(action);
            return;
        }
    // Any other value sets no presence.
}

TVxXMPPPresenceShow TfrmMain::OwnShow() { return GetOwnShow(XMPPSession.Get()); }

// Show and priority are read and sent back unchanged, so only the text differs. Sending comes
// before storing: if it fails, the exception leaves the saved text and the label as they were.
void TfrmMain::ChangeStatusText(const WideString& text)
{
    const ComPtr<IVxXMPPPresence> presence = OwnPresence();
    if (!presence)
        return;
    std::int32_t priority = 0;
    TVxXMPPPresenceShow show = XMPPswNone;
    OleCheck(presence->Get_Priority(&priority));
    OleCheck(presence->Get_Show(&show));
    OleCheck(presence->ChangePresence(text, priority, show));
    FStoringStatus = true;
    try {
        GlobalConfigData()->SetUserConfigString(Con_User_PresenceStatus.Key, text);
    } catch (...) {
        // Left set after a failure, the flag would make later changes of the key from elsewhere
        // look like this method's own.
        FStoringStatus = false;
        throw;
    }
    FStoringStatus = false;
    SetStatusText(text);
}

// The placeholder for an empty text exists only in the label and its tool tip. The editor loads
// from the presence, so the placeholder is never sent as a status.
void TfrmMain::SetStatusText(const WideString& text)
{
    const QString shown = Q(text.empty() ? TranslateText(u"<input your satus>") : text);
    ShowOutsideText(*lblStatus, shown);
    SetOutsideToolTip(*lblStatus, shown);
}

// While not connected the line keeps what it last showed.
void TfrmMain::UpdateNickLine()
{
    if (!IsXMPPConnected(XMPPSession.Get()))
        return;
    ComPtr<IVxXMPPRosterItem> user;
    OleCheck(XMPPSession->Get_User(user.ReleaseAndGetAddressOf()));
    if (!user)
        return;
    WideString name;
    OleCheck(user->Get_Name(&name));
    // The own item has no roster name unless the user gave one: the card's nick
    // name or the account then.
    if (name.empty())
        name = GetJIDName(GetOwnJID());
    const int show = OwnShow();
    // PresenceName takes the show as its index, except that offline is asked for as 6. Without a
    // skin the show name stays empty and the line begins with "()".
    const WideString showName = modSkin() ? modSkin()->PresenceName(show == XMPPswOffline ? 6 : show) : WideString();
    WideString line = TranslateText(u"(%s)%s");
    // Each step fills the first "%s" still left: "(%s)%s" becomes "(Away)%s", then "(Away)sam". A
    // translation therefore has to keep the show before the name.
    if (const auto at = line.find(u"%s"); at != WideString::npos)
        line.replace(at, 2, showName);
    if (const auto at = line.find(u"%s"); at != WideString::npos)
        line.replace(at, 2, name);
    ShowOutsideText(*lblNickName, line);
}

void TfrmMain::ShowSSLState(bool on)
{
    if (on && modSkin())
        imgSSL->setPixmap(QPixmap::fromImage(modSkin()->GetPngImage(32)));
    else
        imgSSL->clear();
    imgSSL->setVisible(on);
}

void TfrmMain::UpdateMessageCount()
{
    std::int32_t count = 0;
    // The qualifier is needed because the window's own MessagePool() hides the free function. Two
    // normal and three headline messages give "(5)"; without a pool the caption shows "(0)".
    if (TVxMessagePool* pool = host::MessagePool())
        count = pool->GetMessagesOfType(XMPPmtNormal)->Count() + pool->GetMessagesOfType(XMPPmtHeadLine)->Count();
    WideString caption = TranslateText(u"(%d)");
    if (const auto at = caption.find(u"%d"); at != WideString::npos)
        caption.replace(at, 2, Utf8ToWide(std::to_string(count)));
    Action("Ac_NormalMsg")->setText(Q(caption));
}

// --- the status editor --------------------------------------------------------

void TfrmMain::EditStatusText()
{
    if (!XMPPSession || SessionState() == XMPPssDisconnect)
        return;
    const ComPtr<IVxXMPPPresence> presence = OwnPresence();
    WideString text;
    // Without a presence the editor opens empty, and a commit then only closes it, because
    // ChangeStatusText returns early.
    if (presence)
        OleCheck(presence->Get_Status(&text));
    edtStatus->setText(Q(text));
    lblStatus->hide();
    edtStatus->show();
    // The editor needs the focus, since losing it is one of the ways an edit is committed.
    edtStatus->setFocus();
    edtStatus->selectAll();
}

// Sends nothing, so Escape, which calls only this, drops the edit.
void TfrmMain::CloseStatusEditor()
{
    edtStatus->hide();
    lblStatus->show();
}

void TfrmMain::CommitStatusEditor()
{
    // Window events can arrive before the editor is made, hence the null check.
    if (!edtStatus || edtStatus->isHidden())
        return;
    const WideString text = edtStatus->text().toStdU16String();
    // Closing comes before sending: hiding the editor takes its focus, and the FocusOut this
    // causes must find it hidden or the text would be sent twice.
    CloseStatusEditor();
    ChangeStatusText(text);
}

// --- the filter box -----------------------------------------------------------

void TfrmMain::ApplyFilterBox()
{
    const WideString text = edtFilter->text().toStdU16String();
    if (RosterTree)
        RosterTree->ApplyFilter(text);
    edtFilter->SetButtonVisible(!text.empty());
}

void TfrmMain::ClearFilterBox()
{
    // While disconnected only the box is emptied; the tree's filter and the focus are left alone.
    if (XMPPSession && SessionState() != XMPPssDisconnect) {
        if (RosterTree)
            RosterTree->ApplyFilter({});
        pgcMain->setFocus();
    }
    edtFilter->clear();
    edtFilter->SetButtonVisible(false);
}

// --- events of the status line ---------------------------------------------------

void TfrmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        // Leaving the window commits an open status editor; at the top edge
        // the window hides itself.
        CommitStatusEditor();
        // Both values are global coordinates: on a screen that begins at y = 1080, a window with
        // its frame at 1080 is at the top edge.
        if (frameGeometry().top() == ScreenArea().top())
            CheckAutoHide();
    }
    TVxStandAloneEventForm::changeEvent(event);
    // Without a tray the window stays an ordinary minimised one. The zero timer lets this state
    // change finish before the window is hidden.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && FHasTray) {
        // Minimising goes to the tray, whatever main\closetotray says.
        QTimer::singleShot(0, this, [this] { MinimizeToTray(); });
    }
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (RosterTabEvent(watched, event))
        return true;
    if (watched == lblStatus && event->type() == QEvent::MouseButtonRelease) {
        EditStatusText();
        return true;
    }
    if (watched == imgHeadImage && event->type() == QEvent::MouseButtonRelease) {
        // Going through the action keeps its enabled state in force: a disabled one ignores the
        // trigger.
        Action("Ac_UserInfo")->trigger();
        return true;
    }
    if (watched == edtStatus) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Return and Escape are consumed here, so neither the line edit nor the form behind it
            // acts on them as well.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                CommitStatusEditor();
                return true;
            }
            if (key == Qt::Key_Escape) {
                CloseStatusEditor();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Not consumed: the line edit still has to handle its own loss of focus.
            CommitStatusEditor();
        }
    }
    return TVxStandAloneEventForm::eventFilter(watched, event);
}

} // namespace vx::host
