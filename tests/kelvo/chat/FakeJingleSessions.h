// Jingle sessions of the four kinds as a chat window meets them: a session
// id, a peer, and the kind's interface; the kind's members answer E_NOTIMPL.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"

namespace vxtest {

// Answers the calls common to Jingle sessions from two stored strings, so that code taking a
// session can run without a connection. The template holds this common part once and takes the
// kind's interface as its parameter; the four classes below add only what their kind declares
// beyond it. Start and Terminate succeed without changing anything, so the state reads the same
// before and after them. The session id is the one value a caller can change through the
// interface.
template <class Kind>
class FakeJingleSessionBase : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxJingleSession, Kind> {
public:
    explicit FakeJingleSessionBase(vx::WideString id, vx::WideString jid = u"bob@kelvo.local/pc")
        : Id(std::move(id)), Jid(std::move(jid)) {}

    vx::HRESULT Start() override { return vx::S_OK; }
    vx::HRESULT Terminate() override { return vx::S_OK; }
    // The comma writes the answer and then yields S_OK as the result. The state is a constant, so
    // a test that needs another one must override this.
    vx::HRESULT Get_State(vx::TVxJingleSessionState* r) override { return *r = vx::XMPPJssInitiate, vx::S_OK; }
    // The peer is named as initiator and Get_Responder answers an empty string, so the session
    // reads as one the other side opened.
    vx::HRESULT Get_Initiator(vx::WideString* r) override { return *r = Jid, vx::S_OK; }
    vx::HRESULT Get_Responder(vx::WideString* r) override { return r->clear(), vx::S_OK; }
    vx::HRESULT Get_SessionID(vx::WideString* r) override { return *r = Id, vx::S_OK; }
    // Replaces the public Id itself, so Get_SessionID and a test reading the field see the same
    // new value.
    vx::HRESULT Set_SessionID(const vx::WideString& v) override { return Id = v, vx::S_OK; }
    vx::HRESULT Get_JID(vx::WideString* r) override { return *r = Jid, vx::S_OK; }
    vx::HRESULT Get_UsedTime(std::int32_t* r) override { return *r = 0, vx::S_OK; }
    vx::HRESULT Get_LastError(std::int32_t* r) override { return *r = 0, vx::S_OK; }

    // The session as the library hands it on.
    vx::IUnknown* Unknown() { return static_cast<vx::IVxJingleSession*>(this); }

    vx::WideString Id;
    vx::WideString Jid;
};

// Takes a whole signature and makes a member that only fails. Out parameters stay unwritten, so a
// caller must check the result before it reads them. The override refuses to compile when a
// signature differs from the interface's.
#define VXTEST_NOTIMPL(...) \
    vx::HRESULT __VA_ARGS__ override { return vx::E_NOTIMPL; }

// The inherited constructor keeps the default peer, so an id alone is enough to make one. The
// setters fail as well: no mute flag or volume is kept.
class FakeAudioSession : public FakeJingleSessionBase<vx::IVxJingleAudioSession> {
public:
    using FakeJingleSessionBase::FakeJingleSessionBase;
    VXTEST_NOTIMPL(Get_MuteIncoming(vx::WordBool*))
    VXTEST_NOTIMPL(Set_MuteIncoming(vx::WordBool))
    VXTEST_NOTIMPL(Get_MuteOutgoing(vx::WordBool*))
    VXTEST_NOTIMPL(Set_MuteOutgoing(vx::WordBool))
    VXTEST_NOTIMPL(Get_SpeakerVolume(std::int32_t*))
    VXTEST_NOTIMPL(Set_SpeakerVolume(std::int32_t))
    VXTEST_NOTIMPL(Get_MicVolume(std::int32_t*))
    VXTEST_NOTIMPL(Set_MicVolume(std::int32_t))
};

class FakeVideoSession : public FakeJingleSessionBase<vx::IVxJingleVideoSession> {
public:
    using FakeJingleSessionBase::FakeJingleSessionBase;
    VXTEST_NOTIMPL(Get_StopIncoming(vx::WordBool*))
    VXTEST_NOTIMPL(Set_StopIncoming(vx::WordBool))
    VXTEST_NOTIMPL(Get_StopOutgoing(vx::WordBool*))
    VXTEST_NOTIMPL(Set_StopOutgoing(vx::WordBool))
    VXTEST_NOTIMPL(VideoSetting())
    VXTEST_NOTIMPL(TakeLocalPhoto(vx::IVxPicture**))
    VXTEST_NOTIMPL(TakeRemotePhoto(vx::IVxPicture**))
    VXTEST_NOTIMPL(DrawLocalVideo(std::int64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, vx::WordBool*))
    VXTEST_NOTIMPL(DrawRemoteVideo(std::int64_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, vx::WordBool*))
};

// Even the file name and size fail here, so code under test gets nothing from this session but its
// id, peer and kind.
class FakeFileSession : public FakeJingleSessionBase<vx::IVxJingleFileSession> {
public:
    using FakeJingleSessionBase::FakeJingleSessionBase;
    VXTEST_NOTIMPL(Get_FileName(vx::WideString*))
    VXTEST_NOTIMPL(Set_FileName(const vx::WideString&))
    VXTEST_NOTIMPL(Get_FileSize(std::int64_t*))
    VXTEST_NOTIMPL(Get_FileSize32(std::int32_t*))
    VXTEST_NOTIMPL(Get_Description(vx::WideString*))
    VXTEST_NOTIMPL(Set_Description(const vx::WideString&))
    VXTEST_NOTIMPL(Get_Progress(std::int32_t*))
    VXTEST_NOTIMPL(Get_FileStream(vx::IVxStream**))
    VXTEST_NOTIMPL(Set_FileStream(vx::IVxStream*))
    VXTEST_NOTIMPL(Get_IsComplete(vx::WordBool*))
    VXTEST_NOTIMPL(Get_RangeOffset(std::int64_t*))
    VXTEST_NOTIMPL(Set_RangeOffset(std::int64_t))
    VXTEST_NOTIMPL(Get_RangeLength(std::int64_t*))
    VXTEST_NOTIMPL(Set_RangeLength(std::int64_t))
    VXTEST_NOTIMPL(Get_TransferSize(std::int64_t*))
    VXTEST_NOTIMPL(Init(const vx::WideString&))
};

class FakeDesktopSession : public FakeJingleSessionBase<vx::IVxJingleVNCSession> {
public:
    using FakeJingleSessionBase::FakeJingleSessionBase;
    VXTEST_NOTIMPL(Get_Width(std::int32_t*))
    VXTEST_NOTIMPL(Set_Width(std::int32_t))
    VXTEST_NOTIMPL(Get_Height(std::int32_t*))
    VXTEST_NOTIMPL(Set_Height(std::int32_t))
    VXTEST_NOTIMPL(Get_Controled(vx::WordBool*))
    VXTEST_NOTIMPL(Get_Hwnd(std::int64_t*))
    VXTEST_NOTIMPL(Set_Hwnd(std::int64_t))
    VXTEST_NOTIMPL(StartControl())
    VXTEST_NOTIMPL(StopControl())
};

#undef VXTEST_NOTIMPL

} // namespace vxtest
