// What plugs into the main window's places for the waiting frame, the
// message pool, the chat-window router, the main-frame service and the
// system notices. Main thread only.
#include "kelvo/main/MainWindowSeams.h"

#include "Components/VxComponent/VxPageControl.h"
#include "kelvo/chat/ChatRouter.h"
#include "kelvo/chat/OccupantPersons.h"
#include "kelvo/forms/MessagePop.h"
#include "kelvo/forms/PopMsg.h"
#include "kelvo/forms/Waiting.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/core/Folders.h"
#include "kelvo/faces/PublishFileCenter.h"
#include "kelvo/language/Language.h"
#include "kelvo/roster/RosterRules.h"
#include "kelvo/main/MainForm.h"
#include "kelvo/messagecentre/MsgCenterForm.h"
#include "kelvo/messages/MessagePool.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "kelvo/pluginui/VxUIService.h"
#include "kelvo/pluginui/VxVCLComFactory.h"

#include <QLabel>
#include <QToolBar>

namespace vx::host {

namespace {

class TWaitingFrame final : public TVxWaitingFrameSeam {
public:
    TWaitingFrame(TfrmMain& main, QWidget* parent) : frame_(new TfrmWaiting(parent))
    {
        frame_->OnCancel = [&main] { main.CancelLogin(); };
    }
    QWidget* Widget() override { return frame_; }
    void SetText(const WideString& text) override { frame_->SetText(QString::fromStdU16String(text)); }
    WideString Text() const override;

private:
    TfrmWaiting* frame_; // a child of the main window's faces
};

WideString TWaitingFrame::Text() const { return frame_->lblWaiting->text().toStdU16String(); }

// The program's one pool, known to the rest of the program as MessagePool().
class TMessagePool final : public TVxMessagePoolSeam {
public:
    TMessagePool()
    {
        TVxMessagePoolHost host = ProgramMessagePoolHost();
        host.FreePopupWindows = [] { FreePopupWindows(); };
        host.ShowMessagePopup = [](IVxXMPPMessage* message) { ShowMessagePopup(kPopBottomRight, message, 8000); };
        host.ShowDroppedNotice = [](std::int32_t count) {
            // Where the dropped messages are: the store's state once this
            // burst's writes are committed.
            history::TVxDataBaseMessageLogCenter* store = frmMain() ? frmMain()->MessageLogCenter() : nullptr;
            TDroppedKept kept = TDroppedKept::NotKept;
            if (store && store->IsOpen() && store->Enabled()) {
                store->WriteAgain();
                kept = store->UnstoredCount() > 0 ? TDroppedKept::WaitingForHistory : TDroppedKept::InHistory;
            }
            ShowDroppedMessagesNotice(count, kept);
        };
        pool_ = std::make_unique<TVxMessagePool>(std::move(host));
        SetMessagePool(pool_.get());
        SetShowMessageCentre([] { GetMsgCenterForm()->ShowFiltered(true, true); });
    }
    ~TMessagePool() override
    {
        SetShowMessageCentre(nullptr);
        SetMessagePool(nullptr);
    }

    void AddFilter(IVxMessageFilter* filter) override { pool_->AddFilter(filter); }
    void RemoveFilter(IVxMessageFilter* filter) override { pool_->RemoveFilter(filter); }
    void ProcessMessage(IVxXMPPMessage* message) override { pool_->ProcessMessage(message, false); }
    std::vector<ComPtr<IVxXMPPMessage>> Messages() const override
    {
        std::vector<ComPtr<IVxXMPPMessage>> messages;
        for (std::int32_t i = 0; i < pool_->GetCount(); ++i)
            messages.push_back(pool_->GetMessage(i));
        return messages;
    }
    void Clear() override { pool_->Clear(); }

private:
    std::unique_ptr<TVxMessagePool> pool_;
};

// The router `main\chat\concentrator` chose, known to the rest of the
// program as MsgConcentrator().
class TMsgConcentrator final : public TVxMsgConcentratorSeam {
public:
    explicit TMsgConcentrator(bool tabbed) : router_(CreateChatRouter(tabbed))
    {
        SetMsgConcentrator(router_.get());
        // Pictures sent privately to a room's occupant go to that occupant alone.
        SetFaceRoomLookup([router = router_.get()](const WideString& bare) { return router->IsRoomAddress(bare); });
        // A room's occupants each have a notice of their own; a contact's resources share one.
        SetNoticeRoomLookup([router = router_.get()](const WideString& bare) { return router->IsRoomAddress(bare); });
        // And two people under one nickname each theirs.
        SetNoticePersonLookup([](IVxXMPPMessage* message) { return OccupantPersonOf(message); });
    }
    ~TMsgConcentrator() override
    {
        SetNoticePersonLookup({});
        SetNoticeRoomLookup({});
        SetFaceRoomLookup({});
        if (vx::host::MsgConcentrator() == router_.get())
            SetMsgConcentrator(nullptr);
    }
    void CloseAll() override { OleCheck(router_->CloseAll()); }
    int GetCount() const override
    {
        std::int32_t count = 0;
        OleCheck(router_->GetCount(&count));
        return count;
    }
    bool AfterAnswers(std::function<void()> then) override { return router_->AfterAnswers(std::move(then)); }

private:
    std::unique_ptr<TVxChatRouter> router_;
};

class TMainFrame final : public TVxMainFrameSeam {
public:
    ComPtr<IVxMainUIHandler> UIHandler() const override
    {
        return ComPtr<IVxMainUIHandler>(registration_.Service()->UIHandler());
    }
    void SetUIHandler(IVxMainUIHandler* handler) override { OleCheck(registration_.Service()->SetUIHandler(handler)); }
    // The main window's four parts for plugins, each the factory's wrapper
    // with its ID and description.
    void RegisterUIObjects(TfrmMain& main) override
    {
        const struct {
            QObject* control;
            const char16_t* id;
            const char16_t* description;
        } parts[] = {
            {&main, kUIObjectMainForm, u"main form"},
            {main.MainPageControl(), kUIObjectMainPageControl, u"main page control"},
            {main.MainToolBar(), kUIObjectMainToolBar, u"main toolbar"},
            {main.RosterPageControl(), kUIObjectRosterPageControl, u"main roster page control"},
        };
        TVxUIService& ui = *registration_.Service()->UIService();
        for (const auto& part : parts) {
            const ComPtr<IVxVCLBaseObject> wrapper = VCLComObjectFactory().GetVCLComObject(part.control);
            OleCheck(wrapper->Set_ID(part.id));
            OleCheck(wrapper->Set_Description(part.description));
            OleCheck(ui.RegisterUIObject(wrapper.Get()));
        }
    }
    void RemoveUIObjects() override { OleCheck(registration_.Service()->UIService()->RemoveUIObject(kUIObjectMainForm)); }

private:
    TVxMainFrameRegistration registration_;
};

} // namespace

std::unique_ptr<TVxWaitingFrameSeam> CreateWaitingFrame(TfrmMain& main, QWidget* parent)
{
    return std::make_unique<TWaitingFrame>(main, parent);
}

std::unique_ptr<TVxMessagePoolSeam> CreateMessagePool(TfrmMain&) { return std::make_unique<TMessagePool>(); }

std::unique_ptr<TVxMsgConcentratorSeam> CreateMsgConcentrator(TfrmMain&, bool tabbed)
{
    return std::make_unique<TMsgConcentrator>(tabbed);
}

std::unique_ptr<TVxMainFrameSeam> CreateMainFrameService(TfrmMain&) { return std::make_unique<TMainFrame>(); }

// The main window's notices: `title` is the window's caption, the notice's
// own title stays empty.
void ShowSysPopup(int kind, const WideString& title, const WideString& text, int milliseconds)
{
    ShowSysPopup(static_cast<std::uint8_t>(kind), QString::fromStdU16String(title), QString(),
                 QString::fromStdU16String(text), milliseconds);
}

} // namespace vx::host
