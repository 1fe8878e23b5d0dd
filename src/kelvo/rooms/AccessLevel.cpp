// Main thread only.
#include "kelvo/rooms/AccessLevel.h"

#include "kelvo/rooms/RoomRules.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vx::host {

// Builds a dialog that shows an occupant's role and affiliation as two groups of radio buttons and
// reads the picks back as numbers. SetAffiliation and SetRole put the values in, GetAffiliation
// and GetRole take them out, and OK or Cancel only ends the dialog: nothing here sends a change.
// The button ids carry the values, roles shifted by one and affiliations translated by
// AffiliationButtonOf and AffiliationOfButton.
TfrmRoomAccessLevel::TfrmRoomAccessLevel(QWidget* owner) : TVxForm(owner)
{
    setObjectName(QStringLiteral("frmRoomAccessLevel"));
    setWindowTitle(QStringLiteral("Access level"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    grpRole = new QGroupBox(QStringLiteral("Role"), this);
    grpRole->setObjectName(QStringLiteral("grpRole"));
    grpRoleItems = new QButtonGroup(this);
    auto* roleLayout = new QVBoxLayout(grpRole);
    const char* roles[] = {"Visitor - Can read messages", "Participant - Can also send messages",
                           "Moderator - Can also kick participants and vistors"};
    for (int i = 0; i < 3; ++i) {
        auto* item = new QRadioButton(QString::fromUtf8(roles[i]), grpRole);
        // The id is the role number less one: Visitor has id 0 here and is role 1 for SetRole and
        // GetRole, so the order of the texts matters.
        grpRoleItems->addButton(item, i);
        roleLayout->addWidget(item);
    }

    grpAffiliation = new QGroupBox(QStringLiteral("Affiliation"), this);
    grpAffiliation->setObjectName(QStringLiteral("grpAffiliation"));
    grpAffiliationItems = new QButtonGroup(this);
    auto* affiliationLayout = new QVBoxLayout(grpAffiliation);
    // The tag becomes the button's id, which GetAffiliation hands to AffiliationOfButton;
    // renumbering the tags would change what a pick means.
    const auto button = [&](const char* name, const char* text, int tag) {
        auto* item = new QRadioButton(QString::fromUtf8(text), grpAffiliation);
        item->setObjectName(QString::fromUtf8(name));
        grpAffiliationItems->addButton(item, tag);
        affiliationLayout->addWidget(item);
        return item;
    };
    rbtnNone = button("rbtnNone", "None - Can enter the conference room", 0);
    rbtnMember = button("rbtnMember", "Member - Can enter the conference room", 1);
    rbtnAdministrator = button("rbtnAdministrator", "Administrator - Can also add moderators and ban occupants", 2);
    rbtnOwner = button("rbtnOwner", "Owner - Can also add addministrator", 3);

    btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnClose = new QPushButton(QStringLiteral("&Cancel"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    // Without auto-default, focusing Cancel does not make it the default button, so Enter still
    // means OK.
    btnClose->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grpRole);
    layout->addWidget(grpAffiliation);
    layout->addLayout(buttons);
}

void TfrmRoomAccessLevel::SetAffiliation(std::int32_t target, std::int32_t own)
{
    // Kept for GetAffiliation, which returns it while no button is checked.
    FTarget = target;
    const int checked = AffiliationButtonOf(target);
    // No button for an outcast: the exclusive group is cleared for a moment.
    grpAffiliationItems->setExclusive(false);
    // An exclusive group refuses to uncheck its checked button, so without the switch an earlier
    // pick would survive a value that has no button.
    for (QAbstractButton* item : grpAffiliationItems->buttons()) {
        item->setChecked(grpAffiliationItems->id(item) == checked);
        item->setEnabled(AffiliationButtonsEnabled(target, own));
    }
    grpAffiliationItems->setExclusive(true);
    // Disabling the group only stops input: its checked button stays, and GetRole still reports
    // it.
    grpRole->setEnabled(RoleGroupEnabled(own));
}

void TfrmRoomAccessLevel::SetRole(std::int32_t role)
{
    // Roles 1 to 3 find ids 0 to 2; another value finds no button and leaves the selection as it
    // was.
    if (QAbstractButton* item = grpRoleItems->button(role - 1))
        item->setChecked(true);
}

std::int32_t TfrmRoomAccessLevel::GetAffiliation() const
{
    const int tag = grpAffiliationItems->checkedId();
    return tag < 0 ? FTarget : AffiliationOfButton(tag);
}

// With nothing checked the id is -1 and the result 0; Moderator, id 2, gives 3.
std::int32_t TfrmRoomAccessLevel::GetRole() const { return grpRoleItems->checkedId() + 1; }

} // namespace vx::host
