// A session double for the core's helpers: a real signal chain, a switchable
// stream, and records of what was sent and fired.
#pragma once

#include "REZAVoz/oxel/signals/BasicSignal.h"
#include "REZAVoz/oxel/signals/JabberPres.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/signals/PacketSignal.h"
#include "REZAVoz/oxel/signals/PresenceSignal.h"
#include "REZAVoz/oxel/signals/SignalDispatcher.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vxtest {

// A test steers it through the public fields, which the overrides read on each call, and
// afterwards looks at sent, fired and presenceSet. The signals are handed over to the dispatcher,
// so the raw pointers to them are good only while it lives.
class FakeJabberSession final : public vx::TJabberSessionLink {
public:
    struct Fired {
        std::string event;
        vx::WideString xml;  // of the element, empty without one
        vx::WideString pres; // fromJid().full() of the presence, if any
        int priority = 0;
    };

    FakeJabberSession()
    {
        using namespace vx;
        // A stanza that no listener on "/packet" takes is passed on to "/unhandled", the second
        // name given here.
        packet = dispatcher.AddSignal(std::make_unique<TPacketSignal>("/packet", "/unhandled"));
        unhandled = dispatcher.AddSignal(std::make_unique<TBasicSignal>("/unhandled"));
        session = dispatcher.AddSignal(std::make_unique<TBasicSignal>("/session"));
        presence = dispatcher.AddSignal(std::make_unique<TPresenceSignal>());
        // Every session event is recorded.
        session->addListener("", [this](const std::string& ev, TXMLTag* tag) {
            // Events such as a disconnect come without a tag. The XML is copied as text, so the
            // record outlives the element, which may be freed once the event is over.
            fired.push_back({ev, tag ? tag->XML() : vx::WideString(), {}, 0});
        });
        // Like the recorder above, this one captures this, so the session must stay at the address
        // where it was built.
        presence->addListener([this](const std::string& ev, TXMLTag* tag, TJabberPres* p) {
            fired.push_back({ev, tag ? tag->XML() : vx::WideString(), p ? p->fromJid().full() : vx::WideString(),
                             p ? p->Priority() : 0});
        });
    }

    bool GetActive() const override { return active; }
    void SendElement(const vx::TXMLTag& tag) override
    {
        // Recorded before the hook runs, so a reply made from inside onSend already finds its
        // request in sent.
        sent.push_back(tag.XML());
        if (onSend)
            onSend(tag);
    }
    vx::WideString xmlLang() const override { return lang; }
    // Counts up after use: the first id is "vx42_1", the next "vx42_2".
    vx::WideString generateID() override { return u"vx42_" + vx::Utf8ToWide(std::to_string(nextId++)); }
    vx::WideString GetFullJid() const override { return fullJid; }
    vx::WideString GetServer() const override { return server; }
    vx::TSignalDispatcher& Dispatcher() override { return dispatcher; }
    int RegisterCallback(const std::string& path, vx::TSignalMethod<vx::TSignalEvent> cb) override
    {
        return vx::RegisterSignalPath(dispatcher, path, std::move(cb));
    }
    void UnRegisterCallback(int id) override
    {
        // Negative numbers are ignored, so a caller may pass one when it holds no registration.
        if (id >= 0)
            dispatcher.DeleteListener(id);
    }
    void FireEvent(const std::string& event, vx::TXMLTag* tag) override { dispatcher.DispatchSignal(event, tag); }
    // DispatchSignal has no parameter for a presence, so this overload calls the presence signal
    // directly and skips the lookup by event name.
    void FireEvent(const std::string& event, vx::TXMLTag* tag, vx::TJabberPres* pres) override
    {
        presence->Invoke(event, tag, pres);
    }
    bool Invisible() const override { return invisible; }
    void SetInvisible(bool on) override { invisible = on; }
    int Priority() const override { return priority; }
    void setPresence(const vx::WideString& show, const vx::WideString& status, int pri) override
    {
        // Show "away", status "out" and priority 5 give "away|out|5". The call is only recorded:
        // neither the priority field nor sent changes.
        presenceSet.push_back(show + u"|" + status + u"|" + vx::Utf8ToWide(std::to_string(pri)));
    }

    // Delivers a stanza from the server as the session's chain would.
    void Receive(const vx::WideString& xml)
    {
        // The element is freed when this returns, so listeners must not keep the pointer.
        auto tag = vx::CreateTagFromXML(xml);
        dispatcher.DispatchSignal("/packet", tag.get());
    }
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& f : fired)
            out.push_back(f.event);
        return out;
    }

    vx::TSignalDispatcher dispatcher;
    vx::TPacketSignal* packet;
    vx::TBasicSignal* unhandled;
    vx::TBasicSignal* session;
    vx::TPresenceSignal* presence;

    // While this is false, a request is not sent and its call-back comes at once with
    // "/session/disconnected".
    bool active = true;
    bool invisible = false;
    int priority = 5;
    vx::WideString lang;
    vx::WideString fullJid = u"alice@kelvo.test/desk";
    vx::WideString server = u"kelvo.test";
    int nextId = 1;
    std::vector<vx::WideString> sent;
    std::vector<Fired> fired;
    std::vector<vx::WideString> presenceSet;
    std::function<void(const vx::TXMLTag&)> onSend;
};

} // namespace vxtest
