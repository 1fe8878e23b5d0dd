// Doubles of what the message store uses of the program: a message object,
// the session's NewMessage and the pool's filter chain. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/history/MessageLogHost.h"
#include "kelvo/messages/VxMessageFilter.h"

#include <functional>
#include <string>
#include <vector>

namespace vxtest {

using vx::HRESULT;

// Stands in for the program around the message store, so tests can run a real store without a
// session. Messages are plain objects whose fields the tests set directly and the store reads
// through the interface. A login builds the host callbacks that a store is opened with; the store
// asks it for addresses and new messages, and hands messages back through it into a list the tests
// can inspect. The callbacks refer to the login itself, so it has to outlive the store opened on
// it, and changes to its fields take effect at the next call.
class FakeMessage : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxXMPPMessage> {
public:
    vx::WideString From, To, Subject, Body, HtmlBody, Thread;
    vx::WideString XML; // the element as the session would give it; empty for none
    vx::TVxXMPPMessageType Type = vx::XMPPmtChat;
    double Stamp = 0;

    HRESULT Clone(vx::IVxXMPPMessage** r) override
    {
        // The copy is independent of this message, but Thread and XML are not carried over and
        // start empty in it.
        auto copy = vx::MakeCom<FakeMessage>();
        copy->From = From, copy->To = To, copy->Subject = Subject, copy->Body = Body, copy->HtmlBody = HtmlBody;
        copy->Type = Type, copy->Stamp = Stamp;
        *r = static_cast<vx::IVxXMPPMessage*>(copy.Detach());
        return vx::S_OK;
    }
    HRESULT Get_FromJID(vx::WideString* r) override { return *r = From, vx::S_OK; }
    HRESULT Set_FromJID(const vx::WideString& v) override { return From = v, vx::S_OK; }
    HRESULT Get_ToJID(vx::WideString* r) override { return *r = To, vx::S_OK; }
    HRESULT Set_ToJID(const vx::WideString& v) override { return To = v, vx::S_OK; }
    HRESULT Get_MessageType(vx::TVxXMPPMessageType* r) override { return *r = Type, vx::S_OK; }
    HRESULT Set_MessageType(vx::TVxXMPPMessageType v) override { return Type = v, vx::S_OK; }
    HRESULT Get_Subject(vx::WideString* r) override { return *r = Subject, vx::S_OK; }
    HRESULT Set_Subject(const vx::WideString& v) override { return Subject = v, vx::S_OK; }
    HRESULT Get_Body(vx::WideString* r) override { return *r = Body, vx::S_OK; }
    HRESULT Set_Body(const vx::WideString& v) override { return Body = v, vx::S_OK; }
    HRESULT Get_HtmlBody(vx::WideString* r) override { return *r = HtmlBody, vx::S_OK; }
    HRESULT Set_HtmlBody(const vx::WideString& v) override { return HtmlBody = v, vx::S_OK; }
    // The lists of alternative texts are unsupported: the result is set to null before the error
    // is returned, so a caller never sees a stale pointer.
    HRESULT Get_OtherSubjects(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_OtherBodys(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_OtherHtmlBodys(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Get_Thread(vx::WideString* r) override { return *r = Thread, vx::S_OK; }
    HRESULT Set_Thread(const vx::WideString& v) override { return Thread = v, vx::S_OK; }
    HRESULT Get_Stamp(double* r) override { return *r = Stamp, vx::S_OK; }
    HRESULT Set_Stamp(double v) override { return Stamp = v, vx::S_OK; }
    // Url values are discarded by the setters, which still report success, and read back as empty.
    HRESULT Get_UrlDesc(vx::WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_UrlDesc(const vx::WideString&) override { return vx::S_OK; }
    HRESULT Get_Url(vx::WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_Url(const vx::WideString&) override { return vx::S_OK; }
    HRESULT Get_XML(vx::WideString* r) override { return *r = XML, vx::S_OK; }
};

// The default stamp counts days with the time as a fraction: 46000.5 is noon on 2025-12-09.
inline vx::ComPtr<FakeMessage> Message(vx::WideString from, vx::WideString to, vx::WideString body,
                                       vx::TVxXMPPMessageType type = vx::XMPPmtChat, double stamp = 46000.5,
                                       vx::WideString subject = {})
{
    auto m = vx::MakeCom<FakeMessage>();
    m->From = std::move(from), m->To = std::move(to), m->Body = std::move(body), m->Type = type, m->Stamp = stamp;
    m->Subject = std::move(subject);
    return m;
}

// The login's side: own addresses, a session that can be disconnected, and
// the pool, which keeps what it is handed.
struct FakeLogin {
    vx::WideString Own = u"me@kelvo.local";
    vx::WideString OwnFull = u"me@kelvo.local/Kelvo";
    bool Connected = true;
    // With 2, two calls get a message and the third gets null; the count then stays at 0 and is
    // never decremented to -1, which would mean unlimited.
    int MessagesLeft = -1; // the session goes away after this many new messages (-1: never)
    std::vector<vx::ComPtr<FakeMessage>> Pooled;
    // The pool's filter chain: the store's filter when set.
    vx::IVxMessageFilter* Chain = nullptr;
    // The progress of an index build, when set.
    std::function<void(std::int32_t, std::int32_t, vx::WordBool&)> Progress;

    // Each callback reads the login when called, so a test can disconnect it or change its
    // addresses after the store is open.
    vx::history::TVxMessageLogHost Host()
    {
        vx::history::TVxMessageLogHost host;
        host.OwnJID = [this] { return Own; };
        host.OwnFullJID = [this] { return OwnFull; };
        host.NewMessage = [this]() -> vx::ComPtr<vx::IVxXMPPMessage> {
            // A disconnected login returns null without using up the count.
            if (!Connected || MessagesLeft == 0)
                return nullptr;
            if (MessagesLeft > 0)
                --MessagesLeft;
            // The temporary drops its reference at the end of this statement, so the returned
            // pointer has to hold one of its own.
            return vx::ComPtr<vx::IVxXMPPMessage>(vx::MakeCom<FakeMessage>().Get());
        };
        // The filter chain sees the message before it is pooled, and its verdict is ignored: a
        // handled message is pooled as well. The cast requires that what arrives here is a
        // FakeMessage, as messages from NewMessage are.
        host.ProcessMessage = [this](vx::IVxXMPPMessage* m) {
            vx::WordBool handled = vx::VARIANT_FALSE;
            if (Chain)
                (void)Chain->Process(m, &handled);
            Pooled.emplace_back(static_cast<FakeMessage*>(m));
        };
        // Without a Progress function the cancel flag is left as the caller set it.
        host.IndexProgress = [this](std::int32_t position, std::int32_t total, vx::WordBool& cancel) {
            if (Progress)
                Progress(position, total, cancel);
        };
        return host;
    }
};

// A login's store in `folder`.
inline vx::ComPtr<vx::history::TVxDataBaseMessageLogCenter> OpenCenter(FakeLogin& login, const std::string& folder,
                                                                       int busyTimeout = 15000)
{
    return vx::MakeCom<vx::history::TVxDataBaseMessageLogCenter>(login.Host(), folder, busyTimeout);
}

// Gives null when the log can't be found or created, so a test that dereferences the result at
// once relies on success.
inline vx::ComPtr<vx::IVxMessageLog> LogOf(vx::history::TVxMessageLogCenter& center, const vx::WideString& jid)
{
    vx::ComPtr<vx::IVxMessageLog> log;
    if (vx::Failed(center.FindOrCreateLog(jid, log.ReleaseAndGetAddressOf())))
        return nullptr;
    return log;
}

} // namespace vxtest
