// A session double for the agents, the roster and the subscription
// controller: the link double with a roster signal, preferences in memory, a
// profile, a roster and the stream state a test sets.
#pragma once

#include "REZAVoz/oxel/signals/FakeJabberSession.h"

#include "REZAVoz/oxel/prefs/JabberProfile.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/JabberSessionServices.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/RosterSignal.h"

#include <string>
#include <vector>

namespace vxtest {

// Stands in for a live session by answering from a link double and from public fields, so a test
// steers it by writing fields and reads back what was recorded. Stanzas, callbacks and presence go
// through the link, and text given to Receive enters there too. Account data is read from the
// profile at each call. Roster events, login results and disconnects are only noted, for the test
// to compare afterwards.
class FakeSessionServices final : public vx::TJabberSessionServices {
public:
    // Holds text rather than pointers, so a record stays readable after the tag or item it
    // describes is gone.
    struct RosterFired {
        std::string event;
        vx::WideString xml;
        vx::WideString item; // the item's JID, empty without one
    };
    struct AuthResult {
        bool ok;
        vx::WideString xml;
        bool reset;
    };

    // The profile's initializer calls into prefs, which works because prefs is declared, and so
    // built, before it.
    FakeSessionServices() : prefs(""), profile(prefs.CreateProfile(u"test"))
    {
        // The dispatcher takes ownership of the signal; the pointer kept here is valid only while
        // the link lives. The signal must exist before the listener below can be added to it.
        rosterSignal = link.dispatcher.AddSignal(std::make_unique<vx::TRosterSignal>());
        // Tag and item may each be null, and either is then recorded as an empty string: an event
        // with neither gives {event, "", ""}.
        rosterSignal->addListener("/roster", [this](const std::string& ev, vx::TXMLTag* tag, vx::TJabberRosterItem* item) {
            rosterFired.push_back({ev, tag ? tag->XML() : vx::WideString(), item ? item->jid().full() : vx::WideString()});
        });
        profile->setUsername(u"alice");
        profile->setServer(u"kelvo.test");
        profile->setResource(u"desk");
        profile->setPassword(u"secret");
    }

    // Requests still waiting belong to this session.
    ~FakeSessionServices() { vx::TJabberIQ::FreePending(*this); }

    // The link.
    bool GetActive() const override { return link.GetActive(); }
    void SendElement(const vx::TXMLTag& tag) override { link.SendElement(tag); }
    vx::WideString xmlLang() const override { return link.xmlLang(); }
    vx::WideString generateID() override { return link.generateID(); }
    vx::WideString GetFullJid() const override { return link.GetFullJid(); }
    vx::WideString GetServer() const override { return link.GetServer(); }
    vx::TSignalDispatcher& Dispatcher() override { return link.Dispatcher(); }
    int RegisterCallback(const std::string& path, vx::TSignalMethod<vx::TSignalEvent> cb) override
    {
        // The id comes from the link's own numbering, so it has to be given back through
        // UnRegisterCallback, which goes to the same link.
        return link.RegisterCallback(path, std::move(cb));
    }
    void UnRegisterCallback(int id) override { link.UnRegisterCallback(id); }
    void FireEvent(const std::string& event, vx::TXMLTag* tag) override { link.FireEvent(event, tag); }
    void FireEvent(const std::string& event, vx::TXMLTag* tag, vx::TJabberPres* pres) override
    {
        link.FireEvent(event, tag, pres);
    }
    bool Invisible() const override { return link.Invisible(); }
    void SetInvisible(bool on) override { link.SetInvisible(on); }
    int Priority() const override { return link.Priority(); }
    void setPresence(const vx::WideString& show, const vx::WideString& status, int pri) override
    {
        link.setPresence(show, status, pri);
    }

    // The services.
    vx::TPrefController& Prefs() override { return prefs; }
    vx::TJabberProfile* Profile() const override { return profile; }
    vx::TJabberRoster& Roster() override { return roster; }
    vx::WideString GetUsername() const override { return profile->getUsername(); }
    vx::WideString GetPassword() const override { return profile->getPassword(); }
    vx::WideString GetResource() const override { return profile->getResource(); }
    vx::WideString EMail() const override { return email; }
    vx::WideString StreamID() const override { return streamId; }
    bool isXMPP() const override { return xmpp; }
    const vx::TXMLTag* xmppFeatures() const override { return features.get(); }
    bool SSLEnabled() const override { return tls; }
    // With tls at its default of false the preference alone decides; once a test sets tls to true,
    // the preference is not read.
    bool PasswordMayTravel() const override { return tls || prefs.getBool("allow_plain_password"); }
    void setAuthenticated(bool ok, vx::TXMLTag* tag, bool reset) override
    {
        // Recorded before the error event fires, so a listener to that event already finds this
        // result last in auth. A success is recorded and fires nothing.
        auth.push_back({ok, tag ? tag->XML() : vx::WideString(), reset});
        if (!ok)
            FireEvent("/session/error/auth", tag);
    }

    // Leaves the link as it is: GetActive gives the same answer before and after.
    void Disconnect() override { ++disconnects; }

    // Replaces the earlier features, so a pointer obtained from xmppFeatures before this call must
    // not be used after it.
    void SetFeatures(const vx::WideString& xml) { features = vx::CreateTagFromXML(xml); }
    void Receive(const vx::WideString& xml) { link.Receive(xml); }
    // A reference to the link's own list, not a snapshot: stanzas sent later show up in it.
    const std::vector<vx::WideString>& Sent() const { return link.sent; }
    std::vector<std::string> Events() const { return link.Events(); }
    std::vector<std::string> RosterEvents() const
    {
        std::vector<std::string> out;
        for (const auto& f : rosterFired)
            out.push_back(f.event);
        return out;
    }

    // Declared first and so destroyed last, after the roster that listens to its signals.
    FakeJabberSession link;
    vx::TPrefController prefs;
    vx::TJabberProfile* profile;
    vx::TRosterSignal* rosterSignal;
    // Declared after the signals it listens to, so that it goes first.
    vx::TJabberRoster roster;
    std::vector<RosterFired> rosterFired;
    std::vector<AuthResult> auth;
    // Null until SetFeatures is called, and xmppFeatures then returns null as well.
    std::unique_ptr<vx::TXMLTag> features;
    vx::WideString email;
    vx::WideString streamId = u"s1";
    bool xmpp = true;
    bool tls = false;
    int disconnects = 0;
};

} // namespace vxtest
