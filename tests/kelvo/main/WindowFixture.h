// The main window logged in to the harness's ejabberd through a plugin's
// login handler, with other harness accounts as core sessions of the test
// program: they subscribe, approve and watch what the window's account sends.
// Main thread only.
#pragma once

#include "MainFixture.h"

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/session/CorePeer.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/main/MainWindowSeams.h"
#include "support/XmppServer.h"

#include <memory>
#include <string>
#include <vector>

namespace vxtest {

// A login handler answering one account at once.
class WindowLoginHandler : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxMainUIHandler> {
public:
    vx::WideString jid, password, resource = u"kelvo-win";
    vx::HRESULT Login(vx::WideString* valJID, vx::WideString* valPassword, vx::WideString* valResource) override
    {
        *valJID = jid;
        *valPassword = password;
        *valResource = resource;
        return vx::S_OK;
    }
    vx::HRESULT CancelLogin() override { return vx::S_OK; }
};

// A harness account's core session that keeps the presences it receives
// and approves every subscription request.
class WatchingPeer : public CorePeer {
public:
    WatchingPeer(std::string_view user, const std::string& resource, bool online = true)
        : CorePeer(user, resource, online)
    {
        js.RegisterCallback("/packet/presence", {[this](const std::string&, vx::TXMLTag* tag) {
                                if (tag->GetAttribute(u"type") == u"subscribe")
                                    Send(u"<presence to='" + tag->GetAttribute(u"from") + u"' type='subscribed'/>");
                                else
                                    presences.push_back(std::make_unique<vx::TXMLTag>(*tag));
                            }});
    }
    // The presences received from that full JID, oldest first.
    std::vector<const vx::TXMLTag*> From(const vx::WideString& fullJid) const
    {
        std::vector<const vx::TXMLTag*> found;
        for (const auto& p : presences)
            if (p->GetAttribute(u"from") == fullJid)
                found.push_back(p.get());
        return found;
    }
    std::vector<std::unique_ptr<vx::TXMLTag>> presences;
};

class WindowFixture : public MainFixture {
protected:
    void SetUp() override
    {
        MainFixture::SetUp();
        UseHarnessServer();
    }

    static const XmppServer& Server() { return XmppServer::Get(); }
    static vx::WideString Jid(const char* name) { return vx::Utf8ToWide(Server().User(name).jid); }

    // Both sides forget each other (roster entries and subscriptions).
    static void Forget(CorePeer& owner, const vx::WideString& other)
    {
        owner.Send(u"<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + other +
                   u"' subscription='remove'/></query></iq>");
    }

    // Makes the window with a handler that logs `name` in, and waits for the login.
    bool LogInAs(const char* name)
    {
        handler = vx::MakeCom<WindowLoginHandler>();
        handler->jid = Jid(name);
        handler->password = vx::Utf8ToWide(Server().User(name).password);
        MakeForm();
        form->MainFrameService()->SetUIHandler(handler.Get());
        return PumpUntil([&] { return form->LoggedIn(); });
    }
    // The account's own store, open before its login.
    void UseUserStore(const char* name)
    {
        const vx::WideString jid = Jid(name);
        Config().UserNames().FindOrAdd(jid);
        Config().UserNames().UpdateLogin(jid, jid);
        Config().SetCurrentUser(jid);
        ASSERT_NE(Config().UserStore(), nullptr);
    }
    vx::WideString WindowFullJid() const { return handler->jid + u"/" + handler->resource; }

    vx::ComPtr<WindowLoginHandler> handler;
};

} // namespace vxtest
