// "Add Room": the user names a new room, gives its description, password and
// maximum of occupants and picks a conference service; "Create" is offered
// only once no room answers at that address. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <QTimer>

#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vx {
class TVxLabeledComboBox;
class TVxLabeledEdit;
} // namespace vx

namespace vx::host {

class TfrmCreateRoom : public TVxEventForm {
public:
    explicit TfrmCreateRoom(QWidget* owner = nullptr);
    ~TfrmCreateRoom() override;

    // The conference services of the own server, the first one chosen.
    void LoadServers();

    // The results. A name typed as a whole room address ("name@service")
    // answers its name part here and its service as the server.
    WideString GetRoomName() const;
    WideString GetDescription() const;
    WideString GetPassword() const;
    std::int32_t GetMaxUsers() const;
    WideString GetServer() const;
    // The address the name check asks about: the name when it holds "@",
    // else name@service; empty without a name.
    WideString CheckedRoomJID() const;

    void btnSetServerClick();
    void btnCreateClick();
    void timCheckTimer();

    // Whether a room answers at the address. The check waits for the answer in
    // the loop's nested pump; a failed request counts as no room.
    std::function<bool(const WideString& roomJID)> RoomExists;

    vx::TVxLabeledEdit* edtRoomName;
    vx::TVxLabeledEdit* edtRoomDesc;
    vx::TVxLabeledEdit* edtPassword;
    vx::TVxLabeledComboBox* cmbMaxUsers;
    QLabel* lbServerCaption;
    QLabel* lbServer;
    QPushButton* btnSetServer;
    vx::TVxLabeledComboBox* cmbServers;
    QLabel* lbServerFlag;
    QPushButton* btnCreate;
    QPushButton* btnCancel;
    QTimer timCheck;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NameChanged();
    void ShowError(const WideString& text, QWidget* focus);

    // A check is waiting for its answer; another was asked for meanwhile.
    bool FChecking = false;
    bool FCheckAgain = false;
    // "Create" was clicked before the check answered: it goes on once the
    // answer says the name is free.
    bool FCreateWanted = false;
};

// Whether a room answers at the address (a service-discovery request that
// waits in the nested pump); false on any failure.
bool RoomAnswersAt(const WideString& roomJID);

} // namespace vx::host
