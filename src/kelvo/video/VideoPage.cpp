#include "kelvo/video/VideoPage.h"

#include "kelvo/chat/ChatTabSheets.h"
#include "kelvo/video/VideoFrame.h"

#include <QPointer>

namespace vx::video {

void InstallVideoPages()
{
    host::TVxSessionPageFrames frames = host::SessionPageFrames();
    frames.Video = [](QWidget* page, IVxJingleVideoSession* session) -> QWidget* {
        auto* panel = new host::TframeVideo(page);
        // The chat frame is looked up at each notice: the page may move
        // between page controls, and a page outside one has no conversation.
        panel->OnSystemText = [sheet = QPointer<QWidget>(page)](const WideString& html) {
            if (auto* tab = dynamic_cast<host::TVxChatTabSheet*>(sheet.data()))
                if (host::TVxChatPageHost* frame = tab->ChatFrame())
                    frame->AppendSysText(html);
        };
        panel->SetSession(session);
        return panel;
    };
    host::SetSessionPageFrames(std::move(frames));
}

} // namespace vx::video
