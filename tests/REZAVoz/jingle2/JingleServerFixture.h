// Two accounts on the harness's ejabberd, each with its own Jingle manager on
// its own core session, candidates on 127.0.0.1 only; the events the sessions
// fire are recorded. Main thread.
#pragma once

#include "JingleTestLink.h"
#include "REZAVoz/MediaTestHost.h"
#include "REZAVoz/jingle2/VxJingleManager.h"
#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/session/CorePeer.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "support/XmppServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vxtest {

using namespace vx;

// A gatherer link whose IQs go through the core session to the server: the
// answer, or an exception after the time. Main thread (pumps the loop).
class ServerIQLink : public TVxJingleTranLink {
public:
    explicit ServerIQLink(TJabberSessionLink& js) : js_(js) {}
    std::unique_ptr<TXMLTag> SendSyncIQ(const WideString& to, std::unique_ptr<TXMLTag> child,
                                        int timeoutSeconds) override
    {
        const WideString id = js_.generateID();
        std::unique_ptr<TXMLTag> answer;
        const int hook = js_.RegisterCallback(
            "/packet/iq[@id=\"" + WideToUtf8(id) + "\"]",
            {[&](const std::string&, TXMLTag* tag) { answer = std::make_unique<TXMLTag>(*tag); }});
        TXMLTag iq(u"iq");
        iq.setAttribute(u"id", id);
        iq.setAttribute(u"to", to);
        iq.setAttribute(u"type", u"get");
        iq.AddTag(std::move(child));
        js_.SendElement(iq);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (!answer && std::chrono::steady_clock::now() < end)
            MessageLoop::Current()->PumpUntil([&] { return answer != nullptr; }, std::chrono::milliseconds(10));
        js_.UnRegisterCallback(hook);
        if (!answer)
            throw Exception("no answer to the IQ");
        return answer;
    }
    std::vector<WideString> QueryServiceSet(const WideString&, const WideString&) override { return {}; }
    WideString ServerDomain() override { return js_.GetServer(); }

private:
    TJabberSessionLink& js_;
};

class JingleServerTest : public vxtest::MediaTestHost {
protected:
    void SetUp() override
    {
        MediaTestHost::SetUp();
        setenv("SSL_CERT_FILE", vxtest::XmppServer::Get().CaFile().c_str(), 1);
        alice = std::make_unique<vxtest::CorePeer>("alice", resource);
        bob = std::make_unique<vxtest::CorePeer>("bob", resource);
        managerA = MakeCom<TVxJingleManager>(alice->js, std::make_unique<vxtest::NoServicesLink>(),
                                             TVxJingleTranConfig{});
        managerB = MakeCom<TVxJingleManager>(bob->js, std::make_unique<vxtest::NoServicesLink>(),
                                             TVxJingleTranConfig{});
        Watch(EVENT_XMPP_JINGLE_SESSION_INITIATE);
        Watch(EVENT_XMPP_JINGLE_SESSION_TERMINATE);
        Watch(EVENT_XMPP_JINGLE_FILE_COMPLETE);
    }
    void TearDown() override
    {
        seen.clear();
        managerA.Reset();
        managerB.Reset();
        Pump([] { return false; }, std::chrono::milliseconds(200));
        alice.reset();
        bob.reset();
        MediaTestHost::TearDown();
    }
    // In short slices: some of what is awaited changes on other threads
    // without waking the loop.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!loop.PumpUntil(done, std::chrono::milliseconds(10)))
            if (std::chrono::steady_clock::now() >= end)
                return false;
        return true;
    }
    // The session the offer with this id made on the receiving side.
    template <class I = IVxJingleSession>
    ComPtr<I> Offered(const WideString& sid)
    {
        ComPtr<I> found;
        Pump([&] {
            for (const auto& s : seen)
                if (s.path == WideToUtf8(EVENT_XMPP_JINGLE_SESSION_INITIATE)) {
                    ComPtr<IVxJingleSession> js = s.lParam.ToDispatch().As<IVxJingleSession>();
                    WideString id;
                    if (js && js->Get_SessionID(&id) == S_OK && id == sid) {
                        found = js.As<I>();
                        return true;
                    }
                }
            return false;
        });
        return found;
    }
    static TVxJingleSessionState StateOf(IVxJingleSession* s)
    {
        TVxJingleSessionState state{};
        s->Get_State(&state);
        return state;
    }
    static WideString Sid(IVxJingleSession* s)
    {
        WideString sid;
        s->Get_SessionID(&sid);
        return sid;
    }
    // The reasons the terminate event gave for the session.
    std::vector<WideString> Reasons(const WideString& sid)
    {
        std::vector<WideString> out;
        for (const auto& s : seen)
            if (s.path == WideToUtf8(EVENT_XMPP_JINGLE_SESSION_TERMINATE) && s.lParam.ToString() == sid)
                out.push_back(s.wParam.ToString());
        return out;
    }
    // The resource of both logins: test programs that run at the same time
    // take different ones, or the server ends one login for the other.
    std::string resource = "jingle";
    std::unique_ptr<vxtest::CorePeer> alice, bob;
    ComPtr<TVxJingleManager> managerA, managerB;
};

} // namespace vxtest
