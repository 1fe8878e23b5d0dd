// Main thread only.
#include "kelvo/chatframes/ChatFrames.h"

#include "kelvo/chat/FormSend.h"
#include "kelvo/chatform/ChatForm.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/media/AVSetting.h"
#include "kelvo/pickers/InviteMuti.h"
#include "kelvo/roomchat/RoomChatForm.h"

namespace vx::host {

// Plugs the concrete chat frames into the routers, the frames' host and the composer by handing
// callbacks to their registries. The composer's services are fetched, changed in two members and
// stored again, so the rest stay as they were.
void InstallChatFrames(TVxChatFormHost host)
{
    // Filled in before the host is moved away below; the default ignores the widget it gets.
    if (!host.ShowAVSettings)
        host.ShowAVSettings = [](QWidget*) { ShowAVSettingForm(); };
    SetChatFormHost(std::move(host));
    TVxChatFrameFactory factory;
    factory.NewChat = [](QWidget* owner) -> TVxPeerChatFrame* { return new TfrmChat(owner); };
    factory.NewRoom = [](QWidget* owner) -> TVxRoomChatFrame* { return new TfrmRoomChat(owner); };
    SetChatFrameFactory(std::move(factory));
    // Dropped files that are no pictures go through the portal.
    TVxComposerServices services = ComposerServices();
    services.SendFile = [](TVxPeerChatFrame& frame, const WideString& path) {
        auto* chat = dynamic_cast<TfrmChat*>(&frame);
        // A frame of another class gives false without an upload.
        return chat && chat->UploadFileToPortal(WideToUtf8(path));
    };
    // "...": the recipients from the session's contacts.
    services.PickContacts = [](QWidget* owner, const WideString& recipients) {
        return PickRecipients(owner, GetXMPPSession().Get(), recipients);
    };
    SetComposerServices(std::move(services));
}

void UninstallChatFrames()
{
    SetChatFrameFactory({});
    SetChatFormHost({});
}

} // namespace vx::host
