// The contact family's figures through the library's COM interfaces, as the
// program uses them. Needs the ejabberd harness:
//   KELVO_XMPP_REGISTRATION=1 tests/harness/ejabberd.sh start <dir> (it makes an account in-band);
//   KELVO_XMPP_HARNESS=<dir> rezavoz_contacts_bench [contacts] [presences]
// 1. Connect to a roster of 5,000 contacts (a new account made in-band, its
//    roster filled with pipelined roster sets) until IVxXMPPRoster.Count
//    holds them all, median of three.
// 2. 10,000 presence changes of one contact (a core session of con6 in a
//    child process, so this process's CPU time is the receiving side's alone)
//    through the server to the hooks of "/event/xmpp/presence/change":
//    changes per second and CPU time per change.
#include "REZAVoz/session/CorePeer.h"
#include "REZAVoz/session/XmppHost.h"
#include "support/XmppServer.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;
using Steady = std::chrono::steady_clock;

namespace {

// The main function forks a child, then takes one host and one profile through MakeAccount,
// RosterLoad and PresenceRate. That order matters: the later steps need the stored roster and the
// accepted subscription, and the first failure skips the rest. Meanwhile the child blocks in
// ChangeFromChild until PresenceRate writes a byte into the pipe, or until the pipe is closed
// without one. Waiting in the parent is done by pumping the message loop until a condition holds
// or a time limit passes.
constexpr const char16_t* kConnected = u"/event/xmpp/core/connectresult";
constexpr const char16_t* kRegister = u"/event/xmpp/core/register";
constexpr const char16_t* kPresenceChange = u"/event/xmpp/presence/change";
constexpr const char* kPeer = "con6";

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds()
{
    timespec t{};
    // This clock adds up all threads of the process, so the reader thread is included, while the
    // forked child has a clock of its own.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::int32_t Count(IVxXMPPSession* session)
{
    // Returns 0 while the session has no roster, so the pump conditions can poll it from the
    // moment of connecting.
    ComPtr<IVxXMPPRoster> roster;
    std::int32_t n = 0;
    if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster)
        OleCheck(roster->Get_Count(&n));
    return n;
}

// A new account with `contacts` contacts and the peer subscribed to ("to").
bool MakeAccount(XmppHost& host, const TVxXMPPProfile& profile, int contacts)
{
    if (host.Session()->Register(profile) != S_OK || !host.WaitFor(kRegister) ||
        host.Fired(kRegister)[0].wParam.ToInt32() != 0) {
        // The code is read from the first register event; with no event at all, 0 is printed
        // instead of indexing an empty list.
        std::printf("roster: could not make the account (%08X)\n",
                    host.Fired(kRegister).empty() ? 0u : static_cast<unsigned>(host.Fired(kRegister)[0].wParam.ToInt32()));
        return false;
    }
    // Login should start from a disconnected session, so the end of the registration's connection
    // is awaited first.
    XmppHost::Pump([&] { return host.State() == XMPPssDisconnect; });
    if (!host.Login(profile))
        return false;
    IVxXMPPSession* session = host.Session();
    for (int i = 0; i < contacts; ++i) {
        const WideString n = Utf8ToWide(std::to_string(i));
        // The sets go out without waiting for their replies, told apart by the ids r0, r1 and so
        // on. The contacts are spread over 25 groups; contact 27, for example, lands in "Group 2".
        OleCheck(session->Send(u"<iq type='set' id='r" + n + u"'><query xmlns='jabber:iq:roster'><item jid='contact" +
                               n + u"@example.invalid' name='Contact " + n + u"'><group>Group " +
                               Utf8ToWide(std::to_string(i % 25)) + u"</group></item></query></iq>"));
        // Bounds the backlog: after 500 sets it waits for 250 items, after 1,000 for 750. At most
        // about 250 sets are then outstanding, and the pipeline doesn't have to run empty before
        // sending continues.
        if (i % 500 == 499)
            XmppHost::Pump([&] { return Count(session) >= i + 1 - 250; }, std::chrono::seconds(120));
    }
    const WideString peer = Utf8ToWide(XmppServer::Get().User(kPeer).jid);
    ComPtr<IVxXMPPRoster> roster;
    OleCheck(session->Get_Roster(roster.ReleaseAndGetAddressOf()));
    OleCheck(roster->Add(peer, u"Peer", u"", VARIANT_TRUE));
    {
        bool asked = false; // before the peer, whose listener writes it
        CorePeer approver(kPeer, "approve");
        approver.js.RegisterCallback("/packet/presence[@type=\"subscribe\"]",
                                     {[&](const std::string&, TXMLTag*) { asked = true; }});
        // The approval answers a request, so the peer must have seen the request before it sends
        // "subscribed". If none comes within 30 seconds, asked stays false and the check below
        // fails the run.
        XmppHost::Pump([&] { return asked; }, std::chrono::seconds(30));
        approver.Send(u"<presence to='" + profile.JID + u"' type='subscribed'/>");
        // Polls the peer's roster item until its state is "to", which means this account receives
        // the peer's presence. PresenceRate depends on that.
        const bool subscribed = XmppHost::Pump([&] {
            ComPtr<IVxXMPPRosterItem> item;
            TVxXMPPSubscriptionState state = XMPPssNone;
            return Succeeded(roster->Get_Items(Variant(peer), item.ReleaseAndGetAddressOf())) && item &&
                   Succeeded(item->Get_SubscriptionState(&state)) && state == XMPPssTo;
        });
        if (!asked || !subscribed) {
            std::printf("presence: the peer did not accept the subscription\n");
            return false;
        }
    }
    // RosterLoad waits for this same total, 5,002 items for 5,000 contacts, so the whole roster
    // has to be stored before its timing begins.
    const bool all = XmppHost::Pump([&] { return Count(session) >= contacts + 2; }, std::chrono::seconds(120));
    host.Logout();
    if (!all)
        std::printf("roster: only %d items stored\n", Count(session));
    return all;
}

bool RosterLoad(XmppHost& host, const TVxXMPPProfile& profile, int contacts)
{
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
        // Connect events of earlier logins stay in the list, so each run waits for one more than
        // it found.
        const std::size_t before = host.Fired(kConnected).size();
        // The clock starts ahead of Connect, so connection setup and login are part of the figure
        // as well as the roster.
        const auto start = Steady::now();
        if (host.Session()->Connect(profile) != S_OK || !host.WaitFor(kConnected, before + 1) ||
            !XmppHost::Pump([&] { return Count(host.Session()) >= contacts + 2; }, std::chrono::seconds(120))) {
            std::printf("roster: the login did not bring the whole roster\n");
            return false;
        }
        runs.push_back(Seconds(Steady::now() - start) * 1000);
        host.Logout();
    }
    std::sort(runs.begin(), runs.end());
    std::printf("roster of %d contacts: Connect to IVxXMPPRoster.Count complete: median %.1f ms (min %.1f, max %.1f, "
                "3 runs)\n",
                contacts, runs[1], runs[0], runs[2]);
    return true;
}

// The child, made before anything runs in this process: waits for the go,
// logs in as the peer and changes its presence `count` times.
[[noreturn]] void ChangeFromChild(int go, int count)
{
    // Stays 1 until all presences are sent and the final wait is over, so an exception ends the
    // child with a failure status.
    int status = 1;
    char byte = 0;
    // The read blocks until the parent writes. It returns 0 once the write end is closed, and the
    // child then leaves without logging in.
    if (::read(go, &byte, 1) != 1 || byte != 'g')
        std::_Exit(0); // the parent gave up before the presences
    try {
        MessageLoop loop;
        // The resource "bench" is the one PresenceRate compares senders with, so the two have to
        // agree.
        CorePeer sender(kPeer, "bench", false);
        for (int i = 0; i < count; ++i) {
            // The show value alternates between dnd and away and the status text carries the
            // number, so no presence equals the one before it.
            sender.Send(u"<presence><show>" + WideString(i % 2 ? u"away" : u"dnd") + u"</show><status>Status " +
                        Utf8ToWide(std::to_string(i)) + u"</status></presence>");
            // The condition is never true, so the loop runs for the full millisecond and can work
            // on what is queued before more is added.
            if (i % 500 == 499)
                XmppHost::Pump([] { return false; }, std::chrono::milliseconds(1));
        }
        // Gives the last presences two seconds to go out, because the process ends right after
        // this without closing anything in order.
        XmppHost::Pump([] { return false; }, std::chrono::seconds(2));
        status = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sender: %s\n", e.what());
    }
    // _Exit runs no exit handlers or static destructors, so the child doesn't tear down what it
    // inherited from the parent.
    std::_Exit(status);
}

bool PresenceRate(XmppHost& host, const TVxXMPPProfile& profile, int go, int count)
{
    if (!host.Login(profile))
        return false;
    ComPtr<IVxXMPPRosterItem> user;
    ComPtr<IVxXMPPPresence> own;
    OleCheck(host.Session()->Get_User(user.ReleaseAndGetAddressOf()));
    OleCheck(user->Get_Presence(own.ReleaseAndGetAddressOf()));
    OleCheck(own->ChangePresence(u"", 0, XMPPswNone));
    // The full address is compared, resource included, so presences of the peer's other sessions,
    // such as "approve", aren't counted.
    const WideString peer = Utf8ToWide(XmppServer::Get().User(kPeer).jid) + u"/bench";
    int received = 0;
    host.Hook(kPresenceChange, [&](const Variant& w, Variant*) {
        if (w.ToString() == peer)
            ++received;
    });
    if (::write(go, "g", 1) != 1)
        return false;
    // The peer's login presence and the first change start the clocks.
    if (!XmppHost::Pump([&] { return received > 1; }, std::chrono::seconds(60))) {
        std::printf("presence: no change arrived\n");
        return false;
    }
    const double cpu0 = ProcessCpuSeconds();
    const auto start = Steady::now();
    // Arrivals before the clocks started are taken off again below: with 2 here and an end at
    // 10,000, the rate is worked out over 9,998 changes.
    const int first = received;
    const bool all = XmppHost::Pump([&] { return received >= count; }, std::chrono::seconds(300));
    const double wall = Seconds(Steady::now() - start);
    const double cpu = ProcessCpuSeconds() - cpu0;
    if (!all) {
        std::printf("presence: %d of %d changes arrived\n", received, count);
        return false;
    }
    const int measured = received - first;
    std::printf("presence: %d changes through ejabberd to the hooks of \"/event/xmpp/presence/change\" in %.2f s: "
                "%.0f changes/s, %.1f us CPU per change (reader thread included)\n",
                measured, wall, measured / wall, cpu / measured * 1e6);
    host.Logout();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int contacts = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int presences = argc > 2 ? std::atoi(argv[2]) : 10000;
    try {
        XmppServer::Get();
        // Set before the fork, so both processes inherit it. OpenSSL takes its trusted
        // certificates from the file named here.
        setenv("SSL_CERT_FILE", XmppServer::Get().CaFile().c_str(), 1);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return 2;
        // Empties the output buffer, so the child doesn't begin with a copy of unwritten text.
        std::fflush(stdout);
        // The fork comes before the message loop and the host exist, because a forked process
        // keeps just the calling thread and would otherwise inherit their state without their
        // threads.
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[1]);
            ChangeFromChild(pipeFds[0], presences);
        }
        ::close(pipeFds[0]);
        MessageLoop loop;
        XmppHost host;
        // Hooked before the first connection, since WaitFor and Fired look at the events recorded
        // for these paths.
        host.Hook(kConnected);
        host.Hook(kRegister);
        // Starts from the peer's profile and replaces the account. The process id in the name
        // keeps a new run from colliding with accounts that earlier runs registered.
        TVxXMPPProfile profile = XmppHost::Profile(kPeer, XmppServer::Get().StartTlsPort());
        profile.JID = u"benchcontacts" + Utf8ToWide(std::to_string(::getpid())) + u"@" +
                      Utf8ToWide(XmppServer::Get().Domain());
        profile.Password = u"bench-pw";
        bool ok = MakeAccount(host, profile, contacts) && RosterLoad(host, profile, contacts);
        ok = ok && PresenceRate(host, profile, pipeFds[1], presences);
        ::close(pipeFds[1]);
        // With the write end closed, a child still waiting for its go reads end of file and exits,
        // so waitpid returns even if an earlier step failed.
        int status = 0;
        ::waitpid(child, &status, 0);
        return ok ? 0 : 1;
    } catch (const EOleSysError& e) {
        std::fprintf(stderr, "%s %08X\n", e.what(), static_cast<unsigned>(e.ErrorCode()));
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
