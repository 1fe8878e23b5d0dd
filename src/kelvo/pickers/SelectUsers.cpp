// Main thread only.
#include "kelvo/pickers/SelectUsers.h"

#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/core/XMPPSession.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace vx::host {

// Builds a roster dialog that works in one of two modes: checking users, or selecting a single
// group. SetMode records the mode and adapts titles, toolbar and width, while showEvent applies it
// to the tree, so the mode has to be set before the dialog is shown. PickGroup runs the group mode
// from start to end and hands back the selected group.
TfrmSelectUsers::TfrmSelectUsers(QWidget* owner, std::unique_ptr<TVxBaseRosterTree> tree) : TVxForm(owner)
{
    setObjectName("frmSelectUsers");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The picker stays above the window that asked for it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setMinimumSize(300, 400);
    grbRosterTree = new QGroupBox(this);
    grbRosterTree->setObjectName("grbRosterTree");
    frmUserList = new TfrmUserList(grbRosterTree, std::move(tree));
    (new QVBoxLayout(grbRosterTree))->addWidget(frmUserList);
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grbRosterTree, 1);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Gives the form a complete mode even if the caller sets none, and raises the minimum width
    // from 300 to 380, which the resize below then matches.
    SetMode(smUsers);
    resize(380, 400);
}

void TfrmSelectUsers::SetMode(int mode)
{
    FMode = mode;
    if (mode == smGroup) {
        frmUserList->ToolBar1->hide();
        grbRosterTree->setTitle("Group List");
        setWindowTitle("Select Group");
        // The minimum must drop before the resize: with the 380 of the users mode still in force,
        // Qt would not let the window shrink to 300. The height is kept.
        setMinimumWidth(300);
        resize(300, height());
    } else {
        frmUserList->ToolBar1->show();
        grbRosterTree->setTitle("Friend list");
        setWindowTitle("Select users");
        // No resize is needed here, since Qt widens a narrower window to its new minimum.
        setMinimumWidth(380);
    }
}

void TfrmSelectUsers::showEvent(QShowEvent* event)
{
    // In group mode both contacts and check boxes are off, so the answer comes from the selected
    // node and not from checks.
    const bool users = FMode == smUsers;
    frmUserList->Tree->DblClickOpensChat = false;
    frmUserList->SetShowContacts(users);
    frmUserList->SetShowSelf(false);
    frmUserList->Tree->SetCheckSupport(users);
    TVxForm::showEvent(event);
}

bool PickGroup(QWidget* owner, WideString& group)
{
    // On the heap: its owner may be retired while it runs.
    THeapDialog<TfrmSelectUsers> picker(owner);
    picker->RefreshContacts(GetXMPPSession().Get());
    picker->SetHideBlockGroup(true);
    picker->SetHideNormalGroup(true);
    // Must come before Exec, as showEvent reads the mode.
    picker->SetMode(TfrmSelectUsers::smGroup);
    if (picker.Exec() != QDialog::Accepted)
        return false;
    // A node below a group (the multi-level layout) answers its group's path.
    const TVxRosterNode* node = picker->frmUserList->Tree->GetSelectedNodeData();
    // OK stays enabled without a selection, so this case ends like a cancel: false, with the
    // caller's group untouched.
    if (!node || !node->IsGroup())
        return false;
    group = picker->GetSelectedGroup();
    return true;
}

} // namespace vx::host
