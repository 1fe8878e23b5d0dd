// "Room config": an owner or administrator edits an open room's description,
// subject, password, maximum of occupants, registration policy and the
// affiliations of its users; OK writes what changed to the room. Main
// thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"
#include "kelvo/base/VirtualTree.h"
#include "kelvo/rooms/RoomRules.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace vx {
class TVxLabeledComboBox;
class TVxLabeledEdit;
class TVxLabeledMemo;
} // namespace vx

namespace vx::host {

// The users list of the settings: one node per user, removed ones hidden;
// admins and owners first, outcasts last.
class TVxRoomUserList : public TVxVirtualTree {
public:
    static constexpr int ColMark = 0;
    static constexpr int ColJID = 1;
    static constexpr int ColNick = 2;

    explicit TVxRoomUserList(QWidget* owner = nullptr);
    ~TVxRoomUserList() override;

    void Clear();
    TVxRoomUser& Add(TVxRoomUser user);
    // The users in the order they were added, removed ones included.
    const std::vector<std::unique_ptr<TVxRoomUser>>& Users() const;
    // The user with that JID (resources compared), or none.
    TVxRoomUser* Find(const WideString& jid) const;
    TVxRoomUser* Selected() const;
    void Select(const TVxRoomUser* user);
    // Shows the user's new state: hidden when removed, and the order again.
    void Refresh();
    // The view's row of the user, or -1 while hidden.
    int RowOf(const TVxRoomUser* user) const;

protected:
    int DoCompare(const QModelIndex& node1, const QModelIndex& node2, int column) const override;

private:
    class TModel;
    TModel* FModel;
};

class TfrmRoomConfig : public TVxStandAloneForm {
public:
    enum { PageInfo = 0, PageUsers = 1, PageAdvanced = 2 };

    explicit TfrmRoomConfig(QWidget* owner = nullptr);
    ~TfrmRoomConfig() override;

    // Without the options (the owner's configuration form, which servers
    // give to owners alone) the dialog changes only the subject and the
    // users: the description shows nothing and the advanced page is off.
    void SetRoom(IVxXMPPConferenceRoom* room, bool withOptions = true);
    bool WithOptions() const { return FWithOptions; }
    IVxXMPPConferenceRoom* Room() const { return FRoom.Get(); }
    void SetRoomName(const WideString& text);
    void SetRoomDescription(const WideString& text);
    void SetRoomSubject(const WideString& text);
    // The room's maximum of occupants as the server gave it (0: none), shown
    // whole; OK sends it back only when the user changed it.
    void ShowServerMaxUsers(std::int32_t maxUsers);
    // The users from the room's occupants (outcasts only for admins and owners).
    void LoadRoomUsers(IVxXMPPRoomRoster* roster);
    void SetActivePage(int page);
    // Everything from the room, as the room window fills the dialog: the name
    // with the room's JID, description, subject, maximum, password and the
    // registration policy from its configuration, the users from its roster.
    void FillFromRoom();

    // Checks the fields and writes what changed; false (nothing written)
    // when a field is missing.
    bool ApplySettings();
    void ApplyAffiliation(std::int32_t affiliation);

    void popUsersPopup();
    void meuAddClick();
    // Member, Admin, Owner and Outcast: the selected user gets that affiliation.
    void meuAffiliationClick(std::int32_t affiliation);
    void meuRemoveClick();
    // The picked JIDs added as members to invite (the picker's answer).
    void AddPickedUsers(const std::vector<WideString>& jids);

    // Runs the contact picker; the picked JIDs, or nothing on cancel.
    std::function<std::optional<std::vector<WideString>>()> PickUsers;

    QTabWidget* pgRoomConfig;
    vx::TVxLabeledEdit* edtRoomName;
    vx::TVxLabeledMemo* mmRoomDesc;
    vx::TVxLabeledMemo* mmRoomSubject;
    TVxRoomUserList* lstUsers;
    QMenu* popUsers;
    QAction* meuAdd;
    QAction* meuRemove;
    QMenu* meuChangeAffiliation;
    QAction* meuMember;
    QAction* meuAdmin;
    QAction* meuOwner;
    QAction* meuOutcast;
    QRadioButton* rbtnCanRegister;
    QRadioButton* rbtnAuthentication;
    QRadioButton* rbtnNotRegister;
    QCheckBox* chbPassword;
    QLineEdit* edtPassword;
    vx::TVxLabeledComboBox* cmbMaxUsers;
    QPushButton* btnOk;
    QPushButton* btnCancel;

private:
    // The description, password, maximum and registration policy, through the owner's form.
    void ApplyOptions();
    std::int32_t OwnAffiliation() const;
    std::int32_t OwnRole() const;

    ComPtr<IVxXMPPConferenceRoom> FRoom;
    bool FWithOptions = true;
    // The maximum of occupants as the server gave it (empty for none), and
    // whether the box is being set to it (no clamp then).
    std::optional<QString> FServerMaxUsers;
    bool FShowingServerMaxUsers = false;
    // The subject and description as the room gave them, and as their boxes
    // showed them (marked and bounded): OK sends a text back only when the
    // user changed what was shown, and then what the user wrote.
    struct TShownText {
        WideString Original;
        QString Shown;
    };
    std::optional<TShownText> FSubject;
    std::optional<TShownText> FDescription;
};

// The room's settings dialog on that page, filled from the room, shown
// modally and freed (the room window's "Change subject", "User manage" and,
// with `options`, "Room options"). The owner's configuration form is asked
// for when the options are wanted or the user owns the room; without it an
// admin still changes the subject and the users. Asked for the options and
// not given them, the user is told why and no dialog opens.
void ShowRoomConfig(IVxXMPPConferenceRoom* room, int page, QWidget* owner, bool options = false);

} // namespace vx::host
