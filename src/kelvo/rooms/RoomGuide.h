// "Room guide": the user types the JID of a known room, or searches the rooms
// of a conference service (or opens the deployment's web page of rooms); the
// dialog answers the room's name and service with the own nick. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Form.h"

#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace vx {
class TVxLabeledComboBox;
class TVxLabeledEdit;
} // namespace vx

namespace vx::host {

class TfrmRoomGuide : public TVxEventForm {
public:
    explicit TfrmRoomGuide(QWidget* owner = nullptr);
    ~TfrmRoomGuide() override;

    WideString GetNick() const;
    WideString GetPassword() const { return {}; }
    WideString GetRoomName() const { return FRoomName; }
    WideString GetServer() const { return FServer; }
    // The web page of rooms (an http or https address), or empty.
    const WideString& SearchURL() const { return FSearchURL; }
    int State() const { return FState; }

    void BrowseRooms();
    void btnOKClick();
    void timCheckTimer();

    // Whether a room answers at the address (waits in the nested pump).
    std::function<bool(const WideString& roomJID)> RoomExists;

    QStackedWidget* pgRoom;
    QRadioButton* rdbRoom;
    vx::TVxLabeledEdit* edtRoomName;
    QRadioButton* rdbSearch;
    vx::TVxLabeledComboBox* cmbServiceList;
    QTreeWidget* lsvRooms;
    QLabel* lbServer;
    vx::TVxLabeledComboBox* cmbServers;
    QPushButton* btnRefresh;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QTimer timCheck;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChooseRoom(const WideString& jid);
    void ListRooms(IVxXMPPService* service, std::int32_t result);

    QLabel* FServerCaption = nullptr;
    WideString FSearchURL;
    WideString FRoomJID, FRoomName, FServer;
    int FState = 0;
    bool FChecking = false;
    bool FCheckAgain = false;
    std::int32_t FListHook = 0;
};

// An http or https address with a host; nothing else is handed to the desktop.
bool IsWebAddress(const WideString& text);

} // namespace vx::host
