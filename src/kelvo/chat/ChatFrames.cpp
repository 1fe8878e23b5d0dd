// Main thread only.
#include "kelvo/chat/ChatFrames.h"

#include "kelvo/chat/RoomChatForm.h"
#include "kelvo/media/AVSetting.h"

namespace vx::host {

// Connects the conversation forms to the shared factory: installing stores the form host, then
// functions that create both kinds of frame.
void InstallChatFrames(TVxChatFormHost host)
{
    if (!host.ShowAVSettings)
        host.ShowAVSettings = [](QWidget*) { ShowAVSettingForm(); };
    SetChatFormHost(std::move(host));
    TVxChatFrameFactory factory;
    factory.NewChat = [](QWidget* owner) -> TVxPeerChatFrame* { return new TfrmChat(owner); };
    factory.NewRoom = [](QWidget* owner) -> TVxRoomChatFrame* { return new TfrmRoomChat(owner); };
    SetChatFrameFactory(std::move(factory));
}

void UninstallChatFrames()
{
    // Reverse order of installing, so the form host is still set for as long as the factory can
    // make frames.
    SetChatFrameFactory({});
    SetChatFormHost({});
}

} // namespace vx::host
