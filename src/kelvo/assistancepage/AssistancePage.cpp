/*
 * Plugs the desktop frame into the chat windows' session pages by replacing two callbacks in the
 * shared table of page frames.
 */
#include "kelvo/assistancepage/AssistancePage.h"

#include "kelvo/assistance/VNCServerFrame.h"
#include "kelvo/chatpages/ChatTabSheets.h"

namespace vx::assistance {

void InstallAssistancePage(std::function<bool()> hotKeyArmed)
{
    // Works on a copy of the current table, so entries not assigned below survive when it is set
    // back.
    host::TVxSessionPageFrames frames = host::SessionPageFrames();
    frames.Desktop = [hotKeyArmed](QWidget* page, IVxJingleVNCSession* session) -> QWidget* {
        auto* frame = new host::TfrmVNCServer(page);
        if (hotKeyArmed)
            frame->HotKeyArmed = hotKeyArmed;
        frame->SetSession(session);
        return frame;
    };
    frames.DesktopAsking = [](QWidget* frame) {
        auto* desktop = dynamic_cast<host::TfrmVNCServer*>(frame);
        return desktop && desktop->Asking();
    };
    host::SetSessionPageFrames(std::move(frames));
}

} // namespace vx::assistance
