// The per-login Jingle manager behind IVxJingleManager: it receives every
// Jingle request of the connection, passes session requests to the host and
// asks peers to start file sessions. Main thread.
#pragma once

#include "REZAVoz/jingle2/JingleTypes.h"
#include "VxCommon/VxComObj.h"

namespace vx {

class TJabberSessionLink;
class TXMLTag;

class TVxJingleManager : public VxImplements<TVxDispatchObject, IVxJingleManager> {
public:
    // On the library's core session.
    TVxJingleManager();
    // On the given session, which must outlive this object.
    explicit TVxJingleManager(TJabberSessionLink& session);
    ~TVxJingleManager() override;

    // Sessions of their own (calls, files, desktops) come with the media
    // engine: New answers E_NOTIMPL and no session is ever listed.
    HRESULT New(const WideString& JID, TVxJingleSessionType SessionType, IVxJingleSession** ppValSession) override;
    HRESULT QuerySession(const WideString& valSessionID, IVxJingleSession** ppValSession) override;
    // Asks the peer to start a file session with that id; no answer is awaited.
    HRESULT RequestSession(const WideString& valSessionID, const WideString& valToJID) override;
    HRESULT Get_Count(std::int32_t* pValCount) override;
    HRESULT Get_Items(std::int32_t Index, IVxJingleSession** ppValSession) override;

private:
    void CallbackJingle(TXMLTag* tag);
    // An error reply to the request, with a condition of the stanza namespace.
    void SendError(const TXMLTag& request, WideStringView condition);

    TJabberSessionLink* FSession;
    bool FOnMainSession = false; // the library's session, which may go first
    std::int32_t FJingleIQEvent = -1;
    std::int32_t FEHSessionInit = 0;
    std::int32_t FEHSessionRequest = 0;
};

} // namespace vx
