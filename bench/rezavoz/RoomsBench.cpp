// The group-chat family's figures through the library's COM interfaces, as
// the program uses them. Needs the ejabberd harness:
//   tests/harness/ejabberd.sh start <dir>; KELVO_XMPP_HARNESS=<dir> rezavoz_rooms_bench [occupants] [messages]
// 1. Joining a room of 500 occupants (room4 with 500 resources on plain
//    sockets of a child process) until IVxXMPPRoomRoster.Count holds them
//    all and the own occupant: wall and CPU time, median of three joins.
// 2. 10,000 messages of another occupant (the child again) received through
//    the host event "/event/xmpp/conference/message": messages per second
//    and this process's CPU time per message.
#include "REZAVoz/session/XmppHost.h"
#include "harness/RawConnection.h"
#include "support/XmppServer.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;
using Steady = std::chrono::steady_clock;

namespace {

// A forked child plays the other occupants over raw connections, using Login and Join, while the
// parent measures through the COM interfaces. Two pipes keep them in step: the child reports with
// one byte that both rooms are ready, and the parent later sends one byte to start the talking.
// Closing that second pipe lets the child end. Host events pile up in lists, so the parent notes a
// list's size before an action and waits for it to grow.
constexpr const char16_t* kJoin = u"/event/xmpp/conference/join";
constexpr const char16_t* kLeave = u"/event/xmpp/conference/leave";
constexpr const char16_t* kGroupMessage = u"/event/xmpp/conference/message";
constexpr const char* kOccupant = "room4";

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Turns three bytes into four characters, treating missing bytes as zero and writing '=' in their
// place. For "a" (0x61), n is 0x610000, the first two groups are 24 and 16, and the result is
// "YQ==".
std::string Base64(const std::string& in)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The casts to unsigned char matter for bytes above 127, which would otherwise be
        // sign-extended where char is signed and spill into the neighbouring groups.
        const unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                           (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                           (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[n & 63] : '=';
    }
    return out;
}

// One login of the occupant account on the plain port with that resource.
std::unique_ptr<RawConnection> Login(const std::string& resource)
{
    const XmppServer& server = XmppServer::Get();
    const std::string header = "<?xml version='1.0'?><stream:stream to='" + server.Domain() +
                               "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
    auto c = std::make_unique<RawConnection>(server.Host(), server.PlainPort(), std::chrono::seconds(60));
    c->Send(header);
    c->ReadUntil("</stream:features>");
    // SASL PLAIN expects an authorization identity, the user name and the password, separated by
    // zero bytes. The identity is left empty. The leading zero is built as a one-character string
    // because a literal "\0" would be taken as empty.
    c->Send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
            Base64(std::string(1, '\0') + kOccupant + '\0' + server.User(kOccupant).password) + "</auth>");
    // Any answer without "success" raises an exception, which Child reports before exiting with 1.
    if (c->ReadUntil("success").find("success") == std::string::npos)
        throw std::runtime_error("occupant login refused");
    // XMPP restarts the stream after authentication, so the header is sent again and the new
    // features are awaited before a resource is bound.
    c->Send(header);
    c->ReadUntil("</stream:features>");
    c->Send("<iq type='set' id='b'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>" + resource +
            "</resource></bind></iq>");
    c->ReadUntil("</iq>");
    return c;
}

// Joins and waits for the own presence; the first occupant unlocks the new room.
void Join(RawConnection& c, const std::string& room, const std::string& nick, bool unlock)
{
    // Asking for no history keeps earlier room messages from being replayed to the occupant.
    c.Send("<presence to='" + room + "/" + nick + "'><x xmlns='http://jabber.org/protocol/muc'>"
           "<history maxstanzas='0'/></x></presence>");
    // Status code 110 marks the occupant's own presence, which a room sends after those of the
    // others, so the join is complete once it is read.
    c.ReadUntil("code='110'");
    if (unlock) {
        // An empty submitted form accepts the default settings. A newly created room keeps others
        // out until its owner has done so, hence the wait for the reply before the next occupant
        // tries.
        c.Send("<iq type='set' id='u' to='" + room + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
               "<x xmlns='jabber:x:data' type='submit'/></query></iq>");
        c.ReadUntil("id='u'");
    }
}

// The child: fills the big room, says so, waits; then talks in the small
// room when told, and ends when the pipe closes.
[[noreturn]] void Child(int toParent, int fromParent, const std::string& bigRoom, const std::string& talkRoom,
                        int occupants, int messages)
{
    // Exceptions are caught here so that the child never unwinds into main and carries on with the
    // parent's code.
    try {
        std::vector<std::unique_ptr<RawConnection>> all;
        for (int i = 0; i < occupants; ++i) {
            // Appended: GCC 12 at -O3 warns (wrongly) of overlapping copies in "b" + std::string.
            std::string user = "b", nick = "o";
            user += std::to_string(i);
            nick += std::to_string(i);
            // The occupants share one account and differ by resource (b0, b1, ...) and nickname
            // (o0, o1, ...). The connections are kept in the vector because the occupants must
            // stay in the room while the parent measures.
            all.push_back(Login(user));
            Join(*all.back(), bigRoom, nick, i == 0);
        }
        // The talker has its own connection and its own room, so it outlives the big room's
        // occupants. It creates that room and therefore has to unlock it.
        auto talker = Login("talk");
        Join(*talker, talkRoom, "talker", true);
        char c = 'r';
        // Reports that both rooms are ready, then blocks until the parent has finished its joins.
        // If the parent closes the pipe instead, read returns 0 and the child exits.
        if (::write(toParent, &c, 1) != 1 || ::read(fromParent, &c, 1) != 1)
            ::_exit(1);
        all.clear(); // the big room's occupants leave before the talking starts
        for (int i = 0; i < messages; ++i)
            talker->Send("<message type='groupchat' to='" + talkRoom + "'><body>message " + std::to_string(i) +
                         "</body></message>");
        ::read(fromParent, &c, 1);
        ::_exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "occupants: %s\n", e.what());
        ::_exit(1);
    }
}

// Gives 0 as long as the room has no roster, so it can be polled right after Join.
std::int32_t Count(IVxXMPPConferenceRoom* room)
{
    ComPtr<IVxXMPPRoomRoster> roster;
    std::int32_t n = 0;
    if (Succeeded(room->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster)
        OleCheck(roster->Get_Count(&n));
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const int occupants = argc > 1 ? std::atoi(argv[1]) : 500;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 10000;
    try {
        const XmppServer& server = XmppServer::Get();
        setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
        // The process id makes the room names new for each run, so the first occupant is the one
        // who creates and unlocks them.
        const std::string suffix = std::to_string(::getpid());
        const std::string bigRoom = "big-" + suffix + "@" + server.MucHost();
        const std::string talkRoom = "talk-" + suffix + "@" + server.MucHost();
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            return 2;
        std::fflush(stdout);
        // Taken before the fork, so the setup time printed later covers all logins and joins of
        // the child.
        const Steady::time_point fillStart = Steady::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(up[0]);
            ::close(down[1]);
            Child(up[1], down[0], bigRoom, talkRoom, occupants, messages);
        }
        ::close(up[1]);
        ::close(down[0]);
        char c = 0;
        // The parent's copy of the write end is closed by now, so if the child dies early this
        // read returns 0 instead of blocking for good.
        if (::read(up[0], &c, 1) != 1) {
            std::printf("rooms: the occupants could not be made\n");
            return 1;
        }
        std::printf("rooms: %d occupants joined by the setup in %.1f s\n", occupants,
                    Seconds(Steady::now() - fillStart));

        MessageLoop loop;
        XmppHost host;
        // The hooks are in place before the login, so the sizes compared later include all events
        // from the start.
        for (const char16_t* path : {kJoin, kLeave, kGroupMessage})
            host.Hook(path);
        if (!host.Login(XmppHost::Profile("room1", server.StartTlsPort())))
            return 1;
        ComPtr<IVxXMPPService> service;
        OleCheck(host.Session()->QueryServices(Utf8ToWide(server.MucHost()), {}, service.ReleaseAndGetAddressOf()));
        // The service's features are queried before it is asked for its conference interface;
        // without that interface the run ends.
        OleCheck(service->DiscoInfo(VARIANT_TRUE));
        const ComPtr<IVxXMPPConference> conference = service.As<IVxXMPPConference>();
        if (!conference)
            return 1;

        // 1. Joining the big room until every occupant is listed.
        ComPtr<IVxXMPPConferenceRoom> big;
        // CreateRoom gets the part before the '@', as the service already stands for the host:
        // "big-123@host" becomes "big-123".
        OleCheck(conference->CreateRoom(Utf8ToWide(bigRoom.substr(0, bigRoom.find('@'))), big.ReleaseAndGetAddressOf()));
        OleCheck(big->Set_NickName(u"bench"));
        std::vector<double> wall, cpu;
        for (int run = 0; run < 3; ++run) {
            const double cpu0 = ProcessCpuSeconds();
            const Steady::time_point t0 = Steady::now();
            OleCheck(big->Join());
            // Waits for 501 entries with 500 occupants, since the own occupant is listed too.
            if (!XmppHost::Pump([&] { return Count(big.Get()) >= occupants + 1; }, std::chrono::seconds(120))) {
                std::printf("rooms: the occupant list stopped at %d\n", Count(big.Get()));
                return 1;
            }
            wall.push_back(Seconds(Steady::now() - t0));
            cpu.push_back(ProcessCpuSeconds() - cpu0);
            // Both figures are already taken, so leaving isn't measured. Waiting for a new leave
            // event lets the next run join from outside the room.
            const std::size_t leaves = host.Fired(kLeave).size();
            OleCheck(big->Leave(u""));
            XmppHost::Pump([&] { return host.Fired(kLeave).size() > leaves; }, std::chrono::seconds(30));
        }
        // Wall and CPU times are sorted separately, so the two medians may come from different
        // runs.
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("rooms: join of %d occupants until the list is complete: %.3f s wall, %.3f s CPU (median of 3)\n",
                    occupants, wall[1], cpu[1]);

        // 2. Messages of the small room through the host events.
        ComPtr<IVxXMPPConferenceRoom> talk;
        OleCheck(conference->CreateRoom(Utf8ToWide(talkRoom.substr(0, talkRoom.find('@'))), talk.ReleaseAndGetAddressOf()));
        OleCheck(talk->Set_NickName(u"bench"));
        // Join events of the big room may already be in the list, so growth is awaited rather than
        // a fixed size.
        const std::size_t joins = host.Fired(kJoin).size();
        OleCheck(talk->Join());
        XmppHost::Pump([&] { return host.Fired(kJoin).size() > joins; }, std::chrono::seconds(30));
        const std::size_t before = host.Fired(kGroupMessage).size();
        const double cpu0 = ProcessCpuSeconds();
        // The clock starts before the go is written, so the time also covers the child closing the
        // big room's connections before its first message.
        const Steady::time_point t0 = Steady::now();
        c = 'g';
        if (::write(down[1], &c, 1) != 1)
            return 1;
        // Stops at the full number or after 300 seconds. In the second case the figures are still
        // printed for what arrived, and the exit code is 1.
        const bool all = XmppHost::Pump(
            [&] { return host.Fired(kGroupMessage).size() >= before + static_cast<std::size_t>(messages); },
            std::chrono::seconds(300));
        const double elapsed = Seconds(Steady::now() - t0);
        const double used = ProcessCpuSeconds() - cpu0;
        const std::size_t received = host.Fired(kGroupMessage).size() - before;
        // With nothing received, the CPU figure is printed as 0 rather than divided by zero.
        std::printf("rooms: %zu of %d room messages through the host events in %.3f s: %.0f per second, "
                    "%.1f us CPU per message\n",
                    received, messages, elapsed, static_cast<double>(received) / elapsed,
                    received ? used * 1e6 / static_cast<double>(received) : 0.0);
        ::close(down[1]);
        // Closing the pipe releases the child from its last read, which has kept the talker
        // connected until the measurement was over, and waitpid then collects it.
        int status = 0;
        ::waitpid(child, &status, 0);
        return all ? 0 : 1;
    } catch (const EOleSysError& e) {
        std::fprintf(stderr, "%s %08X\n", e.what(), static_cast<unsigned>(e.ErrorCode()));
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
