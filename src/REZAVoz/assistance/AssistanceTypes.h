// The interfaces of remote assistance and the states of its sessions.
#pragma once

#include "VxCommon/VxSDK.h"

namespace vx {

// States of a sharing or viewing session.
enum TVxSISessionState : std::int32_t {
    XMPPsisInitiate = 0,    // offer sent or received
    XMPPsisAccept = 1,      // accepted, thread started
    XMPPsisEstablished = 2, // stream connected, desktop running
    XMPPsisTerminate = 3,   // ended
    XMPPsisError = 4,       // refused or stream failed
};

// The sharing side of one session.
struct IVxXMPPVNCServer : IDispatch {
    static constexpr GUID iid = "{4F635C1C-D6DE-4819-AF69-E4120541AE5C}"_guid;
    virtual HRESULT Terminate() = 0;
    virtual HRESULT StartControl() = 0;
    virtual HRESULT StopControl() = 0;
    virtual HRESULT Get_State(TVxSISessionState* result) = 0;
    virtual HRESULT Get_Controled(WordBool* result) = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
};

// Offers the own desktop to a viewer.
struct IVxXMPPVNCService : IDispatch {
    static constexpr GUID iid = "{E919DFE9-5340-4224-B49C-3F0857668ADA}"_guid;
    virtual HRESULT Start(const WideString& valJID, std::int32_t valLeft, std::int32_t valTop, std::int32_t valRight,
                          std::int32_t valBottom, IVxXMPPVNCServer** pValServer) = 0;
};

// The viewing side of an offer.
struct IVxXMPPVNCClient : IDispatch {
    static constexpr GUID iid = "{39074A0D-0070-4BF5-83CF-0641F0B10AFB}"_guid;
    virtual HRESULT Accept(std::int64_t valDrawWnd) = 0;
    virtual HRESULT Deny() = 0;
    virtual HRESULT RequestControl() = 0;
    virtual HRESULT StopControl() = 0;
    virtual HRESULT Terminate() = 0;
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Get_Width(std::int32_t* result) = 0;
    virtual HRESULT Get_Height(std::int32_t* result) = 0;
    virtual HRESULT Get_State(TVxSISessionState* result) = 0;
    virtual HRESULT Get_Controled(WordBool* result) = 0;
};

// Start while a sharing object lives ("only one session can be used!" in the
// program's table).
inline constexpr HRESULT VNC_E_ONLY_ONE_SESSION = MakeHResult(0x8004EBF1);

inline constexpr char16_t kNsRemoteAssistanceProfile[] = u"http://jabber.org/protocol/si/profile/remote-assistance";

} // namespace vx
