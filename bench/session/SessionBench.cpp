// Session figures. Needs the ejabberd harness:
//   tests/harness/ejabberd.sh start <dir>; KELVO_XMPP_HARNESS=<dir> session_bench [messages] [sizes...]
// 1. The signal chain alone: parsed message stanzas dispatched as the stream
//    does, to a listener that reads each into a TJabberMessage.
// 2. Connect to the full roster in memory, for rosters of the given sizes
//    (default 100 1000 5000), made by this program on new accounts.
// 3. Messages from a second account through the server to a listener, kept
//    within a window so the server's queues stay bounded.
#include "REZAVoz/oxel/session/JabberMessage.h"
#include "REZAVoz/oxel/session/JabberSession.h"
#include "support/XmppServer.h"

#include "platform/loop/MessageLoop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vx;
using Steady = std::chrono::steady_clock;

namespace {

constexpr auto kWait = std::chrono::seconds(120);

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
{
    return MessageLoop::Current()->PumpUntil(done, timeout);
}

// A session on one account of the harness's server, over STARTTLS.
struct Client {
    Client(const std::string& user, const std::string& password)
    {
        const auto& server = vxtest::XmppServer::Get();
        TJabberProfile* p = js.Prefs().CreateProfile(u"bench");
        p->setUsername(Utf8ToWide(user));
        p->setServer(Utf8ToWide(server.Domain()));
        p->setResource(u"bench");
        p->setPassword(Utf8ToWide(password));
        p->ResolvedIP = Utf8ToWide(server.Host());
        p->ResolvedPort = server.StartTlsPort();
        js.ActivateProfile(0);
        js.Prefs().setString("ssl_ca_file", Utf8ToWide(server.CaFile().string()));
        js.RegisterCallback("/session", {[this](const std::string& ev, TXMLTag*) { events.push_back(ev); }});
    }
    ~Client()
    {
        if (js.GetActive()) {
            js.Disconnect();
            Wait([this] { return !js.GetActive(); });
        }
    }
    bool Heard(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    bool Register()
    {
        js.Profile()->NewAccount = true;
        const int id =
            js.RegisterCallback("/session/gui/inband-reg", {[this](const std::string&, TXMLTag*) { js.CreateAccount(); }});
        js.Connect();
        Wait([this] { return Heard("/session/regok") || Heard("/session/error/reg") || !js.GetActive(); });
        const bool ok = Heard("/session/regok");
        js.UnRegisterCallback(id);
        js.Profile()->NewAccount = false;
        js.Disconnect();
        Wait([this] { return !js.GetActive(); });
        events.clear();
        return ok;
    }
    bool Login()
    {
        js.Connect();
        Wait([this] { return Heard("/session/authenticated") || Heard("/session/error/auth") || !js.GetActive(); });
        if (!Heard("/session/authenticated"))
            for (const auto& e : events)
                std::fprintf(stderr, "  %s\n", e.c_str());
        return Heard("/session/authenticated");
    }

    TJabberSession js;
    std::vector<std::string> events;
};

std::string Unique(const std::string& what) { return "bench" + what + "x" + std::to_string(::getpid()); }

void ChainRate(int count)
{
    TJabberSession js;
    int received = 0;
    size_t bodies = 0;
    js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                            TJabberMessage m(*tag);
                            bodies += m.Body().size();
                            ++received;
                        }});
    std::vector<std::unique_ptr<TXMLTag>> stanzas;
    for (int i = 0; i < count; ++i)
        stanzas.push_back(CreateTagFromXML(u"<message from='bob@kelvo.test/desk' to='alice@kelvo.test/bench' "
                                           u"type='chat' id='m" + Utf8ToWide(std::to_string(i)) +
                                           u"'><body>Message number " + Utf8ToWide(std::to_string(i)) +
                                           u" with some text</body><active xmlns='http://jabber.org/protocol/chatstates'/>"
                                           u"</message>"));
    const auto start = Steady::now();
    for (auto& tag : stanzas)
        js.FireEvent("/filter", tag.get());
    const double s = Seconds(Steady::now() - start);
    std::printf("signal chain: %d message stanzas to a listener in %.3f s: %.0f messages/s\n", received, s, received / s);
}

bool RosterLoad(int size)
{
    const std::string user = Unique("r" + std::to_string(size));
    const std::string password = "bench-pw";
    {
        Client maker(user, password);
        if (!maker.Register() || !maker.Login()) {
            std::printf("roster %d: could not make the account\n", size);
            return false;
        }
        // The roster is made with pipelined roster sets; the pushes fill the roster.
        maker.js.Roster().Fetch();
        for (int i = 0; i < size; ++i) {
            const WideString n = Utf8ToWide(std::to_string(i));
            maker.js.SendTag(CreateTagFromXML(u"<iq type='set' id='r" + n + u"'><query xmlns='jabber:iq:roster'>"
                                              u"<item jid='contact" + n + u"@example.invalid' name='Contact " + n +
                                              u"'><group>Group " + Utf8ToWide(std::to_string(i % 25)) +
                                              u"</group></item></query></iq>"));
            if (i % 500 == 499)
                Wait([&] { return maker.js.Roster().Count() >= i + 1 - 250; });
        }
        if (!Wait([&] { return maker.js.Roster().Count() >= size; })) {
            std::printf("roster %d: only %d items stored\n", size, maker.js.Roster().Count());
            return false;
        }
    }
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
        Client c(user, password);
        bool done = false;
        c.js.RegisterCallback("/session/authenticated",
                              {[&](const std::string&, TXMLTag*) { c.js.Roster().Fetch(); }});
        c.js.RegisterRosterCallback("/roster/end", {[&](const std::string&, TXMLTag*, TJabberRosterItem*) { done = true; }});
        const auto start = Steady::now();
        c.js.Connect();
        if (!Wait([&] { return done; }) || c.js.Roster().Count() < size) {
            std::printf("roster %d: the fetch did not complete\n", size);
            return false;
        }
        runs.push_back(Seconds(Steady::now() - start) * 1000);
    }
    std::sort(runs.begin(), runs.end());
    std::printf("roster of %5d: Connect to full roster in memory: median %.1f ms (min %.1f, max %.1f, 3 runs)\n", size,
                runs[1], runs[0], runs[2]);
    return true;
}

bool MessageRate(int count)
{
    const std::string password = "bench-pw";
    Client receiver(Unique("recv"), password);
    Client sender(Unique("send"), password);
    if (!receiver.Register() || !sender.Register() || !receiver.Login() || !sender.Login()) {
        std::printf("messages: could not make the accounts\n");
        return false;
    }
    int received = 0;
    Steady::time_point first;
    Steady::time_point last;
    receiver.js.RegisterCallback("/packet/message", {[&](const std::string&, TXMLTag* tag) {
                                     TJabberMessage m(*tag);
                                     if (received++ == 0)
                                         first = Steady::now();
                                     last = Steady::now();
                                 }});
    const WideString to = receiver.js.GetFullJid();
    constexpr int kWindow = 2000;
    const auto start = Steady::now();
    for (int i = 0; i < count; ++i) {
        TJabberMessage m;
        m.SetToJID(to);
        m.SetMsgType(u"chat");
        m.SetBody(u"Message number " + Utf8ToWide(std::to_string(i)));
        sender.js.SendTag(m.GetTag());
        if (i - received >= kWindow && !Wait([&] { return i - received < kWindow / 2; })) {
            std::printf("messages: stalled after %d of %d\n", received, i);
            return false;
        }
    }
    if (!Wait([&] { return received >= count; })) {
        std::printf("messages: %d of %d arrived\n", received, count);
        return false;
    }
    const double total = Seconds(Steady::now() - start);
    std::printf("messages: %d through ejabberd to a listener in %.2f s: %.0f messages/s "
                "(first to last received %.2f s)\n",
                count, total, count / total, Seconds(last - first));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 5000};
    try {
        vxtest::XmppServer::Get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    MessageLoop loop;
    if (!std::getenv("BENCH_SKIP_CHAIN"))
        ChainRate(100000);
    bool ok = true;
    for (const int size : sizes)
        ok = RosterLoad(size) && ok;
    ok = MessageRate(messages) && ok;
    return ok ? 0 : 1;
}
