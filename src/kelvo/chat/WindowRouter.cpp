// Main thread only.
#include "kelvo/chat/WindowRouter.h"

#include "kelvo/base/Retirement.h"
#include "kelvo/chat/ChatFrame.h"

#include <algorithm>

namespace vx::host {

namespace {

// Keeps one top-level window per conversation and finds, creates, shows and closes them. The list
// of windows holds guarded pointers in creation order, so an entry turns null when its window is
// destroyed elsewhere, and lookups go through a filtered copy. Opening first looks for an existing
// frame; only when there is none is a window made, listed, given a frame and set up, and a failure
// on the way takes it out again. Both paths end by bringing the window to the front.
void BringToFront(TfrmChatHost* host)
{
    host->show();
    host->raise();
    host->activateWindow();
}

// Closes the window as its close button does, while it exists.
std::function<void()> CloserOf(TfrmChatHost* host)
{
    // The frame keeps this callback, so it holds a guarded pointer: a close request that comes
    // after the window has gone does nothing.
    return [window = QPointer<TfrmChatHost>(host)] {
        if (window)
            window->close();
    };
}

} // namespace

TVxMsgConcentrator::~TVxMsgConcentrator()
{
    // At the end of the program, or of a test: freed at once.
    while (!FHosts.empty()) {
        TfrmChatHost* host = FHosts.back().data();
        FHosts.pop_back();
        if (host) {
            // The callback erases from the list this loop is emptying and captures the router
            // being destroyed, so it is cut before the delete.
            host->OnClosed = nullptr;
            delete host;
        }
    }
}

HRESULT TVxMsgConcentrator::CloseAll()
{
    return SafeCall([&] {
        // Retired, not freed: a nested loop (a dialog of the window, a
        // synchronous request) may be running under them.
        while (!FHosts.empty()) {
            TfrmChatHost* host = FHosts.back().data();
            FHosts.pop_back();
            if (host) {
                // A retired window outlives this call; without this it could still call back into
                // the router.
                host->OnClosed = nullptr;
                // The window is freed later, so its frame is detached now and stops taking part
                // while it waits.
                if (TVxChatFrame* frame = host->Frame())
                    frame->Detach();
                Retire(std::unique_ptr<QObject>(host));
            }
        }
    });
}

HRESULT TVxMsgConcentrator::GetCount(std::int32_t* result)
{
    *result = static_cast<std::int32_t>(Hosts().size());
    return S_OK;
}

// Entries whose window has been destroyed are skipped, so callers get pointers that are valid now,
// but not across a later close.
std::vector<TfrmChatHost*> TVxMsgConcentrator::Hosts() const
{
    std::vector<TfrmChatHost*> hosts;
    for (const auto& host : FHosts)
        if (host)
            hosts.push_back(host.data());
    return hosts;
}

std::vector<TVxChatFrame*> TVxMsgConcentrator::Frames() const
{
    std::vector<TVxChatFrame*> frames;
    for (TfrmChatHost* host : Hosts())
        if (TVxChatFrame* frame = host->Frame())
            frames.push_back(frame);
    return frames;
}

TfrmChatHost* TVxMsgConcentrator::HostOf(TVxChatFrame* frame) const
{
    for (TfrmChatHost* host : Hosts())
        if (host->Frame() == frame)
            return host;
    return nullptr;
}

TfrmChatHost* TVxMsgConcentrator::NewHost()
{
    auto* host = new TfrmChatHost();
    // Taken before the new window joins the list, so the last entry is the newest other one: if
    // that stands at (100, 80), the new one goes to (120, 100).
    const std::vector<TfrmChatHost*> before = Hosts();
    if (!before.empty())
        host->move(before.back()->x() + 20, before.back()->y() + 20);
    FHosts.emplace_back(host);
    // Closed by the user with the frame's consent: out of the list at once.
    host->OnClosed = [this](TfrmChatHost* closed) {
        // Entries already null are swept out in the same pass.
        std::erase_if(FHosts, [closed](const QPointer<TfrmChatHost>& h) { return !h || h.data() == closed; });
    };
    return host;
}

void TVxMsgConcentrator::FreeHost(TfrmChatHost* host)
{
    std::erase_if(FHosts, [host](const QPointer<TfrmChatHost>& h) { return !h || h.data() == host; });
    delete host;
}

// `host` is assigned only after `setup` has succeeded; without a maker, or when something throws,
// the caller's pointer keeps its old value.
template <class Frame>
Frame* TVxMsgConcentrator::NewFrame(const std::function<Frame*(QWidget*)>& make, TfrmChatHost*& host,
                                    const std::function<void(Frame*, TfrmChatHost*)>& setup)
{
    if (!make)
        return nullptr;
    TfrmChatHost* made = NewHost();
    try {
        Frame* frame = make(made);
        frame->OnCloseHost = CloserOf(made);
        setup(frame, made);
        host = made;
        return frame;
    } catch (...) {
        FreeHost(made);
        throw;
    }
}

TVxPeerChatFrame* TVxMsgConcentrator::OpenChatFrame(const WideString& jid)
{
    TVxChatFrame* found = FindFrame(jid);
    TfrmChatHost* host = found ? HostOf(found) : nullptr;
    TVxPeerChatFrame* frame = AsPeerFrame(found);
    // A conversation that already has a window is not started again, only shown.
    if (!host) {
        frame = NewFrame<TVxPeerChatFrame>(ChatFrameFactory().NewChat, host,
                                           [&](TVxPeerChatFrame* made, TfrmChatHost* window) {
                                               made->SetHost(window);
                                               made->SetJID(jid);
                                               made->Start();
                                           });
        if (!frame)
            return nullptr;
    }
    BringToFront(host);
    return frame;
}

TVxRoomChatFrame* TVxMsgConcentrator::OpenRoomFrame(IVxXMPPConferenceRoom* room)
{
    WideString jid;
    OleCheck(room->Get_JID(&jid));
    TVxChatFrame* found = FindFrame(jid);
    TfrmChatHost* host = found ? HostOf(found) : nullptr;
    TVxRoomChatFrame* frame = AsRoomFrame(found);
    // Tests the frame, not the window: a found frame that is no room frame gets a new room window,
    // and `host` is then replaced by it.
    if (!frame) {
        frame = NewFrame<TVxRoomChatFrame>(ChatFrameFactory().NewRoom, host,
                                           [&](TVxRoomChatFrame* made, TfrmChatHost* window) {
                                               made->SetRoom(room);
                                               made->SetJID(jid);
                                               made->SetHost(window);
                                           });
        if (!frame)
            return nullptr;
    }
    // A found window keeps its room object and enters it again.
    frame->EnterRoom();
    BringToFront(host);
    return frame;
}

} // namespace vx::host
