// The history window of a login: the tree of peers with a log on the left,
// the selected peer's messages 40 to a page on the right, filters by type,
// resource and body text, clearing and export. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/com/DynamicObject.h"
#include "kelvo/history/MessageStore.h"
#include "kelvo/historybrowser/HistoryTree.h"
#include "kelvo/historybrowser/HistoryView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QTimer;
class QLineEdit;
class QSplitter;
class QToolBar;
class QToolButton;

namespace vx {
class TVxButtonEdit;
}

namespace vx::history {

class TVxDataBaseMessageLog2;
class TVxLogClearing;
class TVxLogSearch;
class TVxResourceListing;
class TVxMessageLogCenter;

// The export's file name from the one the user typed and the chosen filter
// (0 HTML, 1 XML): the filter's extension replaces the other one or is appended.
std::string ExportFileName(const std::string& name, int filterIndex);
// A text as a plain file name: no folders, no control characters; empty
// when nothing usable is left.
WideString PlainFileName(const WideString& text);
// The type list's item as the log's filter value ("All" -1).
std::int32_t MessageTypeFilter(int itemIndex);

class TfrmHistory : public host::TVxStandAloneForm {
public:
    static constexpr int PageSize = 40;
    static constexpr int LastPage = 1000000;

    // `store` is the login's message store (none: the window shows nothing);
    // `view` makes the page view (the installed one by default).
    TfrmHistory(QWidget* owner, TVxMessageLogCenter* store, TVxHistoryTreeHost treeHost = SessionHistoryTreeHost(),
                TVxHistoryViewFactory view = {});
    ~TfrmHistory() override;

    // Shows the peer's history at that page (from 1; beyond the last the
    // last), or the window with no peer for an empty JID or without a store.
    // Resets every filter.
    void ShowContact(const WideString& jid, int page);
    // Selects the peer's node in the tree, which shows the peer. A peer the
    // tree does not list yet (its log made since the tree was built, or
    // none yet) gets its log and its node first.
    void SelectContact(const WideString& jid);
    void ShowPage(int page);

    // Shows the window in front of the program's others, restored when
    // minimized, with the keyboard: every way the user asks for it.
    void BringToFront();

    // Whether the window has the login's store to read.
    bool HasStore() const { return FStore != nullptr; }
    int PageCount() const { return FPageCount; }
    int CurrentPage() const { return FCurrentPage; }
    // The peer whose messages are shown (bare JID), empty for none.
    const WideString& ShownJID() const { return FJID; }
    IVxHistoryView& View() const { return *memLog; }
    // How many times a peer was shown.
    std::uint64_t ShowCount() const { return FShowCount; }
    // The page's external object.
    IDispatch* ScriptObject() const;

    // The questions the window asks; tests answer them.
    std::function<bool(const WideString& text, int kind)> Confirm;
    // The export's file and filter (0 HTML, 1 XML), given the default name;
    // nothing on Cancel.
    std::function<std::optional<std::pair<std::string, int>>(const WideString& defaultName)> AskExportFile;

    // Handlers.
    void btnExportClick();
    void btnRefresh1Click();
    void btnClear1Click();
    void btnFirstClick();
    void btnPriorClick();
    void btnNextClick();
    void btnLastClick();
    void cmbMessageTypeChange();
    void cmbResourceChange();
    void edtSearchButtonClick();
    void edtSearchFilter();
    // The script's members: "OpenTransferFile", "OpenTransferFilePath", "GetJIDName".
    HRESULT ScriptCall(DISPID dispID, DISPPARAMS* params, Variant* result);

    QToolBar* TntToolBar1 = nullptr;
    QToolButton* btnExport = nullptr;
    QToolButton* btnRefresh = nullptr;
    QToolButton* btnClear = nullptr;
    QLabel* TntLabel2 = nullptr;
    QComboBox* cmbSearchRange = nullptr;
    QLabel* TntLabel1 = nullptr;
    TVxButtonEdit* edtSearch = nullptr;
    QWidget* pnlTree = nullptr;
    TVxHistoryTree* HistoryTree = nullptr;
    QSplitter* Splitter = nullptr;
    QWidget* TntPanel3 = nullptr;
    QLabel* lblResource = nullptr;
    QComboBox* cmbResource = nullptr;
    QComboBox* cmbMessageType = nullptr;
    QToolBar* TntToolBar2 = nullptr;
    QToolButton* btnFirst = nullptr;
    QToolButton* btnPrior = nullptr;
    QLineEdit* edtPageNum = nullptr;
    QLabel* lblMax = nullptr;
    // Shown while a page waits for the count of the log's blocks.
    QLabel* lblFinding = nullptr;
    QToolButton* btnNext = nullptr;
    QToolButton* btnLast = nullptr;
    // The progress of a clear, shown while it runs.
    QProgressBar* pbClear = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a handler: a failure of the store is shown as its result-code
    // text and the window stays as it was; nothing is thrown out of it.
    template <class Body>
    void Guarded(Body body);
    // `showWindow` false: a closed window stays closed.
    void DoShowContact(const WideString& jid, int page, bool showWindow = true);
    void DoShowPage(int page);
    void TreeChange(const TVxHistoryNodeData* node);
    // The filter from the type list, the resource list and the search box
    // together, then the last page.
    void ApplyFilter();
    bool Filtered() const;
    // Whether the log shown is being cleared (by this window or after the opening).
    bool Clearing() const;
    // What the type list, the resource list and the search box hold, as one text.
    WideString FilterControls() const;
    void CountPages();
    // The selected peer's record, or none for a group or no selection.
    const TVxHistoryNodeData* SelectedPeer() const;
    // Empties the view and the filter controls without filtering.
    void ResetControls();
    // No peer shown: no log, no page, nothing to clear.
    void ShowNoPeer();
    // The page buttons lead only to a page there is; Clear only for the
    // selected peer while it is the one shown and no clear runs.
    void UpdateButtons();
    // One step of the clear under way, as the loop turns; its end shows the
    // peer again when the window still shows it.
    void ClearStep();
    // One step of the search under way; the pages show what it found so far.
    void SearchStep();
    // One step of listing the shown peer's resources; the list shows what
    // it found so far.
    void ResourceStep();
    void BlockStep();
    // Drops the page waiting for the count, if any.
    void EndWaiting();
    // The page count again after messages were added to the peer's log; the
    // page shown stays as it is.
    void Recount();
    // The messages found at positions `first` to `last`.
    std::vector<ComPtr<IVxXMPPMessage>> Rows(int first, int last);

    TVxMessageLogCenter* FStore;
    std::function<WideString(const WideString& jid)> FShowJID;
    std::unique_ptr<IVxHistoryView> memLog;
    ComPtr<host::TVxDynamicObject> FScript;
    ComPtr<IVxMessageLog> FLog;
    ComPtr<TVxDataBaseMessageLog2> FReader; // FLog itself
    // The clear under way (none when none runs), the peer it clears and the
    // timer that runs its steps.
    std::unique_ptr<TVxLogClearing> FClearing;
    WideString FClearingJID;
    // The filter controls when the clear began (FilterControls).
    WideString FClearingFilter;
    QTimer* FClearTimer = nullptr;
    // The body search under way or done (none without one); a new search
    // drops the one before. Its timer runs its steps.
    std::unique_ptr<TVxLogSearch> FSearch;
    QTimer* FSearchTimer = nullptr;
    // The listing of the shown peer's resources under way (only for a list
    // the user sees), and the timer that runs its steps.
    std::unique_ptr<TVxResourceListing> FResources;
    QTimer* FResourceTimer = nullptr;
    // Counts the shown peer's rows by blocks of IDs, a block a turn (more,
    // within a bound, while a page waits for it), so a page far into a long
    // log is read from its block.
    QTimer* FBlockTimer = nullptr;
    // The page asked for that would step over more rows than a block holds
    // before the count ends (0: none): shown once it ends, unless a newer
    // page, a filter, another peer or closing the window drops it.
    int FWaitingPage = 0;
    WideString FJID;
    // The shown peer's log key (LogJIDOf), and what tells the window of the
    // messages added to any log while it lives; a recount waits for the loop.
    WideString FShownKey;
    std::shared_ptr<TVxMessageStore::TAddedListener> FAddedListener;
    QTimer* FRecountTimer = nullptr;
    int FPageCount = 0;
    int FCurrentPage = 0;
    // The page count the page shown was read under: where it lies from the
    // last page, whatever was counted since.
    int FShownPages = 0;
    // Clear was pressed while the search still found rows: the question
    // comes once it has found them all, so that it names what goes.
    bool FClearAfterSearch = false;
    std::uint64_t FShowCount = 0;
    bool FShowing = false; // the guard while ShowContact runs
    bool FQuiet = false;   // controls changed by the window itself
};

// The history window of the login: made by the main window after the store
// is opened, freed at logout (or with its owner); none meanwhile.
TfrmHistory* CreateHistoryWindow(QWidget* owner, TVxMessageLogCenter* store);
void FreeHistoryWindow();
TfrmHistory* HistoryWindow();
// Shows the peer's last page with its node selected, or the window with no
// peer for an empty JID; nothing while logged out. Every way to a peer's
// history comes here (roster, recent list, chat and room windows, message
// centre). The peer is read once: selecting its node shows it.
void ShowHistory(const WideString& jid);
void ShowHistory(TfrmHistory& window, const WideString& jid);

} // namespace vx::history
