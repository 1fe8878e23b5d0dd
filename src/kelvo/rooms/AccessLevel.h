// "Access level": the role and affiliation of one occupant, as far as the own
// affiliation allows changing them. Main thread only.
#pragma once

#include "kelvo/base/Form.h"

#include <cstdint>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace vx::host {

class TfrmRoomAccessLevel : public TVxForm {
public:
    explicit TfrmRoomAccessLevel(QWidget* owner = nullptr);

    // The target's affiliation and the own one.
    void SetAffiliation(std::int32_t target, std::int32_t own);
    void SetRole(std::int32_t role);
    // The picked affiliation; the given one while no button was picked (an
    // outcast stays banned).
    std::int32_t GetAffiliation() const;
    std::int32_t GetRole() const;

    QGroupBox* grpRole;
    QButtonGroup* grpRoleItems;
    QGroupBox* grpAffiliation;
    QButtonGroup* grpAffiliationItems;
    QRadioButton* rbtnNone;
    QRadioButton* rbtnMember;
    QRadioButton* rbtnAdministrator;
    QRadioButton* rbtnOwner;
    QPushButton* btnOK;
    QPushButton* btnClose;

private:
    std::int32_t FTarget = 0;
};

} // namespace vx::host
