// The world of the contact dialogs' server tests: the main window logged in
// to the harness's ejabberd, other accounts as core sessions, a journal of
// some bus events, and a driver that acts on each tick of the loop (also
// inside a modal dialog's loop). Main thread only.
#pragma once

#include "../main/MainFixture.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/session/CorePeer.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/com/EventController.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/XMPPSession.h"
#include "support/XmppServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

namespace vxtest {

inline constexpr const char16_t* kPresenceChange = vx::EVENT_XMPP_PRESENCE_CHANGE;
inline constexpr const char16_t* kPrivacyComplete = vx::EVENT_XMPP_PRIVACY_COMPLETE;

class ContactsServerFixture : public MainFixture {
protected:
    static const XmppServer& Server() { return XmppServer::Get(); }
    static vx::WideString Jid(const char* name) { return vx::Utf8ToWide(Server().User(name).jid); }

    void SetUp() override
    {
        MainFixture::SetUp();
        setenv("SSL_CERT_FILE", Server().CaFile().c_str(), 1);
        for (const char16_t* path : {kPresenceChange, kPrivacyComplete}) {
            sinks.push_back(vx::MakeCom<TEventSink>(path, &fired));
            hooks.push_back(vx::host::DoHookEvent(path, sinks.back().Get()));
        }
        driver.setInterval(5);
        QObject::connect(&driver, &QTimer::timeout, [this] {
            Tick();
            if (step)
                step();
        });
        driver.start();
    }
    void TearDown() override
    {
        driver.stop();
        for (std::int32_t hook : hooks)
            vx::host::DoUnHookEvent(hook);
        MainFixture::TearDown();
    }
    // What the fixture itself does on each tick, before the step.
    virtual void Tick() {}

    // The main window logs the account in automatically.
    void LogIn(const char* user)
    {
        using namespace vx::host;
        Config().SetMainConfigString(Con_Main_ServerAddr.Key, vx::Utf8ToWide(Server().Host()));
        Config().SetMainConfigInt(Con_Main_ServerPort.Key, Server().StartTlsPort());
        const vx::WideString jid = Jid(user);
        Config().UserNames().FindOrAdd(jid);
        Config().UserNames().UpdateLogin(jid, jid);
        Config().SetMainConfigString(Con_Main_AutoLoginUser.Key, jid);
        form = std::make_unique<TfrmMain>();
        const std::string password = Server().User(user).password;
        form->SavedPassword = [password](const vx::WideString&) { return vx::Utf8ToWide(password); };
        form->show();
        ASSERT_TRUE(PumpUntil([&] { return form->LoggedIn(); }));
        // The window's own work after login is done (its block list).
        ASSERT_TRUE(PumpUntil([&] {
            return std::any_of(fired.begin(), fired.end(), [](const TFired& f) { return f.path == kPrivacyComplete; });
        }));
    }

    // Removing the items on both sides ends whatever an earlier run left.
    static void Forget(CorePeer& peer, const vx::WideString& other)
    {
        peer.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                  u"' subscription='remove'/></query></iq>");
    }
    static void ForgetBothWays(const char* me, const char* other)
    {
        CorePeer a(me, "clean", false);
        Forget(a, Jid(other));
        CorePeer b(other, "clean", false);
        Forget(b, Jid(me));
    }

    // Whether the account's roster, as the server keeps it, lists the JID
    // (asked through a login of its own).
    static bool ServerLists(const char* user, const vx::WideString& jid)
    {
        CorePeer check(user, "check", false);
        bool fetched = false;
        check.js.RegisterRosterCallback("/roster/end", {[&](const std::string&, vx::TXMLTag*, vx::TJabberRosterItem*) {
                                            fetched = true;
                                        }});
        check.js.Roster().Fetch();
        EXPECT_TRUE(vx::MessageLoop::Current()->PumpUntil([&] { return fetched; }, std::chrono::seconds(20)));
        return check.js.Roster().Find(jid) != nullptr;
    }

    // Counts the presence stanzas (of that type) the peer receives.
    static void CountAnswers(CorePeer& peer, const char* type, int& count)
    {
        peer.js.RegisterCallback("/packet/presence[@type=\"" + std::string(type) + "\"]",
                                 {[&count](const std::string&, vx::TXMLTag*) { ++count; }});
    }

    bool Fired(const char16_t* path, const vx::WideString& w) const
    {
        for (const TFired& f : fired)
            if (f.path == path && f.wParam.ToString() == w)
                return true;
        return false;
    }

    QTimer driver;
    // What the driver does on each tick (inside a dialog's loop too).
    std::function<void()> step;
    std::vector<TFired> fired;
    std::vector<vx::ComPtr<TEventSink>> sinks;
    std::vector<std::int32_t> hooks;
};

} // namespace vxtest
