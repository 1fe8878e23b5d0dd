// The history window. Main thread only.
#include "kelvo/historybrowser/HistoryForm.h"

#include "Components/VxComponent/VxButtonEdit.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/SaveLogProgress.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/sqlite/SQLiteDatabase.h"
#include "kelvo/transfer/FileTransferCenter.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace vx::history {

namespace {

QString Q(const WideString& text) { return QString::fromStdU16String(text); }
QString T(WideStringView text) { return Q(host::TranslateText(text)); }
WideString W(const QString& text) { return WideString(reinterpret_cast<const char16_t*>(text.utf16()), text.size()); }

bool EndsWithNoCase(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char wanted, char c) { return std::tolower(static_cast<unsigned char>(c)) == wanted; });
}

// A failure as the window shows it: the result code's text with the code,
// else the failure's own message with the code.
WideString FailureText(HRESULT code, const std::string& message)
{
    WideString text = host::TmodSkin::FormatOleError(code);
    if (!text.empty())
        return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "(%08X)", static_cast<unsigned>(code));
    return Utf8ToWide(message) + Utf8ToWide(hex);
}

QToolButton* ToolButton(QToolBar* bar, const char* name, const QString& text, const QIcon& icon = {})
{
    auto* button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    if (!icon.isNull()) {
        button->setIcon(icon);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setToolTip(text);
    } else {
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    bar->addWidget(button);
    return button;
}

std::string TextArgument(DISPPARAMS* params)
{
    return params && params->cArgs >= 1 ? WideToUtf8(params->rgvarg[params->cArgs - 1].ToString()) : std::string();
}

int PagesOf(std::int32_t count)
{
    return count / TfrmHistory::PageSize + (count % TfrmHistory::PageSize ? 1 : 0);
}

} // namespace

std::string ExportFileName(const std::string& name, int filterIndex)
{
    std::string file = name;
    const bool html = filterIndex == 0;
    const std::string wanted = html ? ".htm" : ".xml";
    const std::string other = html ? ".xml" : ".htm";
    if (EndsWithNoCase(file, other))
        file.replace(file.size() - other.size(), other.size(), wanted);
    else if (!EndsWithNoCase(file, wanted))
        file += wanted;
    return file;
}

WideString PlainFileName(const WideString& text)
{
    WideString name = text.substr(text.find_last_of(u'/') == WideString::npos ? 0 : text.find_last_of(u'/') + 1);
    std::erase_if(name, [](char16_t c) { return c < 0x20 || c == 0x7F; });
    if (name == u"." || name == u"..")
        name.clear();
    return name;
}

std::int32_t MessageTypeFilter(int itemIndex)
{
    // "All", "Chat Message", "Group Message", "HeadLine Message", "Normal Message".
    return itemIndex >= 1 && itemIndex <= 4 ? itemIndex - 1 : -1;
}

namespace {

std::unique_ptr<TfrmHistory>& TheHistoryWindow()
{
    static std::unique_ptr<TfrmHistory> window;
    return window;
}

} // namespace

TfrmHistory* CreateHistoryWindow(QWidget* owner, TVxMessageLogCenter* store)
{
    FreeHistoryWindow();
    TheHistoryWindow() = std::make_unique<TfrmHistory>(owner, store);
    // A window of its own: it goes with its owner at the latest.
    if (owner)
        QObject::connect(owner, &QObject::destroyed, TheHistoryWindow().get(), [] { FreeHistoryWindow(); });
    return TheHistoryWindow().get();
}

void FreeHistoryWindow() { Retire(TheHistoryWindow()); }

TfrmHistory* HistoryWindow() { return TheHistoryWindow().get(); }

void ShowHistory(const WideString& jid)
{
    if (TfrmHistory* window = HistoryWindow())
        ShowHistory(*window, jid);
}

void ShowHistory(TfrmHistory& window, const WideString& jid)
{
    if (jid.empty()) {
        window.ShowContact(jid, TfrmHistory::LastPage);
    } else {
        // Showing the window rebuilds the tree; selecting the node shows the
        // peer (a failure of the store shows its box there, once).
        window.show();
        window.SelectContact(jid);
        // Without a store there is no node: the window shows no peer.
        if (!window.HasStore())
            window.ShowContact(jid, TfrmHistory::LastPage);
    }
    // The box a failure shows runs a loop, which may retire the window.
    if (!host::IsRetired(&window))
        window.BringToFront();
}

void TfrmHistory::BringToFront()
{
    // Already open behind another window, or minimized, showing it alone
    // changes nothing the user can see.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

TfrmHistory::TfrmHistory(QWidget* owner, TVxMessageLogCenter* store, TVxHistoryTreeHost treeHost,
                         TVxHistoryViewFactory view)
    : TVxStandAloneForm(owner), FStore(store)
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(T(u"History"));
    setMinimumSize(780, 358);
    resize(780, 520);
    host::TmodSkin* skin = host::modSkin();
    FShowJID = treeHost.ShowJID;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TntToolBar1 = new QToolBar(this);
    TntToolBar1->setObjectName(QStringLiteral("TntToolBar1"));
    btnExport = ToolButton(TntToolBar1, "btnExport", T(u"&Export"));
    btnRefresh = ToolButton(TntToolBar1, "btnRefresh", T(u"&Refresh"));
    btnClear = ToolButton(TntToolBar1, "btnClear", T(u"&Clear"));
    auto* spacer = new QWidget(TntToolBar1);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    TntToolBar1->addWidget(spacer);
    TntLabel2 = new QLabel(T(u"Range:"), TntToolBar1);
    cmbSearchRange = new QComboBox(TntToolBar1);
    cmbSearchRange->setObjectName(QStringLiteral("cmbSearchRange"));
    for (const char16_t* item : {u"All", u"Current", u"All groups", u"All conferences", u"All system messages"})
        cmbSearchRange->addItem(T(item));
    TntToolBar1->addWidget(TntLabel2)->setVisible(false);
    TntToolBar1->addWidget(cmbSearchRange)->setVisible(false);
    TntLabel1 = new QLabel(T(u"Search:"), TntToolBar1);
    TntToolBar1->addWidget(TntLabel1);
    edtSearch = new TVxButtonEdit(TntToolBar1);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setFixedWidth(180);
    edtSearch->SetFilterState(fsAutoFilter);
    edtSearch->SetButtonVisible(false);
    if (skin)
        edtSearch->SetPngImage(skin->GetPngImage(66));
    TntToolBar1->addWidget(edtSearch);
    layout->addWidget(TntToolBar1);

    Splitter = new QSplitter(Qt::Horizontal, this);
    pnlTree = new QWidget(Splitter);
    pnlTree->setObjectName(QStringLiteral("pnlTree"));
    auto* treeLayout = new QVBoxLayout(pnlTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    HistoryTree = new TVxHistoryTree(pnlTree, std::move(treeHost));
    HistoryTree->SetStore(store);
    treeLayout->addWidget(HistoryTree);
    memLog = view ? view(Splitter) : MakeHistoryView(Splitter);
    if (!memLog)
        memLog = MakeHistoryView(Splitter);
    Splitter->addWidget(pnlTree);
    Splitter->addWidget(memLog->Widget());
    Splitter->setStretchFactor(1, 1);
    Splitter->setSizes({206, 574});
    layout->addWidget(Splitter, 1);

    TntPanel3 = new QWidget(this);
    TntPanel3->setObjectName(QStringLiteral("TntPanel3"));
    auto* bottom = new QHBoxLayout(TntPanel3);
    bottom->setContentsMargins(6, 2, 6, 2);
    lblResource = new QLabel(T(u"Resources:"), TntPanel3);
    cmbResource = new QComboBox(TntPanel3);
    cmbResource->setObjectName(QStringLiteral("cmbResource"));
    cmbResource->setMinimumWidth(120);
    bottom->addWidget(lblResource);
    bottom->addWidget(cmbResource);
    bottom->addWidget(new QLabel(T(u"message type:"), TntPanel3));
    cmbMessageType = new QComboBox(TntPanel3);
    cmbMessageType->setObjectName(QStringLiteral("cmbMessageType"));
    for (const char16_t* item : {u"All", u"Chat Message", u"Group Message", u"HeadLine Message", u"Normal Message"})
        cmbMessageType->addItem(T(item));
    bottom->addWidget(cmbMessageType);
    bottom->addStretch(1);
    TntToolBar2 = new QToolBar(TntPanel3);
    TntToolBar2->setObjectName(QStringLiteral("TntToolBar2"));
    btnFirst = ToolButton(TntToolBar2, "btnFirst", T(u"First"), style()->standardIcon(QStyle::SP_MediaSkipBackward));
    btnPrior = ToolButton(TntToolBar2, "btnPrior", T(u"Prior"), style()->standardIcon(QStyle::SP_MediaSeekBackward));
    edtPageNum = new QLineEdit(QStringLiteral("0"), TntToolBar2);
    edtPageNum->setObjectName(QStringLiteral("edtPageNum"));
    edtPageNum->setMaxLength(5);
    edtPageNum->setFixedWidth(48);
    edtPageNum->setAlignment(Qt::AlignRight);
    edtPageNum->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtPageNum));
    edtPageNum->installEventFilter(this);
    TntToolBar2->addWidget(edtPageNum);
    lblMax = new QLabel(QStringLiteral("/0"), TntToolBar2);
    lblMax->setObjectName(QStringLiteral("lblMax"));
    TntToolBar2->addWidget(lblMax);
    btnNext = ToolButton(TntToolBar2, "btnNext", T(u"Next"), style()->standardIcon(QStyle::SP_MediaSeekForward));
    btnLast = ToolButton(TntToolBar2, "btnLast", T(u"Last"), style()->standardIcon(QStyle::SP_MediaSkipForward));
    bottom->addWidget(TntToolBar2);
    layout->addWidget(TntPanel3);
    pbClear = new QProgressBar(TntPanel3);
    pbClear->setObjectName(QStringLiteral("pbClear"));
    pbClear->setFormat(T(u"Clearing...") + QStringLiteral(" %p%"));
    // Wide enough for its text at 100 %.
    pbClear->setMinimumWidth(pbClear->fontMetrics().horizontalAdvance(pbClear->format().replace(
                                 QStringLiteral("%p"), QStringLiteral("100"))) +
                             24);
    pbClear->setVisible(false);
    bottom->insertWidget(bottom->count() - 1, pbClear);
    // Beside the page's number.
    lblFinding = new QLabel(T(u"Finding the page..."), TntPanel3);
    lblFinding->setObjectName(QStringLiteral("lblFinding"));
    lblFinding->setVisible(false);
    bottom->insertWidget(bottom->count() - 1, lblFinding);
    FClearTimer = new QTimer(this);
    FClearTimer->setObjectName(QStringLiteral("clearStep"));
    FClearTimer->setSingleShot(true);
    FClearTimer->setInterval(0);
    connect(FClearTimer, &QTimer::timeout, this, [this] { ClearStep(); });
    FSearchTimer = new QTimer(this);
    FSearchTimer->setObjectName(QStringLiteral("searchStep"));
    FSearchTimer->setSingleShot(true);
    FSearchTimer->setInterval(0);
    connect(FSearchTimer, &QTimer::timeout, this, [this] { SearchStep(); });
    FBlockTimer = new QTimer(this);
    FBlockTimer->setObjectName(QStringLiteral("blockStep"));
    FBlockTimer->setSingleShot(true);
    FBlockTimer->setInterval(0);
    connect(FBlockTimer, &QTimer::timeout, this, [this] { BlockStep(); });
    FResourceTimer = new QTimer(this);
    FResourceTimer->setObjectName(QStringLiteral("resourceStep"));
    FResourceTimer->setSingleShot(true);
    FResourceTimer->setInterval(0);
    connect(FResourceTimer, &QTimer::timeout, this, [this] {
        // The list is a help: a failure leaves it as it is, with no box.
        try {
            ResourceStep();
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "cannot list the resources of the history's peer: %s", e.what());
            FResources.reset();
        }
    });
    // Messages come in bursts (a room, a contact on two resources): one
    // recount for all those of one turn. A closed window counts anew when it
    // is opened on a peer again.
    FRecountTimer = new QTimer(this);
    FRecountTimer->setSingleShot(true);
    FRecountTimer->setInterval(0);
    connect(FRecountTimer, &QTimer::timeout, this, [this] { Recount(); });
    // Also told of a clear cut short at the last session and finished now.
    if (store)
        FAddedListener = store->ListenAdded([this](const WideString& key) {
            if (FLog && isVisible() && key == FShownKey)
                FRecountTimer->start();
        });

    host::TVxConfigData* config = host::GlobalConfigData();
    const bool showResources =
        config && config->Get(config->GetSystemConfig().Get(), host::Con_Sys_HideHistoryResource);
    lblResource->setVisible(showResources);
    cmbResource->setVisible(showResources);

    FScript = MakeCom<host::TVxDynamicObject>();
    for (const char* name : {"OpenTransferFile", "OpenTransferFilePath", "GetJIDName"})
        FScript->AddMethod(name, [this](host::TVxDynamicObject*, DISPID id, DISPPARAMS* params, Variant* result,
                                        EXCEPINFO*) { return ScriptCall(id, params, result); });
    memLog->SetExternal(FScript.Get());

    Confirm = [](const WideString& text, int kind) { return host::ConfirmBox(host::AppName, text, kind); };
    AskExportFile = [this](const WideString& name) -> std::optional<std::pair<std::string, int>> {
        host::TmodSkin* skinModule = host::modSkin();
        // Our own dialog lives on the heap: the window may be retired while it runs.
        THeapDialog<QFileDialog> own(this);
        const QPointer<QFileDialog> dialog = skinModule ? &skinModule->dlgSave() : own.get();
        const QStringList filters{T(u"Html File") + QStringLiteral(" (*.htm)"),
                                  T(u"XML File") + QStringLiteral(" (*.xml)")};
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters[0]);
        dialog->selectFile(Q(name));
        if (dialog->exec() != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        return std::pair(dialog->selectedFiles().front().toStdString(),
                         static_cast<int>(filters.indexOf(dialog->selectedNameFilter())) == 1 ? 1 : 0);
    };

    HistoryTree->OnSelectionChange = [this](const TVxHistoryNodeData* node) { TreeChange(node); };
    CloseOnEscape();
    connect(btnExport, &QToolButton::clicked, this, [this] { btnExportClick(); });
    connect(btnRefresh, &QToolButton::clicked, this, [this] { btnRefresh1Click(); });
    connect(btnClear, &QToolButton::clicked, this, [this] { btnClear1Click(); });
    connect(btnFirst, &QToolButton::clicked, this, [this] { btnFirstClick(); });
    connect(btnPrior, &QToolButton::clicked, this, [this] { btnPriorClick(); });
    connect(btnNext, &QToolButton::clicked, this, [this] { btnNextClick(); });
    connect(btnLast, &QToolButton::clicked, this, [this] { btnLastClick(); });
    connect(cmbMessageType, &QComboBox::currentIndexChanged, this, [this] { cmbMessageTypeChange(); });
    connect(cmbResource, &QComboBox::currentIndexChanged, this, [this] { cmbResourceChange(); });
    edtSearch->OnFilter = [this](TVxButtonEdit*) { edtSearchFilter(); };
    edtSearch->OnButtonClick = [this](TVxButtonEdit*) { edtSearchButtonClick(); };
    // No peer yet: no page to go to, nothing to clear.
    UpdateButtons();
}

TfrmHistory::~TfrmHistory()
{
    FAddedListener = nullptr;
    HistoryTree->OnSelectionChange = nullptr;
    edtSearch->OnFilter = nullptr;
    edtSearch->OnButtonClick = nullptr;
    memLog->SetExternal(nullptr);
    FScript = nullptr;
}

IDispatch* TfrmHistory::ScriptObject() const { return FScript.Get(); }

template <class Body>
void TfrmHistory::Guarded(Body body)
{
    try {
        body();
    } catch (const EOleSysError& e) {
        host::ShowMessageBox(host::AppName, FailureText(e.ErrorCode(), e.what()), 1);
    } catch (const std::exception& e) {
        host::ShowMessageBox(host::AppName, Utf8ToWide(e.what()), 1);
    }
}

void TfrmHistory::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    Guarded([&] { HistoryTree->Refresh(); });
}

void TfrmHistory::closeEvent(QCloseEvent* event)
{
    // A page waiting for the count is no longer asked for, once a page of
    // the peer's is shown; with none yet (the peer shown at a page far in),
    // it still comes, for the window's next showing, which would otherwise
    // have nothing.
    if (FWaitingPage && FCurrentPage > 0) {
        EndWaiting();
        edtPageNum->setText(QString::number(FCurrentPage));
    }
    TVxStandAloneForm::closeEvent(event);
}

bool TfrmHistory::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edtPageNum && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const QString text = edtPageNum->text();
            Guarded([&] { DoShowPage(text.isEmpty() ? 1 : text.toInt()); });
            return true;
        }
        // Digits and Backspace only; the box is never emptied by Backspace.
        if (key->key() == Qt::Key_Backspace)
            return edtPageNum->text().size() <= 1;
        const QString typed = key->text();
        const bool digit = typed.size() == 1 && typed[0] >= u'0' && typed[0] <= u'9';
        const bool move = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Home ||
                          key->key() == Qt::Key_End || key->key() == Qt::Key_Tab;
        return !digit && !move;
    }
    return TVxStandAloneForm::eventFilter(watched, event);
}

// --- showing a peer and its pages --------------------------------------------

void TfrmHistory::ShowContact(const WideString& jid, int page)
{
    Guarded([&] { DoShowContact(jid, page); });
}

void TfrmHistory::SelectContact(const WideString& jid)
{
    Guarded([&] {
        if (HistoryTree->SelectContact(jid) || jid.empty() || !FStore)
            return;
        // The store tells the tree of a new log only as the loop turns, and a
        // peer never written to has none yet (showing it makes one anyway):
        // without its node the peer would be shown unselected, Clear greyed.
        ComPtr<IVxMessageLog> log;
        OleCheck(FStore->FindOrCreateLog(jid, log.ReleaseAndGetAddressOf()));
        HistoryTree->Refresh();
        HistoryTree->SelectContact(jid);
    });
}

void TfrmHistory::ShowPage(int page)
{
    Guarded([&] { DoShowPage(page); });
}

void TfrmHistory::ResetControls()
{
    FQuiet = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FQuiet};
    FSearch.reset();
    FSearchTimer->stop();
    FClearAfterSearch = false;
    FResources.reset();
    FResourceTimer->stop();
    FBlockTimer->stop();
    EndWaiting();
    memLog->ClearContent();
    cmbResource->clear();
    cmbMessageType->setCurrentIndex(0);
    edtSearch->clear();
    edtSearch->SetButtonVisible(false);
}

void TfrmHistory::DoShowContact(const WideString& jid, int page, bool showWindow)
{
    if (FShowing)
        return;
    ResetControls();
    if (jid.empty() || !FStore) {
        // The window alone: the peer shown before goes, with its selection.
        HistoryTree->selectionModel()->clearSelection();
        ShowNoPeer();
        show();
        return;
    }
    FShowing = true;
    FQuiet = true;
    struct TGuard {
        bool& Showing;
        bool& Quiet;
        ~TGuard() { Showing = Quiet = false; }
    } guard{FShowing, FQuiet};
    // The window filters a reader of its own: the chat windows read the
    // peer's shared log, whatever the window searches for.
    const ComPtr<TVxDataBaseMessageLog2> reader = FStore->NewReader(jid);
    const ComPtr<IVxMessageLog> log(reader.Get());
    cmbResource->addItem(T(u"(All)"));
    cmbResource->setCurrentIndex(0);
    // Only for a list the user sees: its first step here, the rest as the
    // loop turns.
    if (!cmbResource->isHidden()) {
        FResources = reader->BeginResources();
        ResourceStep();
    }
    cmbSearchRange->setCurrentIndex(1);
    FLog = log;
    FReader = reader;
    FJID = JIDWithoutRes(jid);
    FShownKey = reader->Key();
    ++FShowCount;
    // No page of this peer's is shown yet (its page may wait for the count).
    FCurrentPage = FShownPages = 0;
    CountPages();
    if (static_cast<std::int64_t>(FPageCount) * PageSize > 2 * TVxDataBaseMessageLog2::kBlockIds)
        FBlockTimer->start();
    DoShowPage(page);
    if (showWindow)
        show();
}

void TfrmHistory::ResourceStep()
{
    if (!FResources)
        return;
    const bool done = FResources->Step();
    // New ones join the list after those shown; the choice stays.
    for (const WideString& resource : FResources->Resources()) {
        if (cmbResource->findData(Q(resource)) < 0)
            cmbResource->addItem(OutsideText(resource, kOutsideHeadingLimit), Q(resource));
    }
    if (done)
        FResources.reset();
    else
        FResourceTimer->start();
}

void TfrmHistory::BlockStep()
{
    if (!FReader || host::IsRetired(this))
        return;
    bool done = true;
    try {
        // A page waiting: as many blocks as fit in a turn's budget.
        done = FReader->CountBlocks(std::chrono::milliseconds(FWaitingPage ? 16 : 0));
    } catch (const std::exception& e) {
        // Pages are read as without the count; a failure leaves it so.
        DebugMsg(kDebugError, "cannot count the history's rows by blocks: %s", e.what());
    }
    if (!done)
        FBlockTimer->start();
    // The page waiting shows once the blocks counted hold it (it waits on
    // while they do not and the count goes on).
    if (const int page = FWaitingPage) {
        EndWaiting();
        Guarded([&] { DoShowPage(page); });
    }
}

void TfrmHistory::EndWaiting()
{
    FWaitingPage = 0;
    lblFinding->setVisible(false);
}

void TfrmHistory::CountPages()
{
    std::int32_t count = 0;
    if (FSearch) {
        FSearch->Newer();
        // A search that looks again (rows went) goes on as the loop turns.
        if (!FSearch->Finished() && !FSearchTimer->isActive())
            FSearchTimer->start();
        count = FSearch->Count();
    } else {
        OleCheck(FLog->Count(&count));
    }
    FPageCount = PagesOf(count);
}

std::vector<ComPtr<IVxXMPPMessage>> TfrmHistory::Rows(int first, int last)
{
    if (FSearch)
        return FSearch->Page(first, last);
    std::vector<ComPtr<IVxXMPPMessage>> rows;
    for (int i = first; i <= last; ++i) {
        ComPtr<IVxXMPPMessage> message;
        OleCheck(FLog->Item(i, message.ReleaseAndGetAddressOf()));
        if (message)
            rows.push_back(std::move(message));
    }
    return rows;
}

void TfrmHistory::DoShowPage(int page)
{
    if (!FLog)
        return;
    // The page is read from the log as it is now, and so is the count: what
    // was written since the count was taken shows under a count that has it.
    std::int32_t count = 0;
    if (FSearch) {
        FSearch->Newer();
        if (!FSearch->Finished() && !FSearchTimer->isActive())
            FSearchTimer->start();
        count = FSearch->Count();
    } else {
        OleCheck(FLog->Count(&count));
    }
    FPageCount = PagesOf(count);
    page = page > 0 ? std::min(page, FPageCount) : 1;
    const int first = std::max(0, (page - 1) * PageSize);
    const int last = std::min(first + PageSize - 1, count - 1);
    // A newer page replaces the one waiting. Read now, one far from every
    // row known would step over up to half the log: it waits for the
    // count of the blocks, which goes on as the loop turns; the page shown
    // stays meanwhile.
    EndWaiting();
    if (!FSearch && FReader && FBlockTimer->isActive() && FReader->WaitsForBlocks(first)) {
        FWaitingPage = page;
        lblFinding->setVisible(true);
        edtPageNum->setText(QString::number(page));
        lblMax->setText(QStringLiteral("/") + QString::number(FPageCount));
        UpdateButtons();
        return;
    }
    const std::vector<ComPtr<IVxXMPPMessage>> rows = Rows(first, last);
    memLog->ClearContent();
    for (const ComPtr<IVxXMPPMessage>& message : rows)
        memLog->AppendMessage(message.Get(), false);
    FCurrentPage = count == 0 ? 0 : page;
    FShownPages = FPageCount;
    edtPageNum->setText(QString::number(FCurrentPage));
    lblMax->setText(QStringLiteral("/") + QString::number(FPageCount));
    UpdateButtons();
}

void TfrmHistory::ShowNoPeer()
{
    FLog = nullptr;
    FReader = nullptr;
    FJID.clear();
    FShownKey.clear();
    FPageCount = FCurrentPage = FShownPages = 0;
    FClearAfterSearch = false;
    FBlockTimer->stop();
    EndWaiting();
    edtPageNum->setText(QStringLiteral("0"));
    lblMax->setText(QStringLiteral("/0"));
    UpdateButtons();
}

void TfrmHistory::Recount()
{
    // A retired window shows nothing.
    if (!FLog || host::IsRetired(this))
        return;
    try {
        CountPages();
        // The page waiting is read once the count ends, within the count then.
        if (FWaitingPage) {
            lblMax->setText(QStringLiteral("/") + QString::number(FPageCount));
            UpdateButtons();
            return;
        }
        // A search's page keeps its place from the last one, where the
        // newest rows found are: a window on its last page stays there.
        if (FSearch && FPageCount != FShownPages) {
            const int fromEnd = FCurrentPage > 0 ? std::max(0, FShownPages - FCurrentPage) : 0;
            DoShowPage(std::max(1, FPageCount - fromEnd));
            return;
        }
        // Rows went (a clear finished after the opening): the page shown
        // past the count is the last one now.
        if (FCurrentPage > FPageCount) {
            DoShowPage(FPageCount);
            return;
        }
        lblMax->setText(QStringLiteral("/") + QString::number(FPageCount));
        UpdateButtons();
    } catch (const std::exception& e) {
        // Nothing the user did: the page stays as it was, and the next one
        // the user asks for shows what fails.
        DebugMsg(kDebugError, "the history window could not count the pages: %s", e.what());
    }
}

void TfrmHistory::UpdateButtons()
{
    // A single page, or none, has nowhere to go.
    const bool back = FCurrentPage > 1;
    const bool forward = FCurrentPage < FPageCount;
    btnFirst->setEnabled(back);
    btnPrior->setEnabled(back);
    btnNext->setEnabled(forward);
    btnLast->setEnabled(forward);
    // Clear acts on the selected peer and on the log shown: only when they
    // are one. One clear at a time.
    const TVxHistoryNodeData* peer = SelectedPeer();
    btnClear->setEnabled(peer && FLog && !FClearing && !FClearAfterSearch && LogJIDOf(peer->JID) == LogJIDOf(FJID));
    // A log being cleared is not exported: the file would hold whatever part
    // of it was left at that moment.
    btnExport->setEnabled(peer && FLog && !Clearing());
}

void TfrmHistory::TreeChange(const TVxHistoryNodeData* node)
{
    if (!node)
        return;
    Guarded([&] {
        memLog->ClearContent();
        if (node->Kind == TVxHistoryNodeData::Group) {
            ShowNoPeer();
            return;
        }
        DoShowContact(node->JID, LastPage);
    });
    // Also when the store failed: the peer shown before is not the one selected.
    UpdateButtons();
}

const TVxHistoryNodeData* TfrmHistory::SelectedPeer() const
{
    const TVxHistoryNodeData* node = HistoryTree->GetSelectedData();
    return node && node->Kind != TVxHistoryNodeData::Group ? node : nullptr;
}

// --- paging ----------------------------------------------------------------

void TfrmHistory::btnFirstClick()
{
    if (FCurrentPage != 1)
        ShowPage(1);
}

void TfrmHistory::btnPriorClick()
{
    if (FCurrentPage > 1)
        ShowPage(FCurrentPage - 1);
}

void TfrmHistory::btnNextClick()
{
    if (FCurrentPage < FPageCount)
        ShowPage(FCurrentPage + 1);
}

void TfrmHistory::btnLastClick()
{
    if (FCurrentPage != FPageCount)
        ShowPage(FPageCount);
}

// --- filters ---------------------------------------------------------------

bool TfrmHistory::Filtered() const
{
    return cmbMessageType->currentIndex() > 0 || cmbResource->currentIndex() > 0 || !edtSearch->text().isEmpty();
}

WideString TfrmHistory::FilterControls() const
{
    return Utf8ToWide(std::to_string(cmbMessageType->currentIndex()) + "/" +
                      std::to_string(cmbResource->currentIndex()) + "/") +
           W(edtSearch->text());
}

void TfrmHistory::ApplyFilter()
{
    if (FQuiet || !FLog)
        return;
    // A new filter drops the search before it, with what it found, and a
    // Clear that waited for it: the question would no longer be the one asked.
    FSearch.reset();
    FSearchTimer->stop();
    EndWaiting();
    if (std::exchange(FClearAfterSearch, false))
        UpdateButtons();
    const WideString resource = cmbResource->currentIndex() > 0 ? W(cmbResource->currentData().toString()) : WideString();
    const WideString body = W(edtSearch->text());
    OleCheck(FLog->SetFilter(MessageTypeFilter(cmbMessageType->currentIndex()), {}, resource, 0, 0, {}, body));
    if (Filtered() && FReader) {
        // A filter goes a step at a time as the loop turns, the newest rows
        // first, so not even a count of a long log holds the window; the
        // first step at once, which finds a short log whole.
        FSearch = FReader->BeginSearch();
        memLog->ClearContent();
        FPageCount = FCurrentPage = 0;
        SearchStep();
        return;
    }
    CountPages();
    DoShowPage(FPageCount);
}

void TfrmHistory::SearchStep()
{
    if (!FSearch)
        return;
    if (host::IsRetired(this)) {
        FSearch.reset();
        return;
    }
    const std::int32_t before = FSearch->Count();
    // A failure ends the search with what it found (the box runs a loop,
    // which may retire this window or start another search).
    TVxLogSearch* const search = FSearch.get();
    bool finished = true;
    Guarded([&] { finished = search->Step(std::chrono::milliseconds(16)); });
    if (host::IsRetired(this) || FSearch.get() != search)
        return;
    // What was found shows as it comes: the page shown keeps its place
    // from the last one, where the newest rows found are.
    if (FSearch->Count() != before || FCurrentPage == 0) {
        // Counted against the count the page was shown under: a recount
        // since (messages arriving) does not move the user off the page.
        const int fromEnd = FCurrentPage > 0 ? std::max(0, FShownPages - FCurrentPage) : 0;
        Guarded([&] {
            CountPages();
            DoShowPage(std::max(1, FPageCount - fromEnd));
        });
    }
    if (!finished && FSearch.get() == search)
        FSearchTimer->start();
    if (finished && FSearch.get() == search && std::exchange(FClearAfterSearch, false)) {
        UpdateButtons();
        btnClear1Click();
    }
}

void TfrmHistory::cmbMessageTypeChange()
{
    Guarded([&] { ApplyFilter(); });
}

void TfrmHistory::cmbResourceChange()
{
    Guarded([&] { ApplyFilter(); });
}

void TfrmHistory::edtSearchFilter()
{
    Guarded([&] { ApplyFilter(); });
    if (!FQuiet)
        edtSearch->SetButtonVisible(!edtSearch->text().isEmpty());
}

void TfrmHistory::edtSearchButtonClick()
{
    edtSearch->clear();
    edtSearch->SetButtonVisible(false);
}

// --- refresh, clear, export --------------------------------------------------

void TfrmHistory::btnRefresh1Click()
{
    if (SelectedPeer() && !FJID.empty())
        ShowContact(FJID, FCurrentPage);
}

void TfrmHistory::btnClear1Click()
{
    if (!SelectedPeer() || !FLog || FClearing || FClearAfterSearch)
        return;
    // The question names how many messages go: a search that still finds
    // rows is let finish first (the loop turns meanwhile), and asked at once
    // when it has.
    std::int32_t count = 0;
    bool searching = false;
    Guarded([&] {
        if (FSearch) {
            FSearch->Newer();
            searching = !FSearch->Finished();
            count = FSearch->Count();
        } else {
            OleCheck(FLog->Count(&count));
        }
    });
    if (host::IsRetired(this) || !FLog)
        return;
    if (searching) {
        FClearAfterSearch = true;
        UpdateButtons();
        if (!FSearchTimer->isActive())
            FSearchTimer->start();
        return;
    }
    const WideString format = Filtered() ? host::TranslateText(u"Delete %s's filtered messagelogs?")
                                         : host::TranslateText(u"Clear all %s's messagelogs?");
    const WideString howMany =
        host::FormatText(host::TranslateText(u"Messages to delete: %s"), {Utf8ToWide(std::to_string(count))});
    // The box runs a loop: a logout in it retires this window and closes the
    // store; another peer may be shown by then.
    const WideString jid = FJID;
    const ComPtr<TVxDataBaseMessageLog2> reader = FReader;
    // What the user is asked about is what is stored now: a message that
    // comes while the question is up is not the user's to clear.
    std::unique_ptr<TVxLogClearing> clearing;
    Guarded([&] { clearing = reader->BeginClear(); });
    if (!clearing || host::IsRetired(this))
        return;
    if (!Confirm(host::FormatText(format, {jid}) + u"\n" + howMany, 0) || host::IsRetired(this) || !FLog || FReader != reader ||
        FClearing)
        return;
    // The rows go a step at a time as the loop turns: a long log no longer
    // holds the window until the last one is gone.
    Guarded([&] {
        FClearing = std::move(clearing);
        FClearingJID = jid;
        FClearingFilter = FilterControls();
        UpdateButtons();
        pbClear->setRange(0, 1000);
        pbClear->setValue(0);
        pbClear->setVisible(true);
    });
    // The first step at once: a short log is cleared before the click returns.
    if (FClearing)
        ClearStep();
}

void TfrmHistory::ClearStep()
{
    if (!FClearing)
        return;
    // Closed at logout: the store goes with the login, the clear with it.
    if (host::IsRetired(this)) {
        FClearing.reset();
        return;
    }
    // A failure ends the clear here: the rows gone stay gone, the rest are
    // cleared at the next opening of the store (the box runs a loop, which
    // may retire this window).
    bool finished = true;
    // A step that would commit into a log past its limit waits for a later
    // turn instead, so that no step holds the window for a whole copy of it.
    Guarded([&] { finished = FClearing->Step(std::chrono::milliseconds(16), TVxLogPace::WaitForCopy); });
    if (host::IsRetired(this)) {
        FClearing.reset();
        return;
    }
    if (!finished) {
        pbClear->setValue(FClearing->Permille());
        // While the copy runs the loop turns at the pace of a commit's pause,
        // not at once: asking the copy's state would take the processor it needs.
        FClearTimer->start(FClearing->WaitingForLog() ? sqlite::TSQLiteDatabase::kLogPause
                                                      : std::chrono::milliseconds(0));
        return;
    }
    FClearing.reset();
    pbClear->setVisible(false);
    UpdateButtons();
    // Another peer shown meanwhile counts its pages as they are now.
    if (FJID.empty() || LogJIDOf(FJID) != LogJIDOf(FClearingJID)) {
        Recount();
        return;
    }
    // The peer is shown again, unfiltered as after any clear; a filter the
    // user chose while the clear ran is kept, with what it now finds. A
    // window the user closed meanwhile stays closed.
    if (FilterControls() == FClearingFilter)
        Guarded([&] { DoShowContact(FJID, FCurrentPage, false); });
    else
        Guarded([&] { ApplyFilter(); });
}

bool TfrmHistory::Clearing() const { return FClearing || (FReader && FReader->ClearUnderWay()); }

void TfrmHistory::btnExportClick()
{
    if (!SelectedPeer() || !FLog || Clearing())
        return;
    Guarded([&] {
        // The card's name is the peer's to choose: only a plain name is used.
        WideString name = PlainFileName(FShowJID ? FShowJID(FJID) : FJID);
        if (name.empty())
            name = PlainFileName(FJID);
        // Each question runs a loop; a logout in one retires this window and
        // closes the store: nothing is exported then.
        const std::optional<std::pair<std::string, int>> answer = AskExportFile(name);
        if (!answer || host::IsRetired(this) || !FLog || Clearing())
            return;
        const std::string file = ExportFileName(answer->first, answer->second);
        std::error_code ec;
        if (std::filesystem::exists(file, ec) &&
            (!Confirm(host::TranslateText(u"Document has been in existence, Coverage?"), 2) ||
             host::IsRetired(this) || !FLog || Clearing()))
            return;
        // The export's type values and column headers in the user's
        // language (the progress window translates its own words as it shows).
        TVxMessageLogWords words;
        for (WideString& word : words.Types)
            word = host::TranslateText(word);
        for (WideString& word : words.Headers)
            word = host::TranslateText(word);
        // On the heap: its run lets events through, a logout among them.
        THeapDialog<TfrmSaveLogProgress> progress(this, Utf8ToWide(file), FReader, std::move(words));
        progress.Exec();
    });
}

// --- the page's script -------------------------------------------------------

HRESULT TfrmHistory::ScriptCall(DISPID dispID, DISPPARAMS* params, Variant* result)
{
    const std::string text = TextArgument(params);
    switch (dispID) {
    // Only files a transfer of this login wrote, whatever the page passes.
    case 0:
        if (const std::optional<std::string> file = transfer::PageTransferFile(text))
            host::OpenFileOrFolder(*file);
        return S_OK;
    case 1:
        if (const std::optional<std::string> file = transfer::PageTransferFile(text))
            host::ShowInExplorer(*file);
        return S_OK;
    case 2:
        if (result)
            *result = Variant(host::GetJIDName(JIDWithoutRes(Utf8ToWide(text))));
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

} // namespace vx::history
