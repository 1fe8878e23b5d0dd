// "Select users" / "Select Group": picks contacts by check box (mode 1) or
// one group by selection (mode 0). Used by the room settings to add users.
// Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/pickers/UserList.h"

class QGroupBox;
class QPushButton;

namespace vx::host {

class TfrmSelectUsers : public TVxForm {
public:
    enum TMode { smGroup = 0, smUsers = 1 };

    explicit TfrmSelectUsers(QWidget* owner = nullptr, std::unique_ptr<TVxBaseRosterTree> tree = {});

    void RefreshContacts(IVxXMPPSession* session) { frmUserList->RefreshContacts(session); }
    void SetHideBlockGroup(bool value) { frmUserList->SetHideBlockGroup(value); }
    bool GetHideBlockGroup() { return frmUserList->GetHideBlockGroup(); }
    void SetHideNormalGroup(bool value) { frmUserList->Tree->SetHideNormalGroup(value); }
    void SetMode(int mode);
    int Mode() const { return FMode; }
    // The result in user mode: the checked JIDs.
    std::vector<WideString> GetCheckedJIDs() const { return frmUserList->GetCheckedJIDs(); }
    // The result in group mode: the selected group's path (empty: none).
    WideString GetSelectedGroup() const { return frmUserList->Tree->GetSelectedGroupPath(); }

    QGroupBox* grbRosterTree;
    TfrmUserList* frmUserList;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int FMode = smUsers;
};

// The group picker of the contact dialogs: the session's groups without the
// block and "normal" groups; true and the chosen group's path on OK with a
// group selected.
bool PickGroup(QWidget* owner, WideString& group);

} // namespace vx::host
