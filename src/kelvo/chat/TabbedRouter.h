// The router that shows every conversation as a tab of one window, "Message
// Concentrator ". A double click on a tab closes it; closing the window
// closes every conversation that agrees. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/chat/ChatFrameTabSheet.h"
#include "kelvo/chat/ChatRouter.h"

#include <QPointer>

#include <functional>
#include <vector>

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
    bool AfterAnswers(std::function<void()> then) override;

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
    // Takes the page out of the tabs and retires it with its frame.
    void RetireSheet(TVxChatFrameTabSheet* sheet);
    // A closed tab or a refusal from a frame whose answer closing the
    // window awaited: once none is awaited any more, what waited runs.
    void AwaitedAnswered();
    void AwaitedRefused(TVxChatFrame* frame);

    // The frames the last close of the window waits for, and what runs once
    // all of them have gone.
    std::vector<QPointer<TVxChatFrame>> FAwaited;
    std::function<void()> FAfterAnswers;
};

} // namespace vx::host
