// The router that shows every conversation as a tab of one window, "Message
// Concentrator ". A double click on a tab closes it; closing the window
// closes every conversation that agrees. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/chat/ChatFrameTabSheet.h"
#include "kelvo/chat/ChatRouter.h"

class QLabel;
class QTabWidget;

namespace vx::host {

class TfrmMsgConcentrator : public TVxStandAloneForm, public TVxChatRouter {
public:
    // Restores the window's stored bounds.
    TfrmMsgConcentrator();
    // Stores the bounds of a window in its normal state.
    ~TfrmMsgConcentrator() override;

    // Closes the window: every conversation goes that agrees (all of them
    // while disconnected); the window stays open while some remain.
    HRESULT CloseAll() override;
    HRESULT GetCount(std::int32_t* result) override;

    TVxChatFrameTabSheet* Sheet(int index) const;
    // A double click on the tab at `index`: a room's tab closes, a
    // conversation's when its frame agrees; the window closes with the last.
    void CloseTab(int index);

    QLabel* Image1;
    QTabWidget* pgcMain;

protected:
    std::vector<TVxChatFrame*> Frames() const override;
    TVxPeerChatFrame* OpenChatFrame(const WideString& jid) override;
    TVxRoomChatFrame* OpenRoomFrame(IVxXMPPConferenceRoom* room) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    TVxChatFrameTabSheet* SheetOf(TVxChatFrame* frame) const;
    // A new page with a frame `make` made on it and `setUp` prepared; the
    // page goes again when either fails.
    template <class Frame, class Make, class SetUp>
    Frame* NewFrameSheet(const Make& make, SetUp&& setUp);
    void BringToFront(TVxChatFrameTabSheet* sheet);
};

} // namespace vx::host
