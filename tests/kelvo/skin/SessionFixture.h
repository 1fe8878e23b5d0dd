// The program's world with the real Plugins/VxREZAVoz.so against the
// harness's ejabberd: the plugin manager's folders and loop, the session's
// events journalled, and the boxes the code under test shows, answered and
// recorded. Main thread only.
#pragma once

#include "../GuiTestApp.h"
#include "../plugins/PluginFixture.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include "kelvo/core/XMPPSession.h"
#include "support/XmppServer.h"

#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace vxtest {

using namespace vx;
using namespace vx::host;

constexpr const char16_t* kConnectResult = EVENT_XMPP_CORE_CONNECTRESULT;
constexpr const char16_t* kDisconnect = EVENT_XMPP_CORE_DISCONNECT;
constexpr const char16_t* kRegister = EVENT_XMPP_CORE_REGISTER;

class SessionFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        GuiApp();
        PluginFixture::SetUp();
        AppName = u"Kelvo";
        setenv("SSL_CERT_FILE", XmppServer::Get().CaFile().c_str(), 1);
        PlaceModule(BinDir() / "Plugins" / "VxREZAVoz.so", pluginFolder / "VxREZAVoz.so");
        for (const char16_t* path : {kConnectResult, kDisconnect, kRegister}) {
            auto sink = MakeCom<TEventSink>(path, &fired);
            sessionHooks.push_back(HookEvent(path, sink.Get()));
        }
        boxWatch.setInterval(5);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text());
                box->accept();
            }
        });
        boxWatch.start();
    }
    void TearDown() override
    {
        boxWatch.stop();
        for (const std::int32_t hook : sessionHooks)
            UnHookEvent(hook);
        ClearLogin();
        PluginFixture::TearDown();
    }

    std::size_t Count(const char16_t* path) const
    {
        return static_cast<std::size_t>(
            std::count_if(fired.begin(), fired.end(), [&](const TFired& f) { return f.path == path; }));
    }
    bool WaitFor(const char16_t* path, std::size_t count)
    {
        return loop.PumpUntil([&] { return Count(path) >= count; }, std::chrono::seconds(20));
    }
    TVxXMPPSessionState State(IVxXMPPSession* session)
    {
        TVxXMPPSessionState state = XMPPssDisconnecting;
        OleCheck(session->Get_SessionState(&state));
        return state;
    }
    // A profile for a new account on the harness's server, over STARTTLS.
    static TVxXMPPProfile NewAccount(const WideString& user, const WideString& password)
    {
        const XmppServer& server = XmppServer::Get();
        TVxXMPPProfile profile;
        profile.JID = user + u"@" + Utf8ToWide(server.Domain());
        profile.Password = password;
        profile.Resource = u"kelvo";
        profile.Host = Utf8ToWide(server.Host());
        profile.Port = server.StartTlsPort();
        return profile;
    }
    // Registers the profile's account and waits until the session has
    // disconnected again; true when the server took it.
    bool Register(IVxXMPPSession* session, const TVxXMPPProfile& profile)
    {
        const std::size_t before = Count(kRegister);
        if (session->Register(profile) != S_OK || !WaitFor(kRegister, before + 1) ||
            fired.back().wParam.ToInt32() != 0)
            return false;
        return loop.PumpUntil([&] { return State(session) == XMPPssDisconnect; }, std::chrono::seconds(20));
    }
    // Connects and waits until the attempt is over; true when logged in.
    bool Login(IVxXMPPSession* session, const TVxXMPPProfile& profile)
    {
        if (session->Connect(profile) != S_OK)
            return false;
        loop.PumpUntil([&] { return State(session) != XMPPssConnecting; }, std::chrono::seconds(20));
        return State(session) == XMPPssConnected;
    }
    void Logout(IVxXMPPSession* session)
    {
        (void)session->Disconnect();
        loop.PumpUntil([&] { return State(session) == XMPPssDisconnect; }, std::chrono::seconds(20));
    }

    std::vector<TFired> fired;
    std::vector<std::int32_t> sessionHooks;
    QTimer boxWatch;
    std::vector<QString> boxes;
};

} // namespace vxtest
