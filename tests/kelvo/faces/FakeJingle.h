// A Jingle manager and file session for the picture tests: the manager
// journals requests and the sessions it makes; a session records what the
// program does to it and ends (with the library's terminate event) when told.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/HostEvents.h"

#include <string>
#include <utility>
#include <vector>

namespace vxtest {

using vx::ComPtr;
using vx::HRESULT;
using vx::WideString;

// The event name is registered on the first call and the handle kept for the rest of the process,
// so each fake session's end is announced under the same handle.
inline std::int32_t TerminateEvent()
{
    // A local static is initialised once, even when two threads arrive together.
    static std::int32_t handle = [] {
        std::int32_t h = 0;
        vx::host::RegisterEvent(vx::EVENT_XMPP_JINGLE_SESSION_TERMINATE, &h);
        return h;
    }();
    return handle;
}

// A message that went out, as the library's after-send event carries it.
class SentMessage : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxXMPPMessage> {
public:
    // Only the addressee and the HTML are kept, since these are what the after-send tests look at;
    // the other setters accept their value and drop it.
    SentMessage(WideString to, WideString html) : To(std::move(to)), Html(std::move(html)) {}
    WideString To, Html;
    // In these one-line bodies the comma operator fills the out parameter first and then yields
    // the HRESULT to return.
    HRESULT Clone(vx::IVxXMPPMessage** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_FromJID(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_FromJID(const WideString&) override { return vx::S_OK; }
    HRESULT Get_ToJID(WideString* r) override { return *r = To, vx::S_OK; }
    HRESULT Set_ToJID(const WideString& v) override { return To = v, vx::S_OK; }
    // The type stays chat, whatever was set.
    HRESULT Get_MessageType(vx::TVxXMPPMessageType* r) override { return *r = vx::XMPPmtChat, vx::S_OK; }
    HRESULT Set_MessageType(vx::TVxXMPPMessageType) override { return vx::S_OK; }
    HRESULT Get_Subject(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_Subject(const WideString&) override { return vx::S_OK; }
    HRESULT Get_Body(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_Body(const WideString&) override { return vx::S_OK; }
    HRESULT Get_HtmlBody(WideString* r) override { return *r = Html, vx::S_OK; }
    HRESULT Set_HtmlBody(const WideString& v) override { return Html = v, vx::S_OK; }
    // The lists are not offered: the caller gets null along with the error, so its pointer is not
    // left uninitialised.
    HRESULT Get_OtherSubjects(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_OtherBodys(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_OtherHtmlBodys(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_Thread(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_Thread(const WideString&) override { return vx::S_OK; }
    HRESULT Get_Stamp(double* r) override { return *r = 0, vx::S_OK; }
    HRESULT Set_Stamp(double) override { return vx::S_OK; }
    HRESULT Get_UrlDesc(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_UrlDesc(const WideString&) override { return vx::S_OK; }
    HRESULT Get_Url(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_Url(const WideString&) override { return vx::S_OK; }
    HRESULT Get_XML(WideString* r) override { return r->clear(), vx::S_OK; }
};

// The sender's or the receiver's end of a transfer. State runs from Initiate through Accept
// (Start) to Terminate (End), while the counters let a test check how often the program called
// Start and Terminate.
class FakeFileSession
    : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxJingleSession, vx::IVxJingleFileSession> {
public:
    // The size is only what the session announces. It is not compared with the bytes written, so a
    // test can offer 0 bytes, too many, or stop halfway.
    FakeFileSession(WideString peer, WideString sid, std::int64_t size)
        : Peer(std::move(peer)), Sid(std::move(sid)), Size(size) {}

    // The session ends as the library ends it: state, then the event.
    void End()
    {
        // A second end fires no second event.
        if (State == vx::XMPPJssTerminate)
            return;
        // The state is set before the event goes out, so a listener that asks for it already finds
        // the session terminated.
        State = vx::XMPPJssTerminate;
        // The event is asynchronous and names the session only by its ID. A test has to run its
        // message loop after End() before it can expect listeners to have acted.
        vx::host::FireAsyncNoResultEvent(TerminateEvent(), vx::Variant(std::int32_t(0)), vx::Variant(Sid));
    }
    // Writes as the session's worker does.
    HRESULT WriteChunk(const std::string& bytes)
    {
        // The stream must have been set by the program first. The write runs on the calling
        // thread, and the stream's own result is returned, so a test can see a refusal.
        std::int64_t written = 0;
        return Stream->Write(const_cast<char*>(bytes.data()), static_cast<std::int64_t>(bytes.size()), &written);
    }

    // Start may be called before a stream is there; it only counts and changes the state.
    HRESULT Start() override { return ++Starts, State = vx::XMPPJssAccept, vx::S_OK; }
    // Each call is counted, even one after End(), which then changes nothing. An expected count of
    // 0 therefore means that the program left an already ended session alone.
    HRESULT Terminate() override { return ++Terminates, End(), vx::S_OK; }
    HRESULT Get_State(vx::TVxJingleSessionState* v) override { return *v = State, vx::S_OK; }
    HRESULT Get_Initiator(WideString* v) override { return *v = Peer, vx::S_OK; }
    HRESULT Get_Responder(WideString* v) override { return *v = u"me@kelvo.test/Kelvo", vx::S_OK; }
    HRESULT Get_SessionID(WideString* v) override { return *v = Sid, vx::S_OK; }
    HRESULT Set_SessionID(const WideString& v) override { return Sid = v, vx::S_OK; }
    HRESULT Get_JID(WideString* v) override { return *v = Peer, vx::S_OK; }
    HRESULT Get_UsedTime(std::int32_t* v) override { return *v = 0, vx::S_OK; }
    HRESULT Get_LastError(std::int32_t* v) override { return *v = 0, vx::S_OK; }

    HRESULT Get_FileName(WideString* v) override { return *v = u"face", vx::S_OK; }
    HRESULT Set_FileName(const WideString&) override { return vx::S_OK; }
    HRESULT Get_FileSize(std::int64_t* v) override { return *v = Size, vx::S_OK; }
    // Sizes above 2147483647 do not fit here; Get_FileSize gives the full number.
    HRESULT Get_FileSize32(std::int32_t* v) override { return *v = static_cast<std::int32_t>(Size), vx::S_OK; }
    HRESULT Get_Description(WideString* v) override { return v->clear(), vx::S_OK; }
    HRESULT Set_Description(const WideString&) override { return vx::S_OK; }
    HRESULT Get_Progress(std::int32_t* v) override { return *v = 0, vx::S_OK; }
    // The temporary takes a reference of its own and Detach passes it to the caller, who must
    // release it. Before a stream is set the result is null, still with S_OK.
    HRESULT Get_FileStream(vx::IVxStream** v) override { return *v = ComPtr<vx::IVxStream>(Stream).Detach(), vx::S_OK; }
    HRESULT Set_FileStream(vx::IVxStream* v) override { return Stream = v, vx::S_OK; }
    HRESULT Get_IsComplete(vx::WordBool* v) override { return *v = vx::VARIANT_FALSE, vx::S_OK; }
    HRESULT Get_RangeOffset(std::int64_t* v) override { return *v = 0, vx::S_OK; }
    HRESULT Set_RangeOffset(std::int64_t) override { return vx::S_OK; }
    HRESULT Get_RangeLength(std::int64_t* v) override { return *v = 0, vx::S_OK; }
    HRESULT Set_RangeLength(std::int64_t) override { return vx::S_OK; }
    HRESULT Get_TransferSize(std::int64_t* v) override { return *v = 0, vx::S_OK; }
    // The path is only noted for the test; no file is opened or checked.
    HRESULT Init(const WideString& v) override { return InitPath = v, vx::S_OK; }

    WideString Peer;
    WideString Sid;
    std::int64_t Size;
    vx::TVxJingleSessionState State = vx::XMPPJssInitiate;
    // Null until the program calls Set_FileStream; WriteChunk needs it.
    ComPtr<vx::IVxStream> Stream;
    WideString InitPath;
    int Starts = 0;
    int Terminates = 0;
};

// A session that is not a file session.
class FakeCallSession : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxJingleSession> {
public:
    HRESULT Start() override { return vx::S_OK; }
    HRESULT Terminate() override { return vx::S_OK; }
    HRESULT Get_State(vx::TVxJingleSessionState* v) override { return *v = vx::XMPPJssInitiate, vx::S_OK; }
    // The same address as the sender in the loader tests. With the session ID set to the wanted
    // picture too, the lack of the file interface is what sets this session apart.
    HRESULT Get_Initiator(WideString* v) override { return *v = u"ann@kelvo.test/home", vx::S_OK; }
    HRESULT Get_Responder(WideString* v) override { return v->clear(), vx::S_OK; }
    HRESULT Get_SessionID(WideString* v) override { return *v = Sid, vx::S_OK; }
    HRESULT Set_SessionID(const WideString& v) override { return Sid = v, vx::S_OK; }
    HRESULT Get_JID(WideString* v) override { return *v = u"ann@kelvo.test/home", vx::S_OK; }
    HRESULT Get_UsedTime(std::int32_t* v) override { return *v = 0, vx::S_OK; }
    HRESULT Get_LastError(std::int32_t* v) override { return *v = 0, vx::S_OK; }
    WideString Sid;
};

// Publishing shows up in Made, through New, and fetching in Requests, through RequestSession. The
// manager never delivers a session for a request; the test has to offer one itself.
class FakeJingleManager : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxJingleManager> {
public:
    HRESULT New(const WideString& JID, vx::TVxJingleSessionType type, vx::IVxJingleSession** result) override
    {
        // The new session starts with the ID "random" and size 0, so a test can tell whether the
        // program gave it the picture's ID afterwards.
        auto session = vx::MakeCom<FakeFileSession>(JID, u"random", 0);
        // The journal holds a reference, so the session can still be examined and ended after the
        // program has let go of it.
        Made.push_back({JID, type, session});
        *result = ComPtr<vx::IVxJingleSession>(session.Get()).Detach();
        return vx::S_OK;
    }
    HRESULT QuerySession(const WideString&, vx::IVxJingleSession** result) override
    {
        // Nothing is ever found, yet the call succeeds: callers must look at the pointer, not only
        // at the result.
        return *result = nullptr, vx::S_OK;
    }
    HRESULT RequestSession(const WideString& sid, const WideString& to) override
    {
        // A request is only journalled and reported as sent, which lets a test leave it unanswered
        // until the time-out.
        Requests.emplace_back(sid, to);
        return vx::S_OK;
    }
    // With a count of 0 no index is valid, so Get_Items refuses each one with a null result.
    HRESULT Get_Count(std::int32_t* v) override { return *v = 0, vx::S_OK; }
    HRESULT Get_Items(std::int32_t, vx::IVxJingleSession** v) override { return *v = nullptr, vx::E_INVALIDARG; }

    struct TMade {
        WideString JID;
        vx::TVxJingleSessionType Type;
        ComPtr<FakeFileSession> Session;
    };
    std::vector<std::pair<WideString, WideString>> Requests; // (sid, to)
    std::vector<TMade> Made;
};

} // namespace vxtest
