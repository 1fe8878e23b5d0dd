// The contact list of the pickers: a roster tree with check boxes, a filter
// field and a view menu (only online, self, resources, sort order). It is
// embedded in the invitation picker and the group or user picker.
// Main thread only.
#pragma once

#include "kelvo/base/Frame.h"
#include "kelvo/roster/RosterTree.h"

#include <memory>
#include <vector>

class QAction;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;

namespace vx::host {

class TfrmUserList : public TVxFrame {
public:
    // The tree is made by option\singleleveltree unless one is given (tests).
    explicit TfrmUserList(QWidget* owner = nullptr, std::unique_ptr<TVxBaseRosterTree> tree = {});

    // Fills the tree from the session's roster (empty without a session),
    // empties the filter, marks "Show user resource" and hides the own contact.
    void RefreshContacts(IVxXMPPSession* session);
    IVxXMPPSession* GetSession() const { return FSession.Get(); }
    std::vector<WideString> GetCheckedJIDs() const { return Tree->GetCheckedJIDs(); }
    // False leaves only the groups.
    void SetShowContacts(bool value);
    bool ShowContacts() const { return FShowContacts; }
    void SetShowSelf(bool value) { Tree->SetShowSelf(value); }
    void SetHideBlockGroup(bool value) { Tree->SetHideBlockGroup(value); }
    bool GetHideBlockGroup() { return Tree->Store().HideBlockGroup; }
    // Applies the filter as the filter button says: the edit's text while
    // the button is down, else none.
    void ApplyFilter();

    TVxBaseRosterTree* Tree;
    QToolBar* ToolBar1;
    QLineEdit* edtFilter;
    QToolButton* btnFilter;
    QToolButton* bbtnView;
    QMenu* popRosterItemView;
    QAction* menOnlyOnline;
    QAction* menSelf;
    QAction* menResource;
    QAction* menAscending;
    QAction* menDescending;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ComPtr<IVxXMPPSession> FSession;
    bool FShowContacts = true;
};

} // namespace vx::host
