// "register room": the nick and FAQ entry of a registration with a
// members-only room. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

class QPushButton;

namespace vx {
class TVxLabeledEdit;
class TVxLabeledMemo;
} // namespace vx

namespace vx::host {

class TfrmRegisterRoom : public TVxStandAloneForm {
public:
    explicit TfrmRegisterRoom(QWidget* owner = nullptr);

    vx::TVxLabeledEdit* edtRoomNick;
    vx::TVxLabeledMemo* memFaqentry;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// Writes the dialog's nick and FAQ entry into the room's registration and
// sends it (the registration form was fetched before).
void SubmitRoomRegistration(IVxXMPPRegisterRoom* registration, const TfrmRegisterRoom& form);

} // namespace vx::host
