// Main thread only.
#include "kelvo/rooms/RoomGuide.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/rooms/CreateRoom.h"
#include "kelvo/rooms/RoomRules.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/loop/UnhandledException.h"

#include "Components/VxComponent/VxUrlOpen.h"
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vx::host {

namespace {

// The room list's "Name" and "JID" columns as the window opens.
constexpr int kRoomColumnWidths[] = {80, 200};

} // namespace

// Strict parsing refuses malformed text instead of repairing it. A host and one of the two web
// schemes are also required, so a file path, a bare host name or an empty string gives false.
bool IsWebAddress(const WideString& text)
{
    const QUrl url(Q(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Builds both pages of the guide and connects them. The first page takes a typed JID, which must
// answer a check before OK is enabled, or leads on to the search. The second lists a service's
// rooms, filled later by an event. OK is therefore disabled at the start and turned on by a
// successful check, by choosing the search or by picking a row. RoomExists starts as RoomAnswersAt
// and is called through the member.
TfrmRoomGuide::TfrmRoomGuide(QWidget* owner) : TVxEventForm(owner), RoomExists(RoomAnswersAt)
{
    setObjectName(QStringLiteral("frmRoomGuide"));
    setWindowTitle(QStringLiteral("Room guide"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(400, 320);
    // The handle is kept so that OnEvent can tell its own event and the destructor can remove the
    // hook.
    FListHook = HookEvent(EVENT_XMPP_SERVICE_LISTITEMS_OVER);

    pgRoom = new QStackedWidget(this);
    auto* tabAdd = new QWidget;
    tabAdd->setObjectName(QStringLiteral("tabAdd"));
    rdbRoom = new QRadioButton(QStringLiteral("I already know the room's JID"), tabAdd);
    rdbRoom->setObjectName(QStringLiteral("rdbRoom"));
    rdbRoom->setGeometry(12, 12, 360, 22);
    // Checked before the toggled handlers are connected, so none of them runs here; that is why
    // the services box is disabled by hand below.
    rdbRoom->setChecked(true);
    edtRoomName = new TVxLabeledEdit(tabAdd);
    edtRoomName->setObjectName(QStringLiteral("edtRoomName"));
    edtRoomName->EditLabel()->SetCaption(QStringLiteral("JID:"));
    edtRoomName->SetLabelPosition(vx::lpLeft);
    edtRoomName->setGeometry(70, 42, 300, 23);
    rdbSearch = new QRadioButton(QStringLiteral("I want to search more rooms"), tabAdd);
    rdbSearch->setObjectName(QStringLiteral("rdbSearch"));
    rdbSearch->setGeometry(12, 84, 360, 22);
    cmbServiceList = new TVxLabeledComboBox(tabAdd);
    cmbServiceList->setObjectName(QStringLiteral("cmbServiceList"));
    cmbServiceList->EditLabel()->SetCaption(QStringLiteral("Services:"));
    cmbServiceList->SetLabelPosition(vx::lpLeft);
    cmbServiceList->setGeometry(70, 114, 300, 23);
    cmbServiceList->setEnabled(false);
    pgRoom->addWidget(tabAdd);

    auto* tabSearch = new QWidget;
    tabSearch->setObjectName(QStringLiteral("tabSearch"));
    auto* lblRoom = new QLabel(QStringLiteral("Room list"), tabSearch);
    lsvRooms = new QTreeWidget(tabSearch);
    lsvRooms->setObjectName(QStringLiteral("lsvRooms"));
    lsvRooms->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("JID"), QStringLiteral("Nodes")});
    lsvRooms->header()->resizeSection(0, kRoomColumnWidths[0]);
    lsvRooms->header()->resizeSection(1, kRoomColumnWidths[1]);
    lsvRooms->setRootIsDecorated(false);
    lsvRooms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lsvRooms->setSelectionBehavior(QAbstractItemView::SelectRows);
    FServerCaption = new QLabel(QStringLiteral("conference server:"), tabSearch);
    lbServer = new QLabel(tabSearch);
    lbServer->setObjectName(QStringLiteral("lbServer"));
    lbServer->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
    lbServer->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal; the event filter catches the mouse release and swaps the
    // label for the box and the Refresh button.
    lbServer->installEventFilter(this);
    cmbServers = new TVxLabeledComboBox(tabSearch);
    cmbServers->setObjectName(QStringLiteral("cmbServers"));
    cmbServers->EditLabel()->SetCaption(QStringLiteral("chosse conference server:"));
    cmbServers->SetLabelPosition(vx::lpLeft);
    cmbServers->setEditable(true);
    cmbServers->hide();
    btnRefresh = new QPushButton(QStringLiteral("&Refresh"), tabSearch);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh->setAutoDefault(false);
    btnRefresh->hide();
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(FServerCaption);
    serverRow->addWidget(lbServer, 1);
    serverRow->addSpacing(150);
    serverRow->addWidget(cmbServers, 1);
    serverRow->addWidget(btnRefresh);
    auto* searchLayout = new QVBoxLayout(tabSearch);
    searchLayout->addWidget(lblRoom);
    searchLayout->addWidget(lsvRooms, 1);
    searchLayout->addLayout(serverRow);
    pgRoom->addWidget(tabSearch);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setEnabled(false);
    // With auto-default off on the buttons, Enter in a field does not press one of them, so an
    // unfinished address cannot close the dialog that way.
    btnOK->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgRoom, 1);
    layout->addLayout(buttons);

    timCheck.setInterval(1000);
    edtRoomName->installEventFilter(this);
    connect(&timCheck, &QTimer::timeout, this, [this] { timCheckTimer(); });
    // Any change makes the last check worthless, so OK goes off at once. Starting a running timer
    // restarts it, so the check waits for a full second without changes.
    connect(edtRoomName, &QLineEdit::textChanged, this, [this] {
        btnOK->setEnabled(false);
        timCheck.start();
    });
    // Coming back to the typed JID needs a new check before OK is enabled again. An empty field
    // starts none.
    connect(rdbRoom, &QRadioButton::toggled, this, [this](bool checked) {
        if (!checked)
            return;
        edtRoomName->setEnabled(true);
        cmbServiceList->setEnabled(false);
        btnOK->setEnabled(false);
        if (!edtRoomName->text().isEmpty())
            timCheck.start();
    });
    // OK needs no check here, because on this page it leads to the search and does not accept a
    // room.
    connect(rdbSearch, &QRadioButton::toggled, this, [this](bool checked) {
        if (!checked)
            return;
        btnOK->setEnabled(true);
        edtRoomName->setEnabled(false);
        cmbServiceList->setEnabled(true);
    });
    // The item is null when the list is cleared, and a row without an address cannot be chosen.
    // The address comes from the row's data, since the shown text may differ from it.
    connect(lsvRooms, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && !item->data(1, Qt::UserRole).toString().isEmpty()) {
            ChooseRoom(W(item->data(1, Qt::UserRole).toString()));
            btnOK->setEnabled(true);
        }
    });
    // QComboBox emits activated for a user's choice only, so filling the box below sends no
    // request.
    connect(cmbServers, &QComboBox::activated, this, [this] { Guarded([&] { BrowseRooms(); }); });
    connect(btnRefresh, &QPushButton::clicked, this, [this] { Guarded([&] { BrowseRooms(); }); });
    connect(btnOK, &QPushButton::clicked, this, [this] { Guarded([&] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    TVxConfigData& config = *GlobalConfigData();
    // A valid web address in the settings replaces the search page: FSearchURL is set, the
    // services box is hidden and OK opens the address instead. Any other text is logged and leaves
    // FSearchURL empty, which keeps the built-in search.
    const WideString url = config.Get(config.GetSystemConfig().Get(), Con_Sys_SearchRoomURL);
    if (IsWebAddress(url))
        FSearchURL = url;
    else if (!url.empty())
        DebugMsg("option\\seachroomurl is no http or https address; the room search is used");
    cmbServiceList->setVisible(FSearchURL.empty());
    pgRoom->setCurrentIndex(0);
    for (const WideString& jid : ConferenceServices()) {
        // Only an address no room can stand under shows otherwise than it is.
        cmbServers->addItem(OutsideText(jid));
        cmbServiceList->addItem(OutsideText(jid));
    }
    // The first item added to an empty combo box becomes its current one, so the label starts with
    // the first service.
    ShowOutsideText(*lbServer, cmbServers->currentText());
    timCheck.stop();
}

TfrmRoomGuide::~TfrmRoomGuide()
{
    if (FListHook != 0)
        UnHookEvent(FListHook);
}

// Prefers the nickname from the user's own vCard. A missing session, user or card, a failed call
// or an empty nickname all fall through to the name taken from the own JID.
WideString TfrmRoomGuide::GetNick() const
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPRosterItem> user;
    if (session && Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user) {
        ComPtr<IVxXMPPVCard> card;
        WideString nick;
        if (Succeeded(user->Get_VCard(card.ReleaseAndGetAddressOf())) && card &&
            Succeeded(card->Get_NickName(&nick)) && !nick.empty())
            return nick;
    }
    return JIDName(GetOwnJID());
}

// The address and its two parts are set together, and ListRooms clears them together, so they do
// not describe different rooms.
void TfrmRoomGuide::ChooseRoom(const WideString& jid)
{
    const TVxXMPPJID parts = StrToJID(jid);
    FRoomJID = jid;
    FRoomName = parts.UserName;
    FServer = parts.Host;
}

// A key press stops the timer and its release starts it again, so the second is counted from the
// last release as well as from the last change of text. The event is still passed on, so the field
// receives its keys.
bool TfrmRoomGuide::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtRoomName) {
        if (event->type() == QEvent::KeyPress)
            timCheck.stop();
        else if (event->type() == QEvent::KeyRelease)
            timCheck.start();
    } else if (watched == lbServer && event->type() == QEvent::MouseButtonRelease) {
        lbServer->hide();
        FServerCaption->hide();
        cmbServers->show();
        btnRefresh->show();
    }
    return TVxEventForm::eventFilter(watched, event);
}

// Checks the typed address and enables OK when the room answers. RoomExists is treated as a call
// during which events run: the timer may fire again, the text may change, and the window may be
// closed or deleted. Hence one check runs at a time, a request arriving meanwhile is only noted,
// and the loop then repeats with the newest text.
void TfrmRoomGuide::timCheckTimer()
{
    timCheck.stop();
    if (FChecking) {
        FCheckAgain = true;
        return;
    }
    const QPointer<TfrmRoomGuide> alive(this);
    FChecking = true;
    do {
        // Cleared before the text is read, so a request made during the check below survives until
        // the loop condition.
        FCheckAgain = false;
        const WideString jid = W(edtRoomName->text());
        // Only a full address can name a room.
        if (jid.find(u'@') == WideString::npos)
            break;
        const bool answers = RoomExists(jid);
        // The pointer is tested first, because after a deletion even isVisible would touch freed
        // memory.
        if (!alive || !isVisible())
            break;
        // An answer counts only for the text still in the field. If the user goes from one address
        // to another during the wait, the first answer is dropped and OK stays off until the
        // second is checked.
        if (!FCheckAgain && jid == W(edtRoomName->text()) && answers) {
            ChooseRoom(jid);
            btnOK->setEnabled(true);
        }
    } while (FCheckAgain);
    // FChecking is a member, so it is reset only while the window exists.
    if (alive)
        FChecking = false;
}

// On the first page with the search chosen, OK moves on instead of closing: to the browser, or to
// the room list. In the other cases it accepts the dialog with the room chosen before.
void TfrmRoomGuide::btnOKClick()
{
    if (FState == 0 && rdbSearch->isChecked()) {
        if (!FSearchURL.empty()) {
            OpenWithDesktop(QUrl(Q(FSearchURL)));
            // The search goes on in the browser, so there is no room to hand back and the dialog
            // ends as a cancel.
            reject();
            return;
        }
        // Set before the request, because OnEvent ignores answers while FState is not 1.
        FState = 1;
        btnOK->setEnabled(false);
        pgRoom->setCurrentIndex(1);
        BrowseRooms();
        return;
    }
    accept();
}

// Only sends the request for the current service; the rows are added when the answer reaches
// OnEvent and ListRooms. The label is updated first, so it shows the service even without a
// connection.
void TfrmRoomGuide::BrowseRooms()
{
    const WideString jid = W(cmbServers->currentText());
    ShowOutsideText(*lbServer, jid);
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (jid.empty() || !IsXMPPConnected(session.Get()))
        return;
    ComPtr<IVxXMPPService> service;
    OleCheck(session->QueryServices(jid, WideString(), service.ReleaseAndGetAddressOf()));
    if (service)
        OleCheck(service->BrowseItem(VARIANT_FALSE));
}

void TfrmRoomGuide::ListRooms(IVxXMPPService* service, std::int32_t result)
{
    if (result != 0) {
        ShowMessageBox(AppName, TmodSkin::GetErrorMessage(result), 0);
        btnOK->setEnabled(false);
        return;
    }
    WideString jid;
    OleCheck(service->Get_JID(&jid));
    // Another service's answer is not this list's.
    if (!WideSameText(jid, W(cmbServers->currentText())))
        return;
    // The old choice belongs to the list about to be replaced, so it is dropped and OK goes off
    // until a new row is picked.
    FRoomJID.clear();
    FRoomName.clear();
    FServer.clear();
    btnOK->setEnabled(false);
    lsvRooms->clear();
    ComPtr<IVxXMPPServiceSet> items;
    OleCheck(service->Get_SubServices(items.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    // A service without a set of items leaves the count at 0 and the list empty.
    if (items)
        OleCheck(items->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPService> item;
        OleCheck(items->Get_Items(i, item.ReleaseAndGetAddressOf()));
        if (!item)
            continue;
        WideString name, itemJID, node;
        OleCheck(item->Get_Name(&name));
        OleCheck(item->Get_JID(&itemJID));
        OleCheck(item->Get_Node(&node));
        // The service's texts, marked and bounded; the address the row stands
        // for is kept as it came.
        auto* row = new QTreeWidgetItem({OutsideText(name, kOutsideHeadingLimit), OutsideText(itemJID),
                                         OutsideText(node, kOutsideHeadingLimit)});
        row->setData(1, Qt::UserRole, Q(itemJID));
        lsvRooms->addTopLevelItem(row);
    }
    // Names and addresses longer than their columns widen them rather than
    // being cut short; the columns never get narrower than at the start.
    for (const int column : {0, 1}) {
        // Column 0 starts at 80: contents needing 60 leave it at 80, contents needing 150 widen it
        // to 150. Column 1 does the same from 200.
        lsvRooms->resizeColumnToContents(column);
        lsvRooms->setColumnWidth(column, std::max(kRoomColumnWidths[column], lsvRooms->columnWidth(column)));
    }
}

// Takes the service from wParam and the result code from lParam. Events of another hook, or
// arriving before the search page is open, are passed over, and the return value is false either
// way.
bool TfrmRoomGuide::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    if (HookHandle != FListHook || FState != 1)
        return false;
    Guarded([&] {
        if (const ComPtr<IVxXMPPService> service = wParam.ToInterface<IVxXMPPService>())
            ListRooms(service.Get(), lParam.ToInt32());
    });
    return false;
}

} // namespace vx::host
