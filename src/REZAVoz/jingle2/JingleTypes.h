// The interfaces of Jingle sessions and their manager, and their enumerations.
#pragma once

#include "VxCommon/VxSDK.h"

namespace vx {

// Passed to IVxJingleManager::New, where 2 asks for a file session. The values are written out
// because callers may pass plain numbers, so new kinds belong at the end. With a fixed 32-bit base
// a value outside the list, such as 4, is still legal C++, so code that receives one has to handle
// it.
enum TVxJingleSessionType : std::int32_t {
    XMPPJstAudio = 0,
    XMPPJstVideo = 1,
    XMPPJstFile = 2,
    XMPPJstVNC = 3,
};

// Get_State writes this through a pointer, and the fixed base makes the variable four bytes for
// both sides.
enum TVxJingleSessionState : std::int32_t {
    XMPPJssInitiate = 0,
    XMPPJssAccept = 1,
    XMPPJssEstablished = 2,
    XMPPJssTerminate = 3,
};

// Members return an HRESULT and deliver their real result through the pointer argument. The order
// of the virtual functions is the binary layout of the interface: inserting or moving one breaks
// clients that are already built, and by COM rules a changed interface needs a new iid.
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
    // The new session comes back as the general IVxJingleSession whatever SessionType was asked
    // for. The audio, video, file and VNC interfaces do not derive from it, so reach them with
    // QueryInterface and not with a cast.
    virtual HRESULT New(const WideString& JID, TVxJingleSessionType SessionType, IVxJingleSession** ppValSession) = 0;
    virtual HRESULT QuerySession(const WideString& valSessionID, IVxJingleSession** ppValSession) = 0;
    virtual HRESULT RequestSession(const WideString& valSessionID, const WideString& valToJID) = 0;
    virtual HRESULT Get_Count(std::int32_t* pValCount) = 0;
    virtual HRESULT Get_Items(std::int32_t Index, IVxJingleSession** ppValSession) = 0;
};

// Holds only what is special to audio. Starting, ending and the state belong to IVxJingleSession,
// so a client usually needs both interfaces of a session.
struct IVxJingleAudioSession : IDispatch {
    static constexpr GUID iid = "{9F6BA639-8FD9-4BBB-B847-51423C9DAA6F}"_guid;
    // Automation represents true as -1, so compare the flag with VARIANT_FALSE and not with 1.
    virtual HRESULT Get_MuteIncoming(WordBool* pVal) = 0;
    virtual HRESULT Set_MuteIncoming(WordBool pVal) = 0;
    virtual HRESULT Get_MuteOutgoing(WordBool* pVal) = 0;
    virtual HRESULT Set_MuteOutgoing(WordBool pVal) = 0;
    virtual HRESULT Get_SpeakerVolume(std::int32_t* pVal) = 0;
    virtual HRESULT Set_SpeakerVolume(std::int32_t pVal) = 0;
    virtual HRESULT Get_MicVolume(std::int32_t* pVal) = 0;
    virtual HRESULT Set_MicVolume(std::int32_t pVal) = 0;
};

// Device-context handles travel as 64-bit integers.
struct IVxJingleVideoSession : IDispatch {
    static constexpr GUID iid = "{02D2B89B-C997-4F83-9B8A-999A33A300E3}"_guid;
    virtual HRESULT Get_StopIncoming(WordBool* pVal) = 0;
    virtual HRESULT Set_StopIncoming(WordBool pVal) = 0;
    virtual HRESULT Get_StopOutgoing(WordBool* pVal) = 0;
    virtual HRESULT Set_StopOutgoing(WordBool pVal) = 0;
    virtual HRESULT VideoSetting() = 0;
    virtual HRESULT TakeLocalPhoto(IVxPicture** ppvalPicture) = 0;
    virtual HRESULT TakeRemotePhoto(IVxPicture** ppvalPicture) = 0;
    // The rectangle is given by its corner and its size: left 10 with width 320 ends at 330. The
    // outcome of the drawing is separate from the HRESULT, so check the HRESULT first and then
    // pvalResult.
    virtual HRESULT DrawLocalVideo(std::int64_t valHDC, std::int32_t valLeft, std::int32_t valTop,
                                   std::int32_t valWidth, std::int32_t valHeight, WordBool* pvalResult) = 0;
    virtual HRESULT DrawRemoteVideo(std::int64_t valHDC, std::int32_t valLeft, std::int32_t valTop,
                                    std::int32_t valWidth, std::int32_t valHeight, WordBool* pvalResult) = 0;
};

struct IVxJingleFileSession : IDispatch {
    static constexpr GUID iid = "{A4CA6005-3D89-4811-988B-4CBD863E9D1D}"_guid;
    virtual HRESULT Get_FileName(WideString* pVal) = 0;
    virtual HRESULT Set_FileName(const WideString& pVal) = 0;
    virtual HRESULT Get_FileSize(std::int64_t* pVal) = 0;
    // Thirty-two signed bits end at 2147483647, so the size of a 3 GB file, 3221225472 bytes, does
    // not fit. Use Get_FileSize wherever files can be that large.
    virtual HRESULT Get_FileSize32(std::int32_t* pVal) = 0;
    virtual HRESULT Get_Description(WideString* pVal) = 0;
    virtual HRESULT Set_Description(const WideString& pVal) = 0;
    virtual HRESULT Get_Progress(std::int32_t* pVal) = 0;
    // By COM convention a returned interface pointer carries a reference that the caller has to
    // release.
    virtual HRESULT Get_FileStream(IVxStream** pVal) = 0;
    virtual HRESULT Set_FileStream(IVxStream* pVal) = 0;
    virtual HRESULT Get_IsComplete(WordBool* pVal) = 0;
    // Offset and length are 64-bit like the file size, so a range can begin or end beyond 2 GB.
    virtual HRESULT Get_RangeOffset(std::int64_t* pVal) = 0;
    virtual HRESULT Set_RangeOffset(std::int64_t pVal) = 0;
    virtual HRESULT Get_RangeLength(std::int64_t* pVal) = 0;
    virtual HRESULT Set_RangeLength(std::int64_t pVal) = 0;
    virtual HRESULT Get_TransferSize(std::int64_t* pVal) = 0;
    virtual HRESULT Init(const WideString& valLocalFile) = 0;
};

// Desktop sessions. Window handles travel as 64-bit integers.
struct IVxJingleVNCSession : IDispatch {
    static constexpr GUID iid = "{14FE594E-F9F6-4D03-9026-546BDD472F8B}"_guid;
    virtual HRESULT Get_Width(std::int32_t* pVal) = 0;
    virtual HRESULT Set_Width(std::int32_t pVal) = 0;
    virtual HRESULT Get_Height(std::int32_t* pVal) = 0;
    virtual HRESULT Set_Height(std::int32_t pVal) = 0;
    virtual HRESULT Get_Controled(WordBool* pVal) = 0;
    virtual HRESULT Get_Hwnd(std::int64_t* pVal) = 0;
    virtual HRESULT Set_Hwnd(std::int64_t pVal) = 0;
    virtual HRESULT StartControl() = 0;
    virtual HRESULT StopControl() = 0;
};

// A second audio or video session while one lives.
inline constexpr HRESULT VX_E_JINGLE_BUSY = static_cast<HRESULT>(0x8004C419);
// No video camera.
inline constexpr HRESULT VX_E_JINGLE_NO_CAMERA = static_cast<HRESULT>(0x8004C423);

// The namespace is compared as a whole string and the final digit is part of it, so an element in
// urn:xmpp:jingle:0 does not match.
inline constexpr char16_t kNsJingle[] = u"urn:xmpp:jingle:1";

} // namespace vx
