// A video call session the panel drives: its state, what it was asked, and
// frames of one colour per side drawn into the paint target once "arriving".
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"
#include "VxCommon/VxStream.h"
#include "platform/sys/PaintTarget.h"
#include "support/FakeJingleSession.h"

#include <string>
#include <vector>

namespace vxtest {

using vx::HRESULT;
using vx::S_OK;
using vx::WideString;
using vx::WordBool;

// A picture whose stream holds the given bytes.
class FakePicture : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxPicture> {
public:
    explicit FakePicture(std::string bytes) : Bytes(std::move(bytes)) {}
    // Callers must get the picture through its stream; drawing it directly reports that it isn't
    // implemented.
    HRESULT Draw(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int64_t) override { return vx::E_NOTIMPL; }
    HRESULT Get_Stream(vx::IVxStream** result) override
    {
        // Every call makes a new stream, so one reader's position can't disturb another's. Detach
        // hands the reference to the caller, who has to release it.
        auto stream = vx::MakeCom<vx::TVxStream>();
        stream->Assign(Bytes);
        *result = stream.Detach();
        return S_OK;
    }
    // The comma operator does the assignment first and then yields S_OK as the return value; the
    // one-line accessors below work the same way.
    HRESULT Get_PictureType(vx::TVxPictureType* r) override { return *r = vx::VxptBmp, S_OK; }
    HRESULT Set_PictureType(vx::TVxPictureType) override { return S_OK; }
    // The size is fixed and not read from the bytes, which need not be a real bitmap.
    HRESULT Get_Width(std::int32_t* r) override { return *r = 2, S_OK; }
    HRESULT Get_Height(std::int32_t* r) override { return *r = 2, S_OK; }
    std::string Bytes;
};

// One object answers for both the audio and the video interface. The public fields are its whole
// state here: the setters write them and the getters read them, so a test can prepare a state or
// see what the panel changed.
class FakeVideoSession
    : public FakeJingleSession<vx::IVxJingleAudioSession, vx::IVxJingleVideoSession> {
public:
    FakeVideoSession() : FakeJingleSession(u"sid1") {}

    bool Frames = false;     // frames have arrived
    // When false, both photo calls fail and hand out no picture.
    bool HasPhotos = true;
    WordBool StopIn = 0, StopOut = 0, MuteIn = 0, MuteOut = 0;
    // The two volumes start out different, so mixing them up is noticeable.
    std::int32_t Mic = 40, Speaker = 70;

    // The peer is whoever started the call, as the panel reads it.
    HRESULT Get_JID(WideString* r) override { return *r = Initiator, S_OK; }
    // IVxJingleAudioSession
    HRESULT Get_MuteIncoming(WordBool* r) override { return *r = MuteIn, S_OK; }
    HRESULT Set_MuteIncoming(WordBool v) override { return MuteIn = v, S_OK; }
    HRESULT Get_MuteOutgoing(WordBool* r) override { return *r = MuteOut, S_OK; }
    HRESULT Set_MuteOutgoing(WordBool v) override { return MuteOut = v, S_OK; }
    HRESULT Get_SpeakerVolume(std::int32_t* r) override { return *r = Speaker, S_OK; }
    HRESULT Set_SpeakerVolume(std::int32_t v) override { return Speaker = v, S_OK; }
    HRESULT Get_MicVolume(std::int32_t* r) override { return *r = Mic, S_OK; }
    HRESULT Set_MicVolume(std::int32_t v) override { return Mic = v, S_OK; }
    // IVxJingleVideoSession
    HRESULT Get_StopIncoming(WordBool* r) override { return *r = StopIn, S_OK; }
    HRESULT Set_StopIncoming(WordBool v) override { return StopIn = v, S_OK; }
    HRESULT Get_StopOutgoing(WordBool* r) override { return *r = StopOut, S_OK; }
    HRESULT Set_StopOutgoing(WordBool v) override { return StopOut = v, S_OK; }
    HRESULT VideoSetting() override { return S_OK; }
    // The side's name goes into the bytes: "BM-local" here and "BM-remote" below, so a saved photo
    // shows which call it came from.
    HRESULT TakeLocalPhoto(vx::IVxPicture** r) override { return Photo("local", r); }
    HRESULT TakeRemotePhoto(vx::IVxPicture** r) override { return Photo("remote", r); }
    HRESULT DrawLocalVideo(std::int64_t hdc, std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h,
                           WordBool* r) override
    {
        // The colour is given as blue, green, red, so the local side is green and the remote side,
        // with 0, 0, 200, is red.
        return Draw(hdc, l, t, w, h, 0, 200, 0, r);
    }
    HRESULT DrawRemoteVideo(std::int64_t hdc, std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h,
                            WordBool* r) override
    {
        return Draw(hdc, l, t, w, h, 0, 0, 200, r);
    }

private:
    HRESULT Photo(const char* side, vx::IVxPicture** r)
    {
        *r = nullptr;
        if (!HasPhotos)
            return vx::E_FAIL;
        *r = vx::MakeCom<FakePicture>(std::string("BM-") + side).Detach();
        return S_OK;
    }
    // A frame of one colour (blue, green, red bytes) over the rectangle.
    HRESULT Draw(std::int64_t hdc, std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h, std::uint8_t b,
                 std::uint8_t g, std::uint8_t red, WordBool* r)
    {
        *r = 0;
        // No frame yet is not an error: the call succeeds and only the flag stays 0, so callers
        // must look at the flag.
        if (!Frames)
            return S_OK;
        // A single pixel stretched over the whole rectangle fills it with one colour at any size.
        // The flag becomes -1, the COM form of true, only if the drawing succeeded.
        const std::uint8_t pixel[3] = {b, g, red};
        *r = vx::StretchToPaintTarget(hdc, l, t, w, h, pixel, 1, 1) ? -1 : 0;
        return S_OK;
    }
};

} // namespace vxtest
