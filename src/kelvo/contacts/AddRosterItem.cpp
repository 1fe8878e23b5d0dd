// Main thread only.
#include "kelvo/contacts/AddRosterItem.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/Translate.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/SelectUsers.h"
#include "kelvo/language/Language.h"
#include "kelvo/roster/RosterStore.h"
#include "kelvo/vcard/VCardView.h"
#include "platform/loop/UnhandledException.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace vx::host {

namespace {

constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x80049E3Eu);
constexpr const char16_t* kQueryJIDEvent = u"/event/main/quer/jid";
constexpr const char16_t* kSearchFeature = u"jabber:iq:search";

QString Q(const WideString& text) { return QString::fromStdU16String(text); }
WideString W(const QString& text) { return text.toStdU16String(); }

// Only a web address is handed to the desktop: any other scheme could start a program.
bool IsWebAddress(const WideString& text)
{
    const QUrl url(Q(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QPushButton* Button(const char* name, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    // Enter is the forward button's, through the edits; no button takes it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit* Edit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    return edit;
}

// Runs a handler; what it raises goes to the program's handler and the form stays open.
template <class F>
void Guarded(F&& body)
{
    try {
        body();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace

TfrmAddRosterItem::TfrmAddRosterItem(QWidget* owner) : TVxEventForm(owner)
{
    setObjectName(QStringLiteral("frmAddRosterItem"));
    setWindowTitle(QStringLiteral("Add friend"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(365, 322);
    setMaximumSize(430, 380);
    resize(430, 380);

    TVxConfigData& config = *GlobalConfigData();
    const WideString searchURL = config.Get(config.GetSystemConfig().Get(), Con_Sys_SearchUserURL);
    if (IsWebAddress(searchURL))
        FSearchURL = searchURL;
    else if (!searchURL.empty())
        DebugMsg("option\\seachuserurl is no http or https address; the search page is not used");

    pnlMain = new QStackedWidget(this);
    pnlMain->setObjectName(QStringLiteral("pnlMain"));

    // Page 0: add by JID.
    grbAdd = new QGroupBox(QStringLiteral("Add by JID"), pnlMain);
    grbAdd->setObjectName(QStringLiteral("grbAdd"));
    rdbJID = new QRadioButton(QStringLiteral("I already know the person's JID"), grbAdd);
    rdbJID->setObjectName(QStringLiteral("rdbJID"));
    rdbJID->setChecked(true);
    edtJID = Edit("edtJID", grbAdd);
    btnVCard = Button("btnVCard", "VCard", grbAdd);
    edtRosterItemName = Edit("edtRosterItemName", grbAdd);
    auto* lblOptional = new QLabel(QStringLiteral("(Optional)"), grbAdd);
    lblOptional->setObjectName(QStringLiteral("lblOptional"));
    edtGroups = Edit("edtGroups", grbAdd);
    btnSelectGroup = new QToolButton(grbAdd);
    btnSelectGroup->setObjectName(QStringLiteral("btnSelectGroup"));
    btnSelectGroup->setText(QStringLiteral("..."));
    rdbSearch = new QRadioButton(QStringLiteral("I want to search for someone"), grbAdd);
    rdbSearch->setObjectName(QStringLiteral("rdbSearch"));
    // The directory search shows its form in the data-form frame; until that
    // exists only the search page of option\seachuserurl can be offered.
    rdbSearch->setEnabled(!FSearchURL.empty());
    cmbServiceList = new QComboBox(grbAdd);
    cmbServiceList->setObjectName(QStringLiteral("cmbServiceList"));
    cmbServiceList->setEditable(true);
    cmbServiceList->setEnabled(false);

    auto* jidRow = new QHBoxLayout;
    jidRow->addWidget(edtJID, 1);
    jidRow->addWidget(btnVCard);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(edtRosterItemName, 1);
    nameRow->addWidget(lblOptional);
    auto* groupRow = new QHBoxLayout;
    groupRow->addWidget(edtGroups, 1);
    groupRow->addWidget(btnSelectGroup);
    auto* byJID = new QFormLayout;
    byJID->addRow(QStringLiteral("JID:"), jidRow);
    byJID->addRow(QStringLiteral("Des:"), nameRow);
    byJID->addRow(QStringLiteral("Group:"), groupRow);
    auto* services = new QFormLayout;
    services->addRow(QStringLiteral("Services:"), cmbServiceList);
    auto* addLayout = new QVBoxLayout(grbAdd);
    addLayout->addWidget(rdbJID);
    addLayout->addLayout(byJID);
    addLayout->addSpacing(8);
    addLayout->addWidget(rdbSearch);
    addLayout->addLayout(services);
    addLayout->addStretch();
    if (!FSearchURL.empty()) {
        cmbServiceList->hide();
        services->labelForField(cmbServiceList)->hide();
    }

    // Page 1: the search form; page 2: its result.
    grbSearch = new QGroupBox(QStringLiteral("Search"), pnlMain);
    grbSearch->setObjectName(QStringLiteral("grbSearch"));
    new QVBoxLayout(grbSearch);
    grbResult = new QGroupBox(QStringLiteral("Search result"), pnlMain);
    grbResult->setObjectName(QStringLiteral("grbResult"));
    lsvUserList = new QTreeWidget(grbResult);
    lsvUserList->setObjectName(QStringLiteral("lsvUserList"));
    lsvUserList->setRootIsDecorated(false);
    lsvUserList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lsvUserList->setSelectionMode(QAbstractItemView::SingleSelection);
    lblNum = new QLabel(grbResult);
    lblNum->setObjectName(QStringLiteral("lblNum"));
    auto* resultLayout = new QVBoxLayout(grbResult);
    resultLayout->addWidget(lsvUserList, 1);
    resultLayout->addWidget(lblNum, 0, Qt::AlignRight);

    for (QWidget* page : {static_cast<QWidget*>(grbAdd), static_cast<QWidget*>(grbSearch),
                          static_cast<QWidget*>(grbResult)})
        pnlMain->addWidget(page);
    pnlMain->setCurrentWidget(grbAdd);

    lblWaiting = new QLabel(this);
    lblWaiting->setObjectName(QStringLiteral("lblWaiting"));
    btnBack = Button("btnBack", "&Back", this);
    btnBack->setEnabled(false);
    btnNext = Button("btnNext", "&Add", this);
    btnClose = Button("btnClose", "&Close", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lblWaiting, 1);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pnlMain, 1);
    layout->addLayout(buttons);

    connect(rdbJID, &QRadioButton::toggled, this, [this] { rdbSearchClick(); });
    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnVCard, &QPushButton::clicked, this, [this] { btnVCardClick(); });
    connect(btnSelectGroup, &QToolButton::clicked, this, [this] {
        if (WideString group; PickGroup(this, group))
            edtGroups->setText(Q(group));
    });
    // Enter in any of the three edits is the forward button.
    for (QLineEdit* edit : {edtJID, edtRosterItemName, edtGroups})
        connect(edit, &QLineEdit::returnPressed, btnNext, &QPushButton::click);

    OpenSearchPage = [](const WideString& url) { ShellOpenW(url); };
    OleCheck(RegisterEvent(kQueryJIDEvent, &FQueryJIDEvent));
    FillServiceList();
}

TfrmAddRosterItem::~TfrmAddRosterItem()
{
    if (FQueryJIDEvent != 0)
        (void)RemoveEvent(FQueryJIDEvent);
}

void TfrmAddRosterItem::FillServiceList()
{
    cmbServiceList->clear();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return;
    ComPtr<IVxXMPPService> root;
    OleCheck(session->Get_Service(root.ReleaseAndGetAddressOf()));
    if (!root)
        return;
    const auto add = [this](IVxXMPPService* service) {
        if (!ServiceHasFeature(service, kSearchFeature, false))
            return;
        WideString jid;
        OleCheck(service->Get_JID(&jid));
        if (cmbServiceList->findText(Q(jid), Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
            cmbServiceList->addItem(Q(jid));
    };
    add(root.Get());
    ComPtr<IVxXMPPServiceSet> subServices;
    OleCheck(root->Get_SubServices(subServices.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (subServices)
        OleCheck(subServices->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxXMPPService> service;
        OleCheck(subServices->Get_Items(i, service.ReleaseAndGetAddressOf()));
        if (service)
            add(service.Get());
    }
    if (cmbServiceList->count() > 0)
        cmbServiceList->setCurrentIndex(0);
}

void TfrmAddRosterItem::SetGroupText(const WideString& text) { edtGroups->setText(Q(text)); }

void TfrmAddRosterItem::ShowWarning(const WideString& text) { ShowMessageBox(AppName, TranslateText(text), 2); }

void TfrmAddRosterItem::rdbSearchClick()
{
    const bool byJID = rdbJID->isChecked();
    cmbServiceList->setEnabled(!byJID);
    edtJID->setEnabled(byJID);
    edtRosterItemName->setEnabled(byJID);
    btnNext->setText(byJID ? QStringLiteral("&Add") : QStringLiteral("&Next"));
    TranslateComponent(btnNext);
}

void TfrmAddRosterItem::GoToPage(int page)
{
    if (page == FPage || page < PageAdd || page > PageResult)
        return;
    FPage = page;
    switch (page) {
    case PageAdd:
        pnlMain->setCurrentWidget(grbAdd);
        btnNext->setText(rdbJID->isChecked() ? QStringLiteral("&Add") : QStringLiteral("&Next"));
        btnBack->setEnabled(false);
        btnNext->setEnabled(true);
        break;
    case PageSearch:
        // The search form is shown by the data-form frame, which the
        // directory search waits for.
        pnlMain->setCurrentWidget(grbSearch);
        btnNext->setText(QStringLiteral("&Search"));
        btnNext->setEnabled(false);
        btnBack->setEnabled(true);
        break;
    case PageResult:
        pnlMain->setCurrentWidget(grbResult);
        btnNext->setText(QStringLiteral("&Add"));
        break;
    }
    TranslateComponent(btnNext);
}

void TfrmAddRosterItem::btnBackClick() { GoToPage(FPage - 1); }

void TfrmAddRosterItem::btnNextClick()
{
    btnNext->setEnabled(false);
    Guarded([&] {
        if (FPage == PageAdd && rdbSearch->isChecked()) {
            if (!FSearchURL.empty()) {
                OpenSearchPage(FSearchURL);
                btnNext->setEnabled(true);
                reject();
                return;
            }
            GoToPage(PageSearch);
            return;
        }
        if (FPage == PageAdd) {
            AddByJID();
            return;
        }
        btnNext->setEnabled(true);
    });
    // A failure leaves the forward button usable for another try.
    if (!btnNext->isEnabled() && FPage == PageAdd)
        btnNext->setEnabled(true);
}

void TfrmAddRosterItem::AddByJID()
{
    const WideString jid = QualifyJID(W(edtJID->text().trimmed()));
    if (jid.empty()) {
        ShowWarning(u"please, input the right jid!");
        btnNext->setEnabled(true);
        return;
    }
    const ComPtr<IVxXMPPRosterItem> item = FindRosterItem(jid);
    const WideString group = GroupOfText(W(edtGroups->text()));
    TVxConfigData& config = *GlobalConfigData();
    const bool onlyOnce = config.Get(config.GetSystemConfig().Get(), Con_Sys_AddRosterOnlyOnce);
    switch (AddAction(item != nullptr, item ? ItemGroups(item.Get()) : TVxGroupList{}, onlyOnce, group)) {
    case TVxAddAction::WarnExists:
        ShowWarning(u"User already exists");
        break;
    case TVxAddAction::Nothing:
        break;
    case TVxAddAction::Add: {
        const ComPtr<IVxXMPPRoster> roster = SessionRoster();
        if (!roster)
            RaiseHResult(kNotConnected);
        OleCheck(roster->Add(jid, W(edtRosterItemName->text()), group, VARIANT_TRUE));
        break;
    }
    }
    edtJID->clear();
    edtRosterItemName->clear();
    btnNext->setEnabled(true);
}

void TfrmAddRosterItem::btnVCardClick()
{
    Guarded([&] {
        const WideString text = W(edtJID->text().trimmed());
        if (text.empty()) {
            ShowWarning(u"please, input the right jid!");
            return;
        }
        // A hook of the main window's JID query may turn a shown name into its JID.
        Variant result(text);
        FireSyncEvent(FQueryJIDEvent, Variant(text), Variant(), &result);
        const WideString jid = QualifyJID(result.ToString());
        CheckJID(jid);
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        if (!IsXMPPConnected(session.Get()))
            RaiseHResult(kNotConnected);
        ComPtr<IVxXMPPVCard> card;
        OleCheck(session->QueryVCard(jid, card.ReleaseAndGetAddressOf()));
        if (card)
            ShowVCardView(card.Get());
    });
}

void ShowAddContactDialog(const WideString& jid, const WideString& name, const WideString& group)
{
    QPointer<TfrmAddRosterItem> form = new TfrmAddRosterItem(nullptr);
    form->SetGroupText(group);
    form->edtRosterItemName->setText(Q(name));
    form->edtJID->setText(Q(jid));
    form->exec();
    delete form.data();
}

} // namespace vx::host
