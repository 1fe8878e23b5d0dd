/*
 * Fills the two file slots of the shared session page frames: one callback builds a transfer list
 * inside a page, the other passes a session to that list, doing nothing when the widget is of
 * another type.
 */
#include "kelvo/filepage/FilePage.h"

#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/transfer/FileSession.h"

#include <QPointer>

namespace vx::transfer {

void InstallFilePage()
{
    host::TVxSessionPageFrames frames = host::SessionPageFrames();
    frames.FileList = [](QWidget* page) -> QWidget* {
        auto* list = new TfrmFileTransfer(page);
        // The guarded pointer turns null once the page is gone, so a late call does nothing.
        list->ShowTab = [sheet = QPointer<QWidget>(page)](bool visible) {
            if (auto* tab = dynamic_cast<TVxTabSheet*>(sheet.data()))
                tab->SetTabVisible(visible);
        };
        return list;
    };
    frames.AddFileSession = [](QWidget* list, IVxJingleFileSession* session) {
        if (auto* transfers = dynamic_cast<TfrmFileTransfer*>(list))
            transfers->AddSession(session);
    };
    host::SetSessionPageFrames(std::move(frames));
}

} // namespace vx::transfer
