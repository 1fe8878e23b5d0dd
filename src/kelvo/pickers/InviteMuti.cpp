// Main thread only.
#include "kelvo/pickers/InviteMuti.h"

#include "VxCommon/VxUtils.h"
#include "Components/VxComponent/VxHeapDialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vx::host {

// Builds a modal contact picker: a message box above a checkable roster tree, with OK and Cancel
// below. The tree reports box changes to NodeChecked, which puts the fixed contact's checks back
// and then decides whether OK may be pressed. That hook is installed in showEvent, so a caller
// fills the contacts, the checks and FixedJID first and shows the dialog afterwards.
// PickRecipients is the ready-made path for a recipient string: it parses the string into checks,
// runs the dialog without the message box and joins the checked JIDs again.
TfrmInviteMuti::TfrmInviteMuti(QWidget* owner, std::unique_ptr<TVxBaseRosterTree> tree) : TVxForm(owner)
{
    setObjectName("frmInviteMuti");
    setWindowTitle("Please select users");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(353, 439);
    resize(353, 439);

    grbMessage = new QGroupBox("Leave message ", this);
    grbMessage->setObjectName("grbMessage");
    memReason = new QPlainTextEdit(grbMessage);
    memReason->setObjectName("memReason");
    memReason->setFixedHeight(60);
    (new QVBoxLayout(grbMessage))->addWidget(memReason);

    grbRosterTree = new QGroupBox("Friend list", this);
    grbRosterTree->setObjectName("grbRosterTree");
    frmUserList = new TfrmUserList(grbRosterTree, std::move(tree));
    (new QVBoxLayout(grbRosterTree))->addWidget(frmUserList);

    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    // Disabled until NodeChecked finds a checked contact other than FixedJID; the first such test
    // runs in showEvent.
    btnOk->setEnabled(false);
    btnOk->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grbMessage);
    layout->addWidget(grbRosterTree, 1);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The message is at most MaxReasonLength characters.
    connect(memReason, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = memReason->toPlainText();
        if (text.size() <= MaxReasonLength)
            return;
        // Setting the text emits textChanged again, but the nested call finds the length within
        // the limit and returns. A pasted text of 130 UTF-16 units is cut to its first 100. The
        // replacement also puts the cursor at the start, hence the move to the end, so that typing
        // goes on there.
        memReason->setPlainText(text.left(MaxReasonLength));
        memReason->moveCursor(QTextCursor::End);
    });
}

void TfrmInviteMuti::showEvent(QShowEvent* event)
{
    TVxBaseRosterTree* tree = frmUserList->Tree;
    tree->OnRosterTreeChecked = [this](TVxBaseRosterTree*, TVxRosterNode*) { NodeChecked(); };
    tree->DblClickOpensChat = false;
    tree->SetHideBlockGroup(true);
    tree->SetHideNormalGroup(true);
    // Run once by hand, because checks and FixedJID set before the dialog was shown did not pass
    // through the handler installed above.
    NodeChecked();
    TVxForm::showEvent(event);
}

void TfrmInviteMuti::SetCheckedJIDs(const std::vector<WideString>& jids) { frmUserList->Tree->CheckJIDs(jids); }

void TfrmInviteMuti::SetShowOffline(bool value)
{
    if (value)
        return;
    frmUserList->menOnlyOnline->setChecked(true);
    frmUserList->Tree->SetShowOffline(false);
}

void TfrmInviteMuti::SetMessageVisible(bool value) { grbMessage->setVisible(value); }

WideString TfrmInviteMuti::Reason() const { return memReason->toPlainText().toStdU16String(); }

bool TfrmInviteMuti::IsFixed(const WideString& jid) const
{
    // A fixed JID with a resource is that resource; a bare one the contact
    // with all its resources (the tree names contacts with their resource).
    return !FixedJID.empty() && SameJID(jid, FixedJID, FixedJID.find(u'/') != WideString::npos);
}

bool TfrmInviteMuti::HasOthersChecked() const
{
    // One JID that is not the fixed one settles it. With FixedJID empty IsFixed is false for every
    // JID, so a single checked contact is enough.
    for (const WideString& jid : GetCheckedJIDs())
        if (!IsFixed(jid))
            return true;
    return false;
}

// After any box changed: every node of the fixed contact is checked again
// (also when a group above it was unchecked), then OK follows the others.
// Checking again fires this once more, which the guard ignores.
void TfrmInviteMuti::NodeChecked()
{
    if (FInNodeChecked)
        return;
    FInNodeChecked = true;
    TVxBaseRosterTree* tree = frmUserList->Tree;
    if (!FixedJID.empty())
        for (TVxRosterNode* node : tree->Store().AllNodes())
            if (node->IsContact() && node->Visible() && node->CheckState != Qt::Checked &&
                SameJID(node->BareJID(), FixedJID, false))
                tree->SetNodeChecked(*node, true);
    FInNodeChecked = false;
    // Reached only by the outer call, after the fixed contact's boxes are back in place; nested
    // calls have returned at the guard.
    btnOk->setEnabled(HasOthersChecked());
}

std::optional<WideString> PickRecipients(QWidget* owner, IVxXMPPSession* session, const WideString& recipients,
                                         std::unique_ptr<TVxBaseRosterTree> tree)
{
    // A lost connection may take the owner, and the picker with it, while
    // the picker is open.
    THeapDialog<TfrmInviteMuti> picker(owner, std::move(tree));
    picker->RefreshContacts(session);
    std::vector<WideString> checked;
    // "a@x; b@y;" gives "a@x" and "b@y": the empty piece after the last semicolon is skipped by
    // the split, and a piece of blanks alone is dropped once trimmed.
    for (const QString& piece : QString::fromStdU16String(recipients).split(u';', Qt::SkipEmptyParts))
        if (const QString jid = piece.trimmed(); !jid.isEmpty())
            checked.push_back(jid.toStdU16String());
    picker->SetCheckedJIDs(checked);
    picker->SetMessageVisible(false);
    if (picker.Exec() != QDialog::Accepted)
        return std::nullopt;
    WideString chosen;
    // Uses the same form that the parameter is parsed from, so the result can be passed in again
    // as recipients.
    for (const WideString& jid : picker->GetCheckedJIDs())
        chosen += jid + u";";
    return chosen;
}

} // namespace vx::host
