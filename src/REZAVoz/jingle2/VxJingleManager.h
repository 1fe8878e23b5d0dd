// The per-login Jingle manager behind IVxJingleManager: it receives every
// Jingle request of the connection, makes sessions for offers, hands out new
// outgoing sessions, keeps one call at a time and asks peers to start file
// sessions. Main thread; the session list is locked for the worker threads.
#pragma once

#include "REZAVoz/jingle2/JingleTypes.h"
#include "REZAVoz/jingle2/net/VxJingle2Transport.h"
#include "VxCommon/VxComObj.h"
#include "platform/loop/Storm.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vx {

class TJabberSessionLink;
class TXMLTag;
class TVxJingleSession;
class TVxJingleXMLSession;

class TVxJingleManager : public VxImplements<TVxDispatchObject, IVxJingleManager> {
public:
    // On the library's core session, gathering through the service objects.
    TVxJingleManager();
    // On the given session, which must outlive this object, gathering through
    // the given link (the gatherer's settings from the configuration).
    TVxJingleManager(TJabberSessionLink& session, std::unique_ptr<TVxJingleTranLink> tranLink,
                     TVxJingleTranConfig config = TVxJingleTranConfig::Load());
    ~TVxJingleManager() override;

    HRESULT New(const WideString& JID, TVxJingleSessionType SessionType, IVxJingleSession** ppValSession) override;
    HRESULT QuerySession(const WideString& valSessionID, IVxJingleSession** ppValSession) override;
    // Asks the peer to start a file session with that id; no answer is awaited.
    HRESULT RequestSession(const WideString& valSessionID, const WideString& valToJID) override;
    HRESULT Get_Count(std::int32_t* pValCount) override;
    HRESULT Get_Items(std::int32_t Index, IVxJingleSession** ppValSession) override;

    // For the sessions.
    TJabberSessionLink* Link() const { return FSession; }
    TVxJingleTranCenter& TransportCenter() { return *FTransportCenter; }
    // The gatherer with its link, shared with the sessions: a session's
    // worker may still be gathering when the login ends and this goes.
    std::shared_ptr<TVxJingleTranCenter> SharedTransportCenter() const { return FTransportCenter; }
    // Whether the login's stream can carry a stanza now.
    bool Connected() const;
    void Add(TVxJingleSession* session);
    void Remove(TVxJingleSession* session);
    // A live audio or video session exists.
    bool IsMaxRtpSession();

private:
    // Ends every live session.
    void TerminateAll();
    void CallbackJingle(TXMLTag* tag);
    void NewIncomingSession(TVxJingleXMLSession& offer);
    // The live session with exactly this id, held, or none. A session whose
    // last reference has gone stays listed until its deletion runs on the
    // main thread; it counts as gone for every look-up.
    ComPtr<TVxJingleSession> FindSession(const WideString& sid);
    void SendError(const TXMLTag& request, WideStringView condition);

    TJabberSessionLink* FSession;
    bool FOnMainSession = false; // the library's session, which may go first
    std::vector<TVxJingleSession*> FList; // no references held: taken with LiveRef
    std::recursive_mutex FSync;
    std::int32_t FJingleIQEvent = -1;
    std::int32_t FEHSessionInit = 0;
    std::int32_t FEHSessionRequest = 0;
    std::shared_ptr<TVxJingleTranCenter> FTransportCenter; // keeps its link alive too
    // A test build's storm ends every session at once.
    storm::THook FStormHook{storm::Step::EndSessions, [this] { TerminateAll(); }};
};

} // namespace vx
