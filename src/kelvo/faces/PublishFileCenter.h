// Picture publishing: peers that ask for one of the own pictures get a
// Jingle file session delivering it from the custom-face store, when the
// picture went out in a message to them and the user is visible; and the list
// of the chat views' picture requests, so that a session a sender opens is
// handed to the request that asked for it. Made and freed by the main window.
// Main thread only (the loader list also takes additions and removals from
// other threads under its lock).
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/com/EventController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vx::host {

// What the centre knows of a chat view's picture request (the loader that
// serves it, TVxNamespaceLoader). Main thread.
struct IVxFaceRequest : IUnknown {
    static constexpr GUID iid = "{C3A1F0B2-6E54-4D1A-9B7E-2F8D5C4A7E10}"_guid;
    // The picture's ID and its sender (the JID of its address).
    virtual const WideString& Sid() const = 0;
    virtual const WideString& Sender() const = 0;
    // Asked its sender and waits for the session.
    virtual bool IsWaiting() const = 0;
    // Asked its sender and has not finished.
    virtual bool IsFetching() const = 0;
    // The session the sender opened for this request.
    virtual void AttachFileSession(IVxJingleFileSession* session) = 0;
    // Another request's fetch of the picture ended: a follower is then
    // served from the store, or ends without the picture.
    virtual void FetchEnded(bool stored) = 0;
    // The request that asked went before the session came: this follower
    // waits for the session in its place.
    virtual void TakeOver() = 0;
    // The centre is gone.
    virtual void CenterGone() = 0;
    // A reference unless the request's last one has gone (its deletion may
    // be waiting for the list's lock on another thread): see LiveRef.
    virtual bool TryAddRef() noexcept = 0;
};

// Where the session's objects come from (tests hand in their own); each
// answers none while there is no session.
struct TVxFaceLinks {
    std::function<ComPtr<IVxJingleManager>()> JingleManager;
    std::function<ComPtr<IVxXMPPFileTransfer>()> FileTransfer;
    // Logged in and not hidden: only then are pictures served (unset: never).
    std::function<bool()> Visible;
    // Whether a bare address is a room's: a private message to one of its
    // occupants then goes to that occupant alone (unset: none is).
    std::function<bool(const WideString& bare)> IsRoom;
};

// The lookup SessionFaceLinks answers IsRoom with (the chat windows know
// the rooms); an empty function until the program sets one.
void SetFaceRoomLookup(std::function<bool(const WideString& bare)> lookup);

// The picture IDs a message's HTML names ("...?recvfile;sid=<id>|...").
std::vector<WideString> PictureIdsOfHtml(WideStringView html);
// The program's session, GetXMPPSession.
TVxFaceLinks SessionFaceLinks();

class TVxPublishFileCenter : public TVxEventListen {
public:
    explicit TVxPublishFileCenter(TVxFaceLinks links = SessionFaceLinks());
    ~TVxPublishFileCenter() override;

    void AddLoader(IVxFaceRequest* loader);
    void RemoveLoader(IVxFaceRequest* loader);
    // The first loader that asked for the picture and waits for its session.
    IVxFaceRequest* FindPendingRequest(const WideString& sid) const;
    // A loader other than `other` that is fetching the picture.
    IVxFaceRequest* FindFetching(const WideString& sid, const IVxFaceRequest* other) const;
    // The fetch of `leader` ended: its followers are served from the store
    // or end; `handOver` (the view gave up before the session came) makes
    // the first follower wait in its place.
    void FetchEnded(const WideString& sid, bool stored, IVxFaceRequest* leader, bool handOver);

    // A session the library announced ("/event/xmpp/jingle/session/intiate"):
    // a file session from the sender a loader waits for, under the ID it
    // asked for, goes to that loader (true); anything else is not taken.
    bool AttachJingleSession(IUnknown* session);

    const TVxFaceLinks& Links() const { return FLinks; }
    // The sessions serving own pictures, until they end.
    std::size_t SessionCount() const { return Sessions.size(); }
    // Whether the picture went out in a message to the JID's bare address (a
    // room's occupants share the room's), or, sent privately to a room's
    // occupant, to exactly that occupant.
    bool WasSentTo(const WideString& id, const WideString& jid) const;
    // A message that went out: its pictures may be served to its addressee.
    void RecordSent(IVxXMPPMessage* message);

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    void Publish(const WideString& requester, const WideString& id);
    // Loaders with the picture's ID, referenced, in list order.
    std::vector<ComPtr<IVxFaceRequest>> LoadersOf(const WideString& sid) const;

    TVxFaceLinks FLinks;
    std::int32_t RequestHook = 0;
    std::int32_t TerminateHook = 0;
    std::int32_t DisconnectHook = 0;
    std::int32_t SentHook = 0;
    // Picture ID -> the bare addresses it was sent to, and the full
    // addresses of room occupants it was sent to privately.
    std::map<WideString, std::set<WideString>> Recipients;
    mutable std::mutex Lock;
    std::vector<IVxFaceRequest*> Loaders; // no references held: taken with LiveRef
    std::vector<ComPtr<IVxJingleSession>> Sessions;
};

// The program's one centre; none outside the main window's life.
TVxPublishFileCenter* PublishFileCenter();

} // namespace vx::host
