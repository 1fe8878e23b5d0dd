// The session part of the Jingle session doubles that windows drive: its
// state, parties and id, and how often it was started and ended. `Kinds` are
// the interfaces of the session's kind, which the double implements besides.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"

namespace vxtest {

template <class... Kinds>
class FakeJingleSession : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxJingleSession, Kinds...> {
public:
    explicit FakeJingleSession(vx::WideString id) : Id(std::move(id)) {}

    vx::WideString Initiator = u"peer@kelvo.local/pc";
    vx::WideString Peer = u"peer@kelvo.local/pc";
    vx::WideString Id;
    vx::TVxJingleSessionState State = vx::XMPPJssInitiate;
    vx::HRESULT StartResult = vx::S_OK;
    int Starts = 0, Terminates = 0;

    // IVxJingleSession
    vx::HRESULT Start() override
    {
        ++Starts;
        if (vx::Failed(StartResult))
            return StartResult;
        return State = vx::XMPPJssAccept, vx::S_OK;
    }
    vx::HRESULT Terminate() override { return ++Terminates, State = vx::XMPPJssTerminate, vx::S_OK; }
    vx::HRESULT Get_State(vx::TVxJingleSessionState* r) override { return *r = State, vx::S_OK; }
    vx::HRESULT Get_Initiator(vx::WideString* r) override { return *r = Initiator, vx::S_OK; }
    vx::HRESULT Get_Responder(vx::WideString* r) override { return *r = u"me@kelvo.local/Kelvo", vx::S_OK; }
    vx::HRESULT Get_SessionID(vx::WideString* r) override { return *r = Id, vx::S_OK; }
    vx::HRESULT Set_SessionID(const vx::WideString& v) override { return Id = v, vx::S_OK; }
    vx::HRESULT Get_JID(vx::WideString* r) override { return *r = Peer, vx::S_OK; }
    vx::HRESULT Get_UsedTime(std::int32_t* r) override { return *r = 0, vx::S_OK; }
    vx::HRESULT Get_LastError(std::int32_t* r) override { return *r = 0, vx::S_OK; }
};

} // namespace vxtest
