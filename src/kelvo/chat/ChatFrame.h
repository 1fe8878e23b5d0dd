// The base of every conversation frame, the interface of the window or tab
// that hosts it, and what the routers ask of the two kinds of frame (one-to-one
// and room). Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"

#include <functional>
#include <vector>

class QTextEdit;

namespace vx::host {

class TVxPngImageList;

// Plain interface (no dispatch part); members in slot order. Hosts count
// references through their component: their owners free them.
struct IVxChatFrameHost : IUnknown {
    static constexpr GUID iid = "{21A11182-3E4E-4088-A515-B82C43F0E13E}"_guid;
    // The window is the active one, or the tab is the shown page.
    virtual HRESULT IsActive(WordBool* result) = 0;
    virtual HRESULT GetCaption(WideString* result) = 0;
    // Takes the frame's control into the host's client area.
    virtual HRESULT SetFrame(QWidget* frame) = 0;
    // Picture `index` of the list as the window's icon or the tab's image.
    virtual HRESULT SetIcon(TVxPngImageList* images, std::int32_t index) = 0;
    virtual HRESULT ShowFrame(WordBool show) = 0;
    virtual HRESULT SetCaption(const WideString& caption) = 0;
};

// A host that lives as a Qt component: no counting, its owner frees it.
template <class Interface>
class TVxComponentInterface : public Interface {
public:
    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == Interface::iid) {
            *ppv = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

protected:
    // Runs a member's body: exceptions become result codes.
    template <class Body>
    static HRESULT SafeCall(Body&& body) noexcept
    {
        return SafeCallGuard(std::forward<Body>(body));
    }
};

class TVxChatFrame : public TVxEventFrame {
public:
    explicit TVxChatFrame(QWidget* owner = nullptr) : TVxEventFrame(owner) {}

    // Stores the host and hands it this frame (the host becomes its parent).
    void SetHost(IVxChatFrameHost* host);
    IVxChatFrameHost* Host() const { return FHost; }

    // The peer's JID (bare or full) of a one-to-one frame, the room's bare
    // JID of a room frame.
    const WideString& JID() const { return FJID; }
    void SetJID(const WideString& jid) { FJID = jid; }

    // Set by the router that made the frame: closes the frame's window or
    // tab, which asks the frame again. A frame whose CanClose answer came
    // later (after a question to the page or the user) calls CloseHost.
    std::function<void()> OnCloseHost;
    void CloseHost()
    {
        if (OnCloseHost)
            OnCloseHost();
    }
    // Set by the router: a frame whose later answer is no says so.
    std::function<void()> OnCloseRefused;
    void CloseRefused()
    {
        if (OnCloseRefused)
            OnCloseRefused();
    }
    // True while a CanClose answer is still to come (CanClose said false
    // only because it asked): the frame then calls CloseHost or CloseRefused.
    virtual bool CloseAnswerPending() const { return false; }

    virtual bool IsRoomFrame() const = 0;
    // The frame is retired with its window (the connection ended): its
    // hooks, filters and callbacks come off now, and it is freed later, once
    // no nested loop runs. May come more than once; the destructor does it too.
    virtual void Detach() {}
    // The host became active or its tab was shown; may come more than once.
    virtual void Activated() = 0;
    // The host lost the activation or its tab was hidden.
    virtual void Deactivated() = 0;

    // Appends HTML to the composer's editor once it is ready; what comes
    // before waits, in order.
    void AppendComposerHtml(const WideString& html);

protected:
    // The frame's composer editor is ready: what waited is appended.
    void SetComposerEditor(QTextEdit* editor);

private:
    QTextEdit* FComposer = nullptr;
    std::vector<WideString> FPendingHtml;

    // Hosts are components that count nothing and outlive their frame (the
    // frame is their child), so the frame keeps a plain pointer.
    IVxChatFrameHost* FHost = nullptr;
    WideString FJID;
};

// What a router asks of a one-to-one frame.
class TVxPeerChatFrame : public TVxChatFrame {
public:
    using TVxChatFrame::TVxChatFrame;
    bool IsRoomFrame() const final { return false; }

    // Runs once the JID and the host are set.
    virtual void Start() = 0;
    // Shows a message of the conversation without counting it as unread.
    virtual void AppendMessage(IVxXMPPMessage* message) = 0;
    virtual void ShowFileOffer(IVxXMPPFileTransferRecv* offer) = 0;
    // The frame's "Send file" button.
    virtual void SendFile() = 0;
    virtual void AddSessionTab(IUnknown* session) = 0;
    // The address a reply goes to: the JID, or the resource that wrote last.
    virtual WideString Addressee() const { return JID(); }
    // Whether what the user sends now reaches the person of this
    // conversation: a room's occupant who left is not reached at the
    // nickname, nor is another person who took it since.
    virtual bool PeerReached() const { return true; }
    // The user's send was refused because the peer is not reached: the frame
    // says why.
    virtual void SendRefused() {}
    // Asked before a typed line goes to a peer that is reached: false holds
    // it in the composer. It may ask the user (a nested loop).
    virtual bool ConfirmSend() { return true; }
    // Every act of the user that reaches the peer (a line, a file, a call,
    // an invitation) passes here: false when the peer is not reached (the
    // frame says why) or the user said no. It may ask (a nested loop).
    virtual bool MayReachPeer()
    {
        if (!PeerReached()) {
            SendRefused();
            return false;
        }
        return ConfirmSend();
    }
    // The peer is reached and nothing waits for the user's yes: what goes
    // without an act of the user (a chat state) goes only then.
    virtual bool PeerConfirmed() const { return PeerReached(); }
    // Another person holds the address now (a room's occupant who left and
    // whose nickname someone with another real address took): the address
    // is no longer this frame's conversation.
    virtual bool AddressTakenByAnother() const { return false; }
    // The person a room occupant's conversation is with: the real address
    // (bare) where the room shows it; empty for any other conversation.
    virtual WideString OccupantPerson() const { return {}; }
};

// What a router asks of a room frame.
class TVxRoomChatFrame : public TVxChatFrame {
public:
    using TVxChatFrame::TVxChatFrame;
    bool IsRoomFrame() const final { return true; }

    IVxXMPPConferenceRoom* Room() const { return FRoom.Get(); }
    void SetRoom(IVxXMPPConferenceRoom* room) { FRoom = room; }
    // Joins a room that is not connected, refreshes one that is.
    virtual void EnterRoom() = 0;
    // The settings of a room made through the create-room dialog, for the
    // room this frame's join creates; false when the frame does not take
    // them (the caller then applies them itself).
    virtual bool SetPendingRoomConfig(const WideString& /*name*/, std::int32_t /*maxUsers*/,
                                      const WideString& /*password*/, bool /*passwordProtected*/,
                                      const WideString& /*description*/)
    {
        return false;
    }

private:
    ComPtr<IVxXMPPConferenceRoom> FRoom;
};

// The frame as the kind asked for; none for a frame of the other kind.
inline TVxPeerChatFrame* AsPeerFrame(TVxChatFrame* frame)
{
    return frame && !frame->IsRoomFrame() ? static_cast<TVxPeerChatFrame*>(frame) : nullptr;
}
inline TVxRoomChatFrame* AsRoomFrame(TVxChatFrame* frame)
{
    return frame && frame->IsRoomFrame() ? static_cast<TVxRoomChatFrame*>(frame) : nullptr;
}

// A host's SetFrame: the frame becomes the host's child filling the host's
// layout below what is already there.
void PlaceFrame(QWidget* host, QWidget* frame);

// The frames a router makes, one function per kind, each with the host as
// owner; empty until the conversation windows are part of the program, and
// then a router only logs what it is asked to open.
struct TVxChatFrameFactory {
    std::function<TVxPeerChatFrame*(QWidget* owner)> NewChat;
    std::function<TVxRoomChatFrame*(QWidget* owner)> NewRoom;
};

const TVxChatFrameFactory& ChatFrameFactory();
void SetChatFrameFactory(TVxChatFrameFactory factory);

} // namespace vx::host
