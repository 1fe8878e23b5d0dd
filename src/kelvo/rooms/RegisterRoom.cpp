// Main thread only.
#include "kelvo/rooms/RegisterRoom.h"

#include "Components/VxComponent/VxLabeledControls.h"

#include <QPushButton>

namespace vx::host {

// Builds a small fixed-size dialog for a nick and a FAQ entry, and writes both into a registration
// object. OK and Cancel merely end the dialog as accepted or rejected and send nothing themselves;
// sending takes a separate call of SubmitRoomRegistration with the filled form.
TfrmRegisterRoom::TfrmRegisterRoom(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName(QStringLiteral("frmRegisterRoom"));
    setWindowTitle(QStringLiteral("register room"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(300, 230);
    edtRoomNick = new TVxLabeledEdit(this);
    edtRoomNick->setObjectName(QStringLiteral("edtRoomNick"));
    edtRoomNick->EditLabel()->SetCaption(QStringLiteral("Room Nick"));
    edtRoomNick->setGeometry(16, 28, 268, 23);
    memFaqentry = new TVxLabeledMemo(this);
    memFaqentry->setObjectName(QStringLiteral("memFaqentry"));
    memFaqentry->EditLabel()->SetCaption(QStringLiteral("Faqentry"));
    memFaqentry->setGeometry(16, 78, 268, 100);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(112, 192, 84, 27);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(200, 192, 84, 27);
    // A push button in a dialog is auto-default unless told otherwise, and Enter would then press
    // Cancel whenever it has the focus.
    btnCancel->setAutoDefault(false);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SubmitRoomRegistration(IVxXMPPRegisterRoom* registration, const TfrmRegisterRoom& form)
{
    // Both values must be stored before Update sends them; a failed setter throws, so no
    // half-filled registration goes out.
    OleCheck(registration->Set_RoomNick(form.edtRoomNick->text().toStdU16String()));
    OleCheck(registration->Set_Faqentry(form.memFaqentry->toPlainText().toStdU16String()));
    OleCheck(registration->Update());
}

} // namespace vx::host
