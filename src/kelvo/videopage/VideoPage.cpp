#include "kelvo/videopage/VideoPage.h"

#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/transfer/TransferNotice.h"
#include "kelvo/video/VideoFrame.h"

#include <QPointer>

#include <filesystem>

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
                    frame->AppendSysHtml(html);
        };
        // The program's own signed links, which the chat views keep and follow.
        panel->SnapshotLinks = [](const std::string& file) {
            const std::string folder = std::filesystem::path(file).parent_path().string() + "/";
            return std::make_pair(transfer::NoticeLinkUrl(transfer::TNoticeLinkAction::Open, file),
                                  transfer::NoticeLinkUrl(transfer::TNoticeLinkAction::Open, folder));
        };
        panel->SetSession(session);
        return panel;
    };
    host::SetSessionPageFrames(std::move(frames));
}

} // namespace vx::video
