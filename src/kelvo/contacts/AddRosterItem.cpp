// Main thread only.
#include "kelvo/contacts/AddRosterItem.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxUtils.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Translate.h"
#include "kelvo/contacts/ContactRules.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/dataforms/DataForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/pickers/SelectUsers.h"
#include "kelvo/roster/RosterStore.h"
#include "kelvo/vcard/VCardView.h"
#include "platform/loop/UnhandledException.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGridLayout>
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

#include <algorithm>

namespace vx::host {

namespace {

// Runs the add-contact wizard as one window with three stacked pages: entry by JID, the search
// form of a service, and the rows it found. GoToPage switches pages and sets the buttons, and
// FPage decides what the forward button does. StartSearch opens a transaction that a one-second
// timer polls; the answer is either a form to fill in or a result that moves the wizard on to the
// list. Selecting a row copies its values into the first page's edits, so a typed and a found
// contact both end in AddByJID, which reads those edits.
constexpr const char16_t* kQueryJIDEvent = u"/event/main/quer/jid";
constexpr const char16_t* kSearchFeature = u"jabber:iq:search";


// Only a web address is handed to the desktop: any other scheme could start a program.
bool IsWebAddress(const WideString& text)
{
    // Strict parsing makes malformed text an invalid URL instead of letting Qt repair it into
    // something that passes.
    const QUrl url(Q(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host is required too: the text "http:" has an accepted scheme but names no host, so it
    // is refused.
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

// Runs a handler; what it raises goes to the program's handler and the form
// stays open. False when it raised.
template <class F>
bool Guarded(F&& body)
{
    try {
        body();
        // True means only that nothing was raised. A handler that returned early after a warning
        // counts as done as well.
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

// The first value of a field (its value list's default entry).
WideString FirstValue(IVxXMPPDataFormField* field)
{
    ComPtr<IVxWideStringList> values;
    OleCheck(field->Get_Value(values.ReleaseAndGetAddressOf()));
    // Stays empty when the field has no value list, so callers need not tell a missing value from
    // an empty one.
    WideString value;
    if (values)
        OleCheck(values->Get_Default(&value));
    return value;
}

// The fields of a field set (a result row) or of a form, in order.
std::vector<ComPtr<IVxXMPPDataFormField>> FieldsOf(IVxInterfaceSet* set)
{
    // A null set gives an empty vector. Items that are not data-form fields are skipped, so a
    // position in the vector can be lower than the item's position in the set.
    std::vector<ComPtr<IVxXMPPDataFormField>> fields;
    std::int32_t count = 0;
    if (set)
        OleCheck(set->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        OleCheck(set->Get_Items(i, item.ReleaseAndGetAddressOf()));
        if (ComPtr<IVxXMPPDataFormField> field = item.As<IVxXMPPDataFormField>())
            fields.push_back(std::move(field));
    }
    return fields;
}

// A search service of the logged-in session. An entity nobody asked about
// yet (a typed address) is asked for its features first; the wait pumps
// the loop, so the window keeps painting.
ComPtr<IVxXMPPSearch> SessionSearchService(const WideString& jid)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // The combo box is editable, so an empty address can arrive here; like a lost connection it
    // counts as no service.
    if (jid.empty() || !IsXMPPConnected(session.Get()))
        return {};
    ComPtr<IVxXMPPService> service;
    OleCheck(session->QueryServices(jid, {}, service.ReleaseAndGetAddressOf()));
    if (!service)
        return {};
    // A service already known to offer search is returned at once, without a round trip or pumping
    // the loop.
    if (ComPtr<IVxXMPPSearch> search = service.As<IVxXMPPSearch>())
        return search;
    ComPtr<IVxWideStringList> features;
    OleCheck(service->Get_Features(features.ReleaseAndGetAddressOf()));
    std::int32_t known = 0;
    if (features)
        OleCheck(features->Get_Count(&known));
    // Known features without the search interface mean the service has been asked before and
    // offers no search, so it is not asked again. A null feature list leaves known at 0 and leads
    // to the query.
    if (known > 0 || Failed(service->DiscoInfo(VARIANT_TRUE)))
        return {};
    // The same service object is asked for the interface a second time, because the first attempt
    // came before its features were fetched.
    return service.As<IVxXMPPSearch>();
}

} // namespace

// The widgets are built and given their starting state before the signals are connected, so this
// setup runs no handler. That state has to match what rdbSearchClick sets for the by-JID choice:
// service list disabled, JID and name enabled, forward button reading Add.
TfrmAddRosterItem::TfrmAddRosterItem(QWidget* owner) : TVxEventForm(owner)
{
    setObjectName(QStringLiteral("frmAddRosterItem"));
    setWindowTitle(QStringLiteral("Add friend"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(365, 322);
    setMaximumSize(430, 380);
    resize(430, 380);

    TVxConfigData& config = *GlobalConfigData();
    // A refused address leaves FSearchURL empty, exactly as if none were configured, and the
    // wizard then uses its own search pages.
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
    cmbServiceList = new QComboBox(grbAdd);
    cmbServiceList->setObjectName(QStringLiteral("cmbServiceList"));
    // The user may type a service that is not listed; StartSearch therefore reads the current text
    // and not a list index.
    cmbServiceList->setEditable(true);
    cmbServiceList->setEnabled(false);

    // One grid for both choices: every field starts under the one above it
    // and ends where the others end, its button or note beside it.
    auto* addLayout = new QGridLayout(grbAdd);
    addLayout->addWidget(rdbJID, 0, 0, 1, 3);
    const auto row = [&](int at, const char* caption, QWidget* field, QWidget* beside) {
        auto* label = new QLabel(QString::fromLatin1(caption), grbAdd);
        label->setBuddy(field);
        addLayout->addWidget(label, at, 0);
        // A field with nothing beside it takes columns 1 and 2. Row 6 passes nullptr and gets a
        // span of 2, while row 1 gets a span of 1 and leaves column 2 to btnVCard.
        addLayout->addWidget(field, at, 1, 1, beside ? 1 : 2);
        if (beside)
            addLayout->addWidget(beside, at, 2, Qt::AlignLeft);
        return label;
    };
    row(1, "JID:", edtJID, btnVCard);
    row(2, "Des:", edtRosterItemName, lblOptional);
    row(3, "Group:", edtGroups, btnSelectGroup);
    // Row 4 holds no widget; its minimum height is the gap between the two choices.
    addLayout->setRowMinimumHeight(4, 8);
    addLayout->addWidget(rdbSearch, 5, 0, 1, 3);
    QLabel* servicesLabel = row(6, "Services:", cmbServiceList, nullptr);
    addLayout->setColumnStretch(1, 1);
    // The empty row 7 takes the spare height, which keeps the rows above it together at the top.
    addLayout->setRowStretch(7, 1);
    // With a search page configured the forward button opens that page and the service list is
    // never read, so it is not shown.
    if (!FSearchURL.empty()) {
        cmbServiceList->hide();
        servicesLabel->hide();
    }

    // Page 1: the search form; page 2: its result.
    grbSearch = new QGroupBox(QStringLiteral("Search"), pnlMain);
    grbSearch->setObjectName(QStringLiteral("grbSearch"));
    frmDataForm = new TfrmDataForm(grbSearch);
    frmDataForm->setObjectName(QStringLiteral("frmDataForm"));
    (new QVBoxLayout(grbSearch))->addWidget(frmDataForm);
    grbResult = new QGroupBox(QStringLiteral("Search result"), pnlMain);
    grbResult->setObjectName(QStringLiteral("grbResult"));
    lsvUserList = new QTreeWidget(grbResult);
    lsvUserList->setObjectName(QStringLiteral("lsvUserList"));
    lsvUserList->setRootIsDecorated(false);
    lsvUserList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lsvUserList->setSelectionMode(QAbstractItemView::SingleSelection);
    lsvUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblNum = new QLabel(grbResult);
    lblNum->setObjectName(QStringLiteral("lblNum"));
    auto* resultLayout = new QVBoxLayout(grbResult);
    resultLayout->addWidget(lsvUserList, 1);
    lblNum->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    resultLayout->addWidget(lblNum);

    // The pages are added in the order of PageAdd, PageSearch and PageResult, although GoToPage
    // switches by widget and not by index.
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

    // One connection covers both radio buttons: they share a parent and exclude each other, so
    // choosing rdbSearch also toggles rdbJID.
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
    // The copy into the edits can raise and is guarded; the position label is updated afterwards
    // either way.
    connect(lsvUserList, &QTreeWidget::itemSelectionChanged, this, [this] {
        Guarded([this] { lsvUserListSelectItem(); });
        lsvUserListChange();
    });
    // Only the interval is set here. StartSearch starts the timer, and btnNextClick starts it
    // again after a commit.
    timCheck.setInterval(1000);
    connect(&timCheck, &QTimer::timeout, this, [this] {
        if (!Guarded([this] { timCheckTimer(); }))
            timCheck.stop(); // one report of a broken transaction is enough
    });

    // These two are the defaults of public members, so a caller can replace them once the form is
    // constructed.
    OpenSearchPage = [](const WideString& url) { ShellOpenW(url); };
    FindSearchService = SessionSearchService;
    // The handle is kept for two uses: btnVCardClick fires the event with it and the destructor
    // removes it.
    OleCheck(RegisterEvent(kQueryJIDEvent, &FQueryJIDEvent));
    // Needs the finished combo box. While logged out it leaves the list empty, and a service can
    // still be typed.
    FillServiceList();
    // What the user types first is the contact's JID.
    edtJID->setFocus();
}

TfrmAddRosterItem::~TfrmAddRosterItem()
{
    timCheck.stop();
    // A handle of 0 means that no event was registered.
    if (FQueryJIDEvent != 0)
        (void)RemoveEvent(FQueryJIDEvent);
}

void TfrmAddRosterItem::FillServiceList()
{
    // Cleared first, so that a second call rebuilds the list instead of adding to it.
    cmbServiceList->clear();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!IsXMPPConnected(session.Get()))
        return;
    ComPtr<IVxXMPPService> root;
    OleCheck(session->Get_Service(root.ReleaseAndGetAddressOf()));
    if (!root)
        return;
    const auto add = [this](IVxXMPPService* service) {
        // Services without the search feature are left out, the root service included.
        if (!ServiceHasFeature(service, kSearchFeature, false))
            return;
        WideString jid;
        OleCheck(service->Get_JID(&jid));
        // The comparison uses the OutsideText form because that is what the list holds. A service
        // that turns up twice, say as root and as sub-service, gets one entry.
        if (cmbServiceList->findText(OutsideText(jid), Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
            cmbServiceList->addItem(OutsideText(jid));
    };
    // The root comes before its sub-services, so it is the preselected entry when it offers
    // search. Only direct sub-services are looked at.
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
    // edtGroups is left alone in both modes: AddByJID also takes the group from it for a contact
    // picked from the search result. edtJID and edtRosterItemName can be disabled here because
    // selecting a row sets their text from code, which a disabled edit still accepts.
    const bool byJID = rdbJID->isChecked();
    cmbServiceList->setEnabled(!byJID);
    edtJID->setEnabled(byJID);
    edtRosterItemName->setEnabled(byJID);
    btnNext->setText(byJID ? QStringLiteral("&Add") : QStringLiteral("&Next"));
    // Setting the caption puts the source text back, so the button has to be translated again
    // after each change.
    TranslateComponent(btnNext);
}

void TfrmAddRosterItem::GoToPage(int page)
{
    // Page numbers outside the range are ignored, so Back on the first page, which asks for page
    // -1, does nothing.
    if (page == FPage || page < PageAdd || page > PageResult)
        return;
    switch (page) {
    case PageAdd:
        // A search still under way is not looked at any more: its answer
        // must not take the user away from this page.
        timCheck.stop();
        lblWaiting->clear();
        pnlMain->setCurrentWidget(grbAdd);
        btnNext->setText(rdbJID->isChecked() ? QStringLiteral("&Add") : QStringLiteral("&Next"));
        btnBack->setEnabled(false);
        btnNext->setEnabled(true);
        break;
    case PageSearch:
        // A failed start returns before FPage changes, so the wizard stays where it was. It must
        // also return without touching a member, because the form may have been freed while the
        // service was asked. Back from the result page comes through here too and begins a new
        // search.
        if (!StartSearch())
            return;
        pnlMain->setCurrentWidget(grbSearch);
        btnNext->setText(QStringLiteral("&Search"));
        // There is nothing to send until the service's form has arrived; timCheckTimer enables the
        // button then.
        btnNext->setEnabled(false);
        btnBack->setEnabled(true);
        break;
    case PageResult:
        // Back stays enabled from the search page, and timCheckTimer enables the forward button
        // after this step.
        pnlMain->setCurrentWidget(grbResult);
        btnNext->setText(QStringLiteral("&Add"));
        break;
    }
    // Reached only when the switch went through, so FPage names the page that is shown.
    FPage = page;
    TranslateComponent(btnNext);
}

bool TfrmAddRosterItem::StartSearch()
{
    // Rows of an earlier search go first, so they cannot be taken for the answer to this one.
    ReleaseRows();
    // Remembered so that a form that was never shown is not mistaken below for one closed during
    // the wait.
    const bool shown = isVisible();
    const WideString jid = W(cmbServiceList->currentText().trimmed());
    // Asking the service pumps the loop, in which the wizard may be closed or
    // freed (with the browser that opened it, at a lost connection).
    const QPointer<TfrmAddRosterItem> alive(this);
    const ComPtr<IVxXMPPSearch> search = FindSearchService ? FindSearchService(jid) : nullptr;
    // Closed while the service was being asked: nothing more to do.
    if (!alive || (shown && !isVisible()))
        return false;
    // Reached for an empty or unknown address, a service without search, and a lost connection
    // alike.
    if (!search) {
        btnNext->setEnabled(true);
        ShowMessageBox(AppName, TranslateText(u"can't find this service"), 1);
        return false;
    }
    FSearch = search;
    // Takes the previous form out of the frame, which stays empty until the new one arrives.
    frmDataForm->SetDataForm(nullptr);
    ComPtr<IVxXMPPTransaction> transaction;
    // Received in a local first: if the call raises, FTransaction is not touched and the timer is
    // not started.
    OleCheck(FSearch->Search(transaction.ReleaseAndGetAddressOf()));
    FTransaction = transaction;
    timCheck.start();
    return true;
}

void TfrmAddRosterItem::timCheckTimer()
{
    // Without a transaction there is nothing to poll, so the timer ends itself.
    if (!FTransaction) {
        timCheck.stop();
        return;
    }
    TVxXMPPTransactionState state = XMPPrsWaiting;
    OleCheck(FTransaction->Get_State(&state));
    switch (state) {
    // The only state that leaves the timer running; the next look follows a second later.
    case XMPPrsWaiting:
        lblWaiting->setText(Q(TranslateText(u"please waiting ...")));
        break;
    case XMPPrsFaild:
        // The forward button is closed for the failed transaction; Back still leads to the first
        // page, where GoToPage enables it again.
        btnNext->setEnabled(false);
        timCheck.stop();
        lblWaiting->setText(Q(TranslateText(u"faild")));
        break;
    case XMPPrsComplete: {
        // One transaction completes twice in a normal search. The first time it carries the form
        // to fill in; after btnNextClick has committed the entries and restarted the timer, the
        // second completion carries the result.
        timCheck.stop();
        ComPtr<IVxXMPPDataForm> form;
        OleCheck(FTransaction->Get_DataForm(form.ReleaseAndGetAddressOf()));
        TVxXMPPDataFormType type = XMPPdftForm;
        if (form)
            OleCheck(form->Get_FormType(&type));
        if (form && type == XMPPdftForm) {
            frmDataForm->SetDataForm(form.Get());
        } else if (form && type == XMPPdftResult) {
            // The page is switched before the list is filled. GoToPage does nothing if the result
            // page is already showing.
            GoToPage(PageResult);
            FillResultList(form.Get());
        }
        btnNext->setEnabled(true);
        lblWaiting->clear();
        break;
    }
    }
}

void TfrmAddRosterItem::ReleaseRows()
{
    // The list and FRows are emptied together, because a row's index in the list is used as its
    // index in FRows.
    lsvUserList->clear();
    FRows.clear();
    lblNum->clear();
}

void TfrmAddRosterItem::FillResultList(IVxXMPPDataForm* result)
{
    ReleaseRows();
    ComPtr<IVxInterfaceSet> reported;
    // The fields of the result form itself describe the columns; the people found are in
    // Get_Results, one field set each.
    OleCheck(result->Get_Fields(reported.ReleaseAndGetAddressOf()));
    QStringList captions;
    for (const ComPtr<IVxXMPPDataFormField>& field : FieldsOf(reported.Get())) {
        WideString caption;
        OleCheck(field->Get_Caption(&caption));
        captions << OutsideText(caption, kOutsideHeadingLimit);
    }
    // A result that reports no fields still gets one column, so that its rows have a place to
    // show.
    lsvUserList->setColumnCount(std::max<int>(1, static_cast<int>(captions.size())));
    lsvUserList->setHeaderLabels(captions);
    // Sized to the headers: the list is still empty.
    for (int column = 0; column < lsvUserList->columnCount(); ++column)
        lsvUserList->resizeColumnToContents(column);

    ComPtr<IVxInterfaceSet> rows;
    OleCheck(result->Get_Results(rows.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (rows)
        OleCheck(rows->Get_Count(&count));
    // The items are collected and handed to the list in one call, after every row has been read.
    QList<QTreeWidgetItem*> items;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> entry;
        OleCheck(rows->Get_Items(i, entry.ReleaseAndGetAddressOf()));
        // An entry that is not a field set is dropped from both the list and FRows. With entries
        // 0, 1 and 2 and entry 1 unusable, list row 1 and FRows[1] both come from entry 2.
        ComPtr<IVxInterfaceSet> row = entry.As<IVxInterfaceSet>();
        if (!row)
            continue;
        auto* item = new QTreeWidgetItem;
        const std::vector<ComPtr<IVxXMPPDataFormField>> fields = FieldsOf(row.Get());
        for (std::size_t column = 0; column < fields.size(); ++column) {
            const WideString value = FirstValue(fields[column].Get());
            // The first column shows the JID in its display form and every cell is cut to the
            // heading limit. The full values stay in FRows, where lsvUserListSelectItem reads the
            // JID.
            item->setText(static_cast<int>(column), OutsideText(column == 0 ? DisplayJID(value) : value, kOutsideHeadingLimit));
        }
        items << item;
        FRows.push_back(std::move(row));
    }
    lsvUserList->addTopLevelItems(items);
}

void TfrmAddRosterItem::lsvUserListSelectItem()
{
    const QList<QTreeWidgetItem*> selected = lsvUserList->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.front();
    const int row = lsvUserList->indexOfTopLevelItem(item);
    // Guards the lookup in FRows, which relies on both lists having the same order and length.
    if (row < 0 || static_cast<std::size_t>(row) >= FRows.size())
        return;
    // The JID is read from the stored fields and not from the cell, whose text may be shortened or
    // changed for display.
    const std::vector<ComPtr<IVxXMPPDataFormField>> fields = FieldsOf(FRows[static_cast<std::size_t>(row)].Get());
    if (!fields.empty())
        edtJID->setText(OutsideText(FirstValue(fields.front().Get())));
    // The name: the first of the next three columns that says something.
    for (int column = 1; column <= 3; ++column)
        if (const QString text = item->text(column); !text.isEmpty()) {
            // With column 1 empty and "nick" in column 2, the name becomes "nick" and column 3 is
            // not looked at. A column the row lacks reads as empty text.
            edtRosterItemName->setText(text);
            break;
        }
}

void TfrmAddRosterItem::lsvUserListChange()
{
    const QList<QTreeWidgetItem*> selected = lsvUserList->selectedItems();
    if (selected.isEmpty()) {
        lblNum->clear();
        return;
    }
    // Counted from 1 for the user: index 2 in a list of 12 shows as 3/12.
    lblNum->setText(QStringLiteral("%1/%2")
                        .arg(lsvUserList->indexOfTopLevelItem(selected.front()) + 1)
                        .arg(lsvUserList->topLevelItemCount()));
}

// From the result page this starts a new search; from the search page it returns to the first page
// and stops the polling.
void TfrmAddRosterItem::btnBackClick() { GoToPage(FPage - 1); }

void TfrmAddRosterItem::btnNextClick()
{
    // Closed while the step runs, so a second click or Enter cannot repeat it; click() does
    // nothing on a disabled button. The step taken has to open it again: AddByJID does so itself,
    // and a started search leaves it to timCheckTimer.
    btnNext->setEnabled(false);
    const bool done = Guarded([&] {
        switch (FPage) {
        case PageAdd:
            if (!rdbSearch->isChecked()) {
                AddByJID();
            } else if (!FSearchURL.empty()) {
                // The search goes on in the browser, so the wizard closes. The button is enabled
                // first, because reject only hides the form.
                OpenSearchPage(FSearchURL);
                btnNext->setEnabled(true);
                reject();
            } else {
                GoToPage(PageSearch);
            }
            break;
        case PageSearch:
            // The entries go back into the form, which goes to the service.
            frmDataForm->StoreValues();
            // Answers the transaction that delivered the form. Its state is then polled again,
            // this time for the result.
            OleCheck(FTransaction->Commit());
            timCheck.start();
            break;
        case PageResult:
            // Without a selected row the edits would hold nothing chosen from this list, so the
            // press is ignored.
            if (lsvUserList->selectedItems().isEmpty())
                btnNext->setEnabled(true);
            else
                AddByJID();
            break;
        }
    });
    // A failure leaves the forward button usable for another try.
    if (!done)
        btnNext->setEnabled(true);
}

void TfrmAddRosterItem::AddByJID()
{
    // An empty result stands for text that cannot be used as a JID. The edits are kept so the user
    // can correct it.
    const WideString jid = QualifyJID(W(edtJID->text().trimmed()));
    if (jid.empty()) {
        ShowWarning(u"please, input the right jid!");
        btnNext->setEnabled(true);
        return;
    }
    // None is also returned while logged out. AddAction then answers Add, and the missing roster
    // below raises kNotConnected, so a lost connection is reported and not passed over.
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
        const THandScope hand;
        OleCheck(roster->Add(jid, W(edtRosterItemName->text()), group, VARIANT_TRUE));
        break;
    }
    }
    // Reached after an add, a warning and a silent skip alike, to make room for the next contact.
    // The group is kept for it. When something was raised this is not reached and the input stays.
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
        // The result starts out as the typed text, so if no hook changes it, that text is what
        // gets qualified.
        FireSyncEvent(FQueryJIDEvent, Variant(text), Variant(), &result);
        const WideString jid = QualifyJID(result.ToString());
        CheckJID(jid);
        const ComPtr<IVxXMPPSession> session = GetXMPPSession();
        if (!IsXMPPConnected(session.Get()))
            RaiseHResult(kNotConnected);
        ComPtr<IVxXMPPVCard> card;
        OleCheck(session->QueryVCard(jid, card.ReleaseAndGetAddressOf()));
        // When the query succeeds without delivering a card, nothing is shown.
        if (card)
            ShowVCardView(card.Get());
    });
}

void ShowAddContactDialog(const WideString& jid, const WideString& name, const WideString& group)
{
    THeapDialog<TfrmAddRosterItem> form(nullptr);
    form->SetGroupText(group);
    // From a link or a plugin: shown marked.
    form->edtRosterItemName->setText(OutsideText(name, kOutsideHeadingLimit));
    form->edtJID->setText(OutsideText(jid));
    // The fields are filled before this call, so the values are only a proposal: nothing is added
    // until the user presses the forward button.
    form.Exec();
}

} // namespace vx::host
