// "Please select users": picks several contacts, one of which may be fixed
// (invited in any case), with an optional message. Used to invite contacts
// into a room and to choose recipients. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/pickers/UserList.h"

#include <optional>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace vx::host {

class TfrmInviteMuti : public TVxForm {
public:
    static constexpr int MaxReasonLength = 100;

    explicit TfrmInviteMuti(QWidget* owner = nullptr, std::unique_ptr<TVxBaseRosterTree> tree = {});

    void RefreshContacts(IVxXMPPSession* session) { frmUserList->RefreshContacts(session); }
    IVxXMPPSession* GetSession() const { return frmUserList->GetSession(); }
    void SetCheckedJIDs(const std::vector<WideString>& jids);
    std::vector<WideString> GetCheckedJIDs() const { return frmUserList->GetCheckedJIDs(); }
    // False switches to "Only online"; true leaves the view as it is.
    void SetShowOffline(bool value);
    void SetMessageVisible(bool value);
    // The leave-message text.
    WideString Reason() const;
    // Some contact other than the fixed one is checked.
    bool HasOthersChecked() const;

    // The contact who is invited in any case: it stays checked.
    WideString FixedJID;

    QGroupBox* grbMessage;
    QPlainTextEdit* memReason;
    QGroupBox* grbRosterTree;
    TfrmUserList* frmUserList;
    QPushButton* btnOk;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool IsFixed(const WideString& jid) const;
    void NodeChecked();
    bool FInNodeChecked = false;
};

// The composer's recipient picker: the session's contacts with the given
// recipients (JIDs each followed by ";") checked and no message; on OK the
// checked JIDs, each followed by ";". Nothing when cancelled or when the owner
// went while the picker was open.
std::optional<WideString> PickRecipients(QWidget* owner, IVxXMPPSession* session, const WideString& recipients,
                                         std::unique_ptr<TVxBaseRosterTree> tree = {});

} // namespace vx::host
