// A Jingle desktop session and an assistance client the windows drive,
// recording what they were asked. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"
#include "support/FakeJingleSession.h"

namespace vxtest {

using vx::HRESULT;
using vx::S_OK;
using vx::WideString;
using vx::WordBool;

// The setters and control calls here only store a value or raise a counter, so a test sets the
// public fields first, drives the window, then reads them back.
class FakeDesktopSession : public FakeJingleSession<vx::IVxJingleVNCSession> {
public:
    FakeDesktopSession() : FakeJingleSession(u"vnc1") {}

    int StartControls = 0, StopControls = 0;
    std::int32_t Width = 0, Height = 0;
    std::int64_t Hwnd = 0;
    // StartControl and StopControl leave this alone; a test that wants the session to report
    // control sets it by hand.
    bool Controled = false;
    // What the library answers a request for control.
    HRESULT ControlResult = S_OK;

    // IVxJingleVNCSession
    HRESULT Get_Width(std::int32_t* r) override { return *r = Width, S_OK; }
    HRESULT Set_Width(std::int32_t v) override { return Width = v, S_OK; }
    HRESULT Get_Height(std::int32_t* r) override { return *r = Height, S_OK; }
    HRESULT Set_Height(std::int32_t v) override { return Height = v, S_OK; }
    HRESULT Get_Controled(WordBool* r) override { return *r = Controled ? vx::VARIANT_TRUE : vx::VARIANT_FALSE, S_OK; }
    HRESULT Get_Hwnd(std::int64_t* r) override { return *r = Hwnd, S_OK; }
    HRESULT Set_Hwnd(std::int64_t v) override { return Hwnd = v, S_OK; }
    // The comma operator counts the call first and then yields ControlResult, so a refused request
    // is counted too.
    HRESULT StartControl() override { return ++StartControls, ControlResult; }
    HRESULT StopControl() override { return ++StopControls, S_OK; }
};

// Of the calls below, only Accept and Terminate move State; the others that act just count.
class FakeAssistanceClient : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxXMPPVNCClient> {
public:
    vx::WideString Jid = u"peer@kelvo.local/pc";
    std::int32_t Width = 1024, Height = 768;
    vx::TVxSISessionState State = vx::XMPPsisInitiate;
    bool Controled = false;
    // Keeps the window handle from the latest Accept, and stays 0 until then.
    std::int64_t DrawWnd = 0;
    int Accepts = 0, Denies = 0, Requests = 0, Stops = 0, Terminates = 0;

    // With wnd 42, Accepts goes from 0 to 1, DrawWnd becomes 42 and State leaves XMPPsisInitiate
    // for XMPPsisAccept.
    HRESULT Accept(std::int64_t wnd) override { return ++Accepts, DrawWnd = wnd, State = vx::XMPPsisAccept, S_OK; }
    // State stays as it was, so a test checks a denial through Denies.
    HRESULT Deny() override { return ++Denies, S_OK; }
    // Success here means only that the request was counted: Get_Controled keeps answering from
    // Controled, which the test must set.
    HRESULT RequestControl() override { return ++Requests, S_OK; }
    HRESULT StopControl() override { return ++Stops, S_OK; }
    HRESULT Terminate() override { return ++Terminates, State = vx::XMPPsisTerminate, S_OK; }
    HRESULT Get_JID(WideString* r) override { return *r = Jid, S_OK; }
    HRESULT Get_Width(std::int32_t* r) override { return *r = Width, S_OK; }
    HRESULT Get_Height(std::int32_t* r) override { return *r = Height, S_OK; }
    HRESULT Get_State(vx::TVxSISessionState* r) override { return *r = State, S_OK; }
    HRESULT Get_Controled(WordBool* r) override { return *r = Controled ? vx::VARIANT_TRUE : vx::VARIANT_FALSE, S_OK; }
};

} // namespace vxtest
