// Main thread only.
#include "kelvo/rooms/RoomDialogs.h"

#include "kelvo/rooms/CreateRoom.h"

#include <QPointer>

namespace vx::host {

std::optional<TVxNewRoom> AskNewRoom(QWidget* owner)
{
    TfrmCreateRoom form(owner);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return TVxNewRoom{form.GetRoomName(), form.GetServer(), form.GetDescription(), form.GetPassword(),
                      form.GetMaxUsers()};
}

void InstallRoomDialogs(TVxConferenceTree& tree)
{
    tree.AskNewRoom = [owner = QPointer<QWidget>(tree.window())] { return AskNewRoom(owner); };
}

} // namespace vx::host
