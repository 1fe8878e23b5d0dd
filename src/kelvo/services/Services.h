// "Services discovery": the service browser window over TVxServiceTree,
// with the entity's address and node to browse, back and forward through
// the history, and the actions a selected entity offers (register, search,
// join, add, card, extended information). One per login.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/roster/ConferenceTree.h"
#include "kelvo/services/ServiceTree.h"

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPushButton;
class QToolBar;
class QWidget;

namespace vx {
class TVxLabeledEdit;
}

namespace vx::host {

class TfrmServices : public TVxStandAloneForm {
public:
    explicit TfrmServices(QWidget* owner = nullptr);
    ~TfrmServices() override;

    // Forgets the browsing history: Back and Forward have nowhere to go.
    void ResetHistory();
    // Enables the entity's actions by what the selected service offers.
    void UpdateActions();
    // Browses the two edits' entity and records it in the history.
    void BrowseEdits();
    TVxServiceTree* Tree() const { return FTree; }
    QAction* Action(const char* name) const;

    // The room guide of "Join" (the room tree's); unset, the selected room
    // is joined directly under the own account's name.
    std::function<std::optional<TVxGuideRoom>()> AskGuideRoom;

    QToolBar* TntToolBar1;
    TVxLabeledEdit* edtService;
    TVxLabeledEdit* edtNodes;
    QPushButton* btnBrowser;
    QWidget* pnlServiceTree;
    QPushButton* btnClose;
    QMenu* pomServiceTree;

private:
    void SelectionChanged();
    void ShowEntry(const TBrowseData& entry);
    void Back();
    void Forward();
    void Register();
    void Search();
    void Join();
    void AddToRoster();
    void ShowCard();
    void ShowMetaData();

    TVxServiceTree* FTree;
};

// The browser of this login, made on first use.
TfrmServices* GetServicesForm();
// Shows the browser on the entity with a new history (the main window: the
// own server with an empty node).
void ShowServices(const WideString& jid, const WideString& node);
// The main window's "Services": the browser on the session's own server,
// joining rooms through that room guide.
void ShowServerServices(std::function<std::optional<TVxGuideRoom>()> guide);
// Frees the browser (logout).
void FreeServicesForm();

} // namespace vx::host
