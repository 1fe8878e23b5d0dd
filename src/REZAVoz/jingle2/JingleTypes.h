// The interfaces of Jingle sessions and their manager, and their enumerations.
#pragma once

#include "VxCommon/VxSDK.h"

namespace vx {

enum TVxJingleSessionType : std::int32_t {
    XMPPJstAudio = 0,
    XMPPJstVideo = 1,
    XMPPJstFile = 2,
    XMPPJstVNC = 3,
};

enum TVxJingleSessionState : std::int32_t {
    XMPPJssInitiate = 0,
    XMPPJssAccept = 1,
    XMPPJssEstablished = 2,
    XMPPJssTerminate = 3,
};

struct IVxJingleSession : IDispatch {
    static constexpr GUID iid = "{78458E0E-FD7B-438B-AAFF-2AA7F990AE97}"_guid;
    virtual HRESULT Start() = 0;
    virtual HRESULT Terminate() = 0;
    virtual HRESULT Get_State(TVxJingleSessionState* pValState) = 0;
    virtual HRESULT Get_Initiator(WideString* pValJID) = 0;
    virtual HRESULT Get_Responder(WideString* pValJID) = 0;
    virtual HRESULT Get_SessionID(WideString* pvalID) = 0;
    virtual HRESULT Set_SessionID(const WideString& pvalID) = 0;
    virtual HRESULT Get_JID(WideString* pValJID) = 0;
    virtual HRESULT Get_UsedTime(std::int32_t* pvalUsedTime) = 0;
    virtual HRESULT Get_LastError(std::int32_t* pvalError) = 0;
};

struct IVxJingleManager : IDispatch {
    static constexpr GUID iid = "{06B1C432-C981-4741-847C-9C3F4C864ADD}"_guid;
    virtual HRESULT New(const WideString& JID, TVxJingleSessionType SessionType, IVxJingleSession** ppValSession) = 0;
    virtual HRESULT QuerySession(const WideString& valSessionID, IVxJingleSession** ppValSession) = 0;
    virtual HRESULT RequestSession(const WideString& valSessionID, const WideString& valToJID) = 0;
    virtual HRESULT Get_Count(std::int32_t* pValCount) = 0;
    virtual HRESULT Get_Items(std::int32_t Index, IVxJingleSession** ppValSession) = 0;
};

inline constexpr char16_t kNsJingle[] = u"urn:xmpp:jingle:1";

} // namespace vx
