// Main thread only.
#include "kelvo/services/Services.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/contacts/AddRosterItem.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/dataforms/DataFormView.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "kelvo/vcard/VCardView.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

namespace vx::host {

namespace {

// Runs the service discovery window, a single form held in a static pointer and built on first
// use. ShowServices resets the history, fills the address edits and calls BrowseEdits, which
// records the address and hands it to the tree. Selecting a node copies its address back into the
// edits, and UpdateActions enables the commands that the service's features allow. Actions are
// looked up by object name, so the names in the action table tie buttons, handlers and enabling
// together. The form lives until FreeServicesForm, which also runs when the application quits.
std::unique_ptr<TfrmServices>& ServicesForm()
{
    static std::unique_ptr<TfrmServices> form;
    return form;
}

// `name` becomes the object name by which Action() finds the command, so renaming a row means
// changing the constructor and the methods that enable it as well.
struct TActionRow {
    const char* name;
    const char* caption;
    const char* hint;
};

// In the tool bar's order; nullptr marks a separator.
constexpr TActionRow kActions[] = {
    {"Ac_Back", "&Back", "Back"},
    {"Ac_Browse", "&Browse", "Browse"},
    {"Ac_Forward", "&Forward", "Forward"},
    {nullptr, nullptr, nullptr},
    {"Ac_Refresh", "&Refresh", "Refresh Item"},
    {"Ac_Stop", "&Stop", "stop"},
    {nullptr, nullptr, nullptr},
    {"Ac_Register", "&Register", "Register"},
    {"Ac_Search", "&Search", "Search"},
    {"Ac_Join", "&Join", "Join"},
    {nullptr, nullptr, nullptr},
    {"Ac_Add", "&Add", "Add Roster"},
    {"Ac_VCard", "&VCard", "VCard"},
    {"Ac_MetaData", "Meta data", "Meta data"},
};

// The label is a separate widget beside the edit, which is why the constructor keeps room for it
// in the layout.
TVxLabeledEdit* LabeledEdit(QWidget* parent, const char* name, const char* caption)
{
    auto* edit = new TVxLabeledEdit(parent);
    edit->setObjectName(name);
    edit->SetLabelPosition(lpLeft);
    edit->EditLabel()->SetCaption(caption);
    return edit;
}

} // namespace

TfrmServices::TfrmServices(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName("frmServices");
    setWindowTitle("Services discovery");
    setMinimumSize(543, 300);
    resize(620, 420);
    TntToolBar1 = new QToolBar(this);
    TntToolBar1->setObjectName("TntToolBar1");
    TntToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pomServiceTree = new QMenu(this);
    pomServiceTree->setObjectName("pomServiceTree");
    for (const TActionRow& row : kActions) {
        if (!row.name) {
            TntToolBar1->addSeparator();
            pomServiceTree->addSeparator();
            continue;
        }
        // The tool bar and the context menu share this one object, so enabling it or connecting to
        // it once serves both.
        auto* action = new QAction(QString::fromLatin1(row.caption), this);
        action->setObjectName(row.name);
        action->setToolTip(QString::fromLatin1(row.hint));
        TntToolBar1->addAction(action);
        pomServiceTree->addAction(action);
    }

    auto* address = new QWidget(this);
    edtService = LabeledEdit(address, "edtService", "Service:");
    edtNodes = LabeledEdit(address, "edtNodes", "Nodes:");
    btnBrowser = new QPushButton("&Browse", address);
    btnBrowser->setObjectName("btnBrowser");
    auto* addressLayout = new QHBoxLayout(address);
    // Room for the label left of the edit, which is not added to the layout itself: a label 50
    // pixels wide gets 56.
    addressLayout->addSpacing(edtService->EditLabel()->width() + 6);
    addressLayout->addWidget(edtService, 2);
    addressLayout->addSpacing(edtNodes->EditLabel()->width() + 6);
    addressLayout->addWidget(edtNodes, 1);
    addressLayout->addWidget(btnBrowser);

    pnlServiceTree = new QWidget(this);
    pnlServiceTree->setObjectName("pnlServiceTree");
    FTree = new TVxServiceTree(pnlServiceTree);
    auto* treeLayout = new QVBoxLayout(pnlServiceTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(FTree);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area the position comes in viewport coordinates, so it is the viewport that
    // maps it to the screen.
    connect(FTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pomServiceTree->popup(FTree->viewport()->mapToGlobal(pos)); });
    // A double click does nothing beyond the tree's own expanding.
    FTree->OnServiceTreeDbClick = [] {};

    btnClose = new QPushButton("&Close", this);
    btnClose->setObjectName("btnClose");
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TntToolBar1);
    layout->addWidget(address);
    layout->addWidget(pnlServiceTree, 1);
    layout->addLayout(bottom);

    // The selection model belongs to the model set in the tree's constructor. Setting another
    // model later would replace it, and this connection would no longer fire.
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    // Closing just hides the window; the form with its tree and history stays until
    // FreeServicesForm.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);
    connect(btnBrowser, &QPushButton::clicked, this, [this] { BrowseEdits(); });
    // Enter in either edit goes through the button, so it takes the same path as a click.
    connect(edtService, &QLineEdit::returnPressed, btnBrowser, &QPushButton::click);
    connect(edtNodes, &QLineEdit::returnPressed, btnBrowser, &QPushButton::click);
    const std::pair<const char*, void (TfrmServices::*)()> handlers[] = {
        {"Ac_Back", &TfrmServices::Back},          {"Ac_Browse", &TfrmServices::BrowseEdits},
        {"Ac_Forward", &TfrmServices::Forward},    {"Ac_Register", &TfrmServices::Register},
        {"Ac_Search", &TfrmServices::Search},      {"Ac_Join", &TfrmServices::Join},
        {"Ac_Add", &TfrmServices::AddToRoster},    {"Ac_VCard", &TfrmServices::ShowCard},
        {"Ac_MetaData", &TfrmServices::ShowMetaData},
    };
    // The handler is copied into the lambda because the array is gone when the constructor
    // returns. Each name must exist in kActions, or there is no action to connect.
    for (const auto& [name, handler] : handlers)
        connect(Action(name), &QAction::triggered, this, [this, handler = handler] { (this->*handler)(); });
    // Sends no request: the children are rebuilt from the items the service object holds by now.
    connect(Action("Ac_Refresh"), &QAction::triggered, this, [this] { FTree->AddChildren(FTree->currentIndex()); });
    connect(Action("Ac_Stop"), &QAction::triggered, this, [this] { FTree->Stop(); });
    // Back and Forward follow the history, not the selection. UpdateActions leaves them alone, so
    // they need their own starting state.
    Action("Ac_Back")->setEnabled(false);
    Action("Ac_Forward")->setEnabled(false);
    // Has to come last, as it uses the tree and looks up the actions made above.
    UpdateActions();
}

TfrmServices::~TfrmServices() = default;

// Gives null for an unknown name, and the callers use the result unchecked, so they must pass
// names from kActions.
QAction* TfrmServices::Action(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

// Copies the current node's address into the edits, so that Browse then opens that node as the new
// root. Without a service the edits keep their text, but the actions are still updated.
void TfrmServices::SelectionChanged()
{
    if (IVxXMPPService* service = FTree->NodeService(FTree->currentIndex())) {
        WideString jid, node;
        OleCheck(service->Get_JID(&jid));
        OleCheck(service->Get_Node(&node));
        edtService->setText(OutsideText(jid));
        edtNodes->setText(OutsideText(node));
    }
    UpdateActions();
}

void TfrmServices::UpdateActions()
{
    IVxXMPPService* service = FTree->SelectedService();
    // A node can be current without being selected; it then decides which actions are enabled.
    if (!service)
        service = FTree->NodeService(FTree->currentIndex());
    for (const char* name : {"Ac_Browse", "Ac_VCard", "Ac_Add"})
        Action(name)->setEnabled(service != nullptr);
    ComPtr<IVxXMPPDataForm> form;
    if (service)
        OleCheck(service->Get_DataForm(form.ReleaseAndGetAddressOf()));
    // ServiceOffers gives false for a null service, so these lines need no check of their own.
    Action("Ac_Register")->setEnabled(ServiceOffers(service, u"jabber:iq:register"));
    Action("Ac_Search")->setEnabled(ServiceOffers(service, u"jabber:iq:search"));
    // Joining needs both features; a conference service that does not list "muc_open" leaves the
    // action disabled.
    Action("Ac_Join")->setEnabled(ServiceOffers(service, u"http://jabber.org/protocol/muc") &&
                                  ServiceOffers(service, u"muc_open"));
    // `form` stays null without a service or when the service has no data form.
    Action("Ac_MetaData")->setEnabled(form != nullptr);
}

void TfrmServices::BrowseEdits()
{
    const WideString jid = W(edtService->text().trimmed());
    // An empty address changes neither the history nor the tree.
    if (jid.empty())
        return;
    const WideString node = W(edtNodes->text().trimmed());
    // Recorded first, so the address is in the history even if Browse raises.
    FTree->PushHistory(jid, node);
    FTree->Browse(jid, node);
    // The first address puts the position at 1, which still counts as the first entry; Back
    // becomes available with the second.
    Action("Ac_Back")->setEnabled(!FTree->AtFirstEntry());
    UpdateActions();
}

void TfrmServices::ResetHistory()
{
    FTree->ClearHistory();
    Action("Ac_Back")->setEnabled(false);
    Action("Ac_Forward")->setEnabled(false);
}

// Calls the tree's Browse and not BrowseEdits, which would push the entry again and cut off those
// after it.
void TfrmServices::ShowEntry(const TBrowseData& entry)
{
    FTree->Browse(entry.JID, entry.Node);
    edtService->setText(OutsideText(entry.JID));
    edtNodes->setText(OutsideText(entry.Node));
    UpdateActions();
}

void TfrmServices::Back()
{
    const std::optional<TBrowseData> entry = FTree->HistoryBack();
    // Read after the step, so it describes the new position: going back from 2 to 1 disables the
    // button.
    Action("Ac_Back")->setEnabled(!FTree->AtFirstEntry());
    if (!entry)
        return;
    ShowEntry(*entry);
    // The entry just left now lies ahead, so there is something to go forward to.
    Action("Ac_Forward")->setEnabled(true);
}

// The mirror of Back: Forward is disabled on reaching the newest entry, and Back is enabled since
// an older one now lies behind.
void TfrmServices::Forward()
{
    const std::optional<TBrowseData> entry = FTree->HistoryForward();
    Action("Ac_Forward")->setEnabled(!FTree->AtLastEntry());
    if (!entry)
        return;
    ShowEntry(*entry);
    Action("Ac_Back")->setEnabled(true);
}

void TfrmServices::Register()
{
    // Registration goes through another interface of the same service object; when that is null,
    // the action ends without a message.
    const ComPtr<IVxXMPPRegister> registration =
        ComPtr<IVxXMPPService>(FTree->SelectedService()).As<IVxXMPPRegister>();
    if (!registration)
        return;
    ComPtr<IVxXMPPTransaction> transaction;
    OleCheck(registration->Register(transaction.ReleaseAndGetAddressOf()));
    // The answer is shown by the transaction's own view; nothing here waits for it.
    if (transaction)
        ShowTransactionView(u"Register", transaction.Get());
}

void TfrmServices::Search()
{
    IVxXMPPService* service = FTree->SelectedService();
    if (!service)
        return;
    // Copied before the wizard opens, because `service` is borrowed from a tree node and may be
    // gone while the wizard runs.
    WideString jid;
    OleCheck(service->Get_JID(&jid));
    // A lost connection frees this browser, and the wizard with it, while
    // the wizard waits for the service or is open.
    THeapDialog<TfrmAddRosterItem> wizard(this);
    wizard->rdbSearch->setEnabled(true);
    wizard->rdbSearch->setChecked(true);
    wizard->cmbServiceList->setEditText(Q(jid));
    wizard->GoToPage(TfrmAddRosterItem::PageSearch);
    wizard.Exec();
}

void TfrmServices::Join()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    IVxXMPPService* service = FTree->SelectedService();
    if (!IsXMPPConnected(session.Get()) || !service)
        return;
    // Filled in one of two ways: by the AskGuideRoom callback, if one was set, or from the
    // selected service.
    TVxGuideRoom answer;
    if (AskGuideRoom) {
        const std::optional<TVxGuideRoom> guided = AskGuideRoom();
        // No answer from the callback ends the action before a room is opened.
        if (!guided)
            return;
        answer = *guided;
    } else {
        WideString jid;
        OleCheck(service->Get_JID(&jid));
        // Room name and server come from the service's JID, the nickname from the user's own. The
        // password stays as the struct was made.
        answer.RoomName = JIDName(jid);
        answer.Server = JIDServer(jid);
        answer.NickName = JIDName(GetOwnJID());
    }
    const ComPtr<IVxXMPPConferenceRoom> room =
        OpenRoom(session.Get(), answer.RoomName, answer.Server, answer.NickName, answer.Password);
    QWidget* frame = nullptr;
    // Needs both the router and the room. The frame it returns is not used here.
    if (IVxMsgConcentrator* router = MsgConcentrator(); router && room)
        OleCheck(router->OpenRoom(room.Get(), &frame));
}

void TfrmServices::AddToRoster()
{
    IVxXMPPService* service = FTree->SelectedService();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!service || !IsXMPPConnected(session.Get()))
        return;
    WideString jid, name;
    OleCheck(service->Get_JID(&jid));
    OleCheck(service->Get_Name(&name));
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    // A named object, so it lasts to the end of the method and is still in force during Add.
    const THandScope hand;
    OleCheck(roster->Add(jid, name, {}, VARIANT_TRUE));
}

void TfrmServices::ShowCard()
{
    if (IVxXMPPService* service = FTree->SelectedService()) {
        WideString jid;
        OleCheck(service->Get_JID(&jid));
        ShowVCardWindow(jid);
    }
}

void TfrmServices::ShowMetaData()
{
    IVxXMPPService* service = FTree->SelectedService();
    ComPtr<IVxXMPPDataForm> form;
    if (service)
        OleCheck(service->Get_DataForm(form.ReleaseAndGetAddressOf()));
    // Checked again although the action is disabled without a form: the enabled state dates from
    // the last UpdateActions.
    if (form)
        ShowDataFormView(u"Meta data", form.Get());
}

TfrmServices* GetServicesForm()
{
    // Builds the form if the holder is empty, else returns the one there. The holder keeps
    // ownership, so callers must not delete it. The quit connection has the form as its context
    // and ends with it.
    if (!ServicesForm()) {
        ServicesForm() = std::make_unique<TfrmServices>();
        // Gone before the application is, also when nobody logged out.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, ServicesForm().get(), [] { FreeServicesForm(); });
    }
    return ServicesForm().get();
}

void ShowServices(const WideString& jid, const WideString& node)
{
    TfrmServices* form = GetServicesForm();
    form->show();
    form->raise();
    form->activateWindow();
    // Comes before BrowseEdits, so the address opened here becomes the first entry and Back starts
    // out disabled.
    form->ResetHistory();
    form->edtService->setText(OutsideText(jid));
    form->edtNodes->setText(OutsideText(node));
    // Reads the address back from the edits, so they must be filled first. With an empty JID the
    // window opens but nothing is browsed.
    form->BrowseEdits();
}

// Opens the browser on the session's own server. Without a connection no window appears.
void ShowServerServices(std::function<std::optional<TVxGuideRoom>()> guide)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return;
    ComPtr<IVxXMPPService> server;
    OleCheck(session->Get_Service(server.ReleaseAndGetAddressOf()));
    WideString jid;
    if (server)
        OleCheck(server->Get_JID(&jid));
    // Stored in the form for a later Join. ShowServices does not touch it, so the callback stays
    // in force until it is replaced or the form is freed.
    GetServicesForm()->AskGuideRoom = std::move(guide);
    ShowServices(jid, {});
}

// The holder itself is passed on, not the bare form, so a pointer from GetServicesForm must not be
// used after this call.
void FreeServicesForm() { Retire(ServicesForm()); }

} // namespace vx::host
