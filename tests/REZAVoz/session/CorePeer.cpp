/*
 * Logs a second session in to the harness's server so that a test can act as the contact on the
 * other side. The constructor fills one profile, connects and pumps until the login has an
 * outcome; Send and WaitForMessage then work on that same session, and the destructor pumps once
 * more until the logout is through.
 */
#include "REZAVoz/session/CorePeer.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/session/XmppHost.h"
#include "support/XmppServer.h"

using namespace vx;

namespace vxtest {

CorePeer::CorePeer(std::string_view user, const std::string& resource, bool online)
{
    const XmppServer& server = XmppServer::Get();
    TJabberProfile* p = js.Prefs().CreateProfile(u"peer");
    p->setUsername(Utf8ToWide(user));
    p->setServer(Utf8ToWide(server.Domain()));
    p->setResource(Utf8ToWide(resource));
    p->setPassword(Utf8ToWide(server.User(user).password));
    p->ResolvedIP = Utf8ToWide(server.Host());
    p->ResolvedPort = server.StartTlsPort();
    js.ActivateProfile(0);
    js.Prefs().setString("ssl_ca_file", Utf8ToWide(server.CaFile().string()));
    bool authenticated = false;
    const int id =
        js.RegisterCallback("/session/authenticated", {[&](const std::string&, TXMLTag*) { authenticated = true; }});
    js.RegisterCallback("/packet/message", {[this](const std::string&, TXMLTag* tag) {
                            // Copied, so that the kept message does not depend on how long the
                            // session keeps its tag.
                            messages.push_back(std::make_unique<TXMLTag>(*tag));
                        }});
    js.Connect();
    XmppHost::Pump([&] { return authenticated || !js.GetActive(); });
    // The callback writes to a local of this constructor, so it must be gone before the
    // constructor returns.
    js.UnRegisterCallback(id);
    if (!authenticated)
        throw Exception("the peer " + std::string(user) + " could not log in");
    if (online)
        js.setPresence(u"", u"", 0);
}

CorePeer::~CorePeer()
{
    // What the tests' callbacks reach may be gone already: the stanzas that
    // still come while the peer logs out stop at the first link of the chain.
    js.RegisterCallback("/filter", {[](const std::string&, TXMLTag*) {}});
    if (js.GetActive()) {
        js.Disconnect();
        XmppHost::Pump([&] { return !js.GetActive(); });
    }
}

void CorePeer::Send(const WideString& xml) { js.Stream()->Send(xml); }

const TXMLTag* CorePeer::WaitForMessage(WideStringView text)
{
    const TXMLTag* found = nullptr;
    XmppHost::Pump([&] {
        // Messages that came before the call count too, and with several matches the latest one
        // wins.
        for (const auto& m : messages)
            if (m->XML().find(text) != WideString::npos)
                found = m.get();
        return found != nullptr;
    });
    return found;
}

} // namespace vxtest
