// A core session whose stream the test plays: each request sent is answered
// with what the test's script says, a moment later on the main thread (as a
// server would), so refusals a real server never sends are reachable too.
// Main thread only.
#pragma once

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/MessageTarget.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace vxtest {

class ScriptedStream final : public vx::TXMLStream {
public:
    ScriptedStream() : TXMLStream(u"stream:stream")
    {
        target_.SetProcedure([this](vx::UINT, vx::WPARAM, vx::LPARAM) {
            if (!replies_.empty()) {
                const vx::WideString xml = replies_.front();
                replies_.pop_front();
                DoCallbacks("xml", vx::CreateTagFromXML(xml));
            }
            return vx::LRESULT(0);
        });
    }
    void Connect(const vx::TConnectionSettings&) override { _active = true; }
    void Send(const vx::WideString& xml) override
    {
        sent.push_back(xml);
        const auto tag = vx::CreateTagFromXML(xml);
        if (!tag || tag->Name() != u"iq" || !script)
            return;
        vx::WideString reply = script(*tag);
        if (reply.empty())
            return;
        replies_.push_back(std::move(reply));
        vx::MessageLoop::Current()->Post(target_.Handle(), vx::WM_USER, 0, 0);
    }
    void Disconnect() override { _active = false; }
    bool isSSLCapable() override { return false; }
    void EnableSSL() override {}
    void EnableCompression() override {}
    void Say(const vx::WideString& xml) { DoCallbacks("xml", vx::CreateTagFromXML(xml)); }
    void Event(const std::string& event) { DoCallbacks(event, nullptr); }
    // The note of a stanza the reader read past without keeping it, as the
    // stream hands it on: its name, id, from and type, and the bound it broke.
    void Dropped(const vx::WideString& note) { DoCallbacks("dropped", vx::CreateTagFromXML(note)); }

    // The answer to an IQ sent; empty for none.
    std::function<vx::WideString(const vx::TXMLTag& request)> script;
    std::vector<vx::WideString> sent;

private:
    vx::MessageTarget target_;
    std::deque<vx::WideString> replies_;
};

// The answer frame to a request, from the address it was sent to.
inline vx::WideString Reply(const vx::TXMLTag& request, const vx::WideString& type, const vx::WideString& inner)
{
    const vx::WideString to = request.GetAttribute(u"to");
    return u"<iq type='" + type + u"' id='" + request.GetAttribute(u"id") + u"'" +
           (to.empty() ? vx::WideString() : u" from='" + to + u"'") + u">" + inner + u"</iq>";
}

// alice@kelvo.test/desk logged in over a scripted stream, as MainSession.
class ScriptedSession : public testing::Test {
protected:
    ScriptedSession()
    {
        js.streamFactory = [this](int) {
            auto s = std::make_unique<ScriptedStream>();
            stream = s.get();
            return s;
        };
        vx::TJabberProfile* p = js.Prefs().CreateProfile(u"p");
        p->setUsername(u"alice");
        p->setServer(u"kelvo.test");
        p->setResource(u"desk");
        p->setPassword(u"secret");
        js.ActivateProfile(0);
        vx::MainSession = &js;
        js.Connect();
        stream->Event("connected");
        stream->Say(u"<stream:stream from='kelvo.test' id='abc' version='1.0'/>");
    }
    ~ScriptedSession() override { vx::MainSession = nullptr; }

    // What was sent from the given index on, as one text.
    vx::WideString SentSince(std::size_t from) const
    {
        vx::WideString all;
        for (std::size_t i = from; i < stream->sent.size(); ++i)
            all += stream->sent[i];
        return all;
    }

    vx::ManualClock clock;
    vx::MessageLoop loop{clock};
    vx::TJabberSession js;
    ScriptedStream* stream = nullptr;
};

} // namespace vxtest
