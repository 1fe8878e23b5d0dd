// Room invitations a stranger floods the user with, on Qt's offscreen platform
// without a server: 3,000 invitations with 20 KB reasons (the invitations of
// the program's own kind, so the figures are what the program keeps of them)
// come while the first one's window is shown; through two rooms (one through
// the first, the rest through the second) and through as many rooms as
// invitations. For each: the resident memory before and after, how many
// wait, and how many windows were opened. Each run in a process of its own,
// so memory one run freed does not hide the next one's. Main thread.
// Usage: kelvo_invitation_bench [rooms [invitations [reason characters]]]
//   (with no arguments: both runs with the defaults)
#include "kelvo/GuiTestApp.h"
#include "kelvo/rooms/Invited.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vx;
using namespace vx::host;

namespace {

class TInvite : public VxImplements<TVxDispatchObject, IVxXMPPConferenceInvite> {
public:
    TInvite(WideString room, WideString reason) : Room(std::move(room)), Reason(std::move(reason)) {}
    HRESULT Declines(const WideString&) override { return S_OK; }
    HRESULT Get_FromID(WideString* result) override { return *result = u"stranger@kelvo.test/desk", S_OK; }
    HRESULT Get_RoomJID(WideString* result) override { return *result = Room, S_OK; }
    HRESULT Get_Body(WideString* result) override { return *result = Reason, S_OK; }
    HRESULT Get_Password(WideString* result) override { return result->clear(), S_OK; }

    WideString Room, Reason;
};

// The resident memory of this process, in MiB.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

int Run(int rooms, int invitations, int reasonLength)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vxtest::GuiApp();
    int windows = 0;
    const auto show = [&](const TRoomInvitation& invitation) {
        ++windows;
        (new TfrmInited)->ShowInvite(invitation);
    };
    // The first window up, as in the program: everything after it waits.
    OfferRoomInvitation(MakeCom<TInvite>(u"room0@conference.kelvo.test", u"first").Get(), true, show);
    QApplication::processEvents();
    const double before = ResidentMiB();
    for (int i = 1; i < invitations; ++i) {
        const int room = rooms <= 1 ? 0 : 1 + (i - 1) % (rooms - 1);
        const WideString jid = u"room" + Utf8ToWide(std::to_string(room)) + u"@conference.kelvo.test";
        // Each reason its own text, as each came in a stanza of its own.
        WideString reason(static_cast<std::size_t>(reasonLength), static_cast<char16_t>(u'a' + i % 26));
        OfferRoomInvitation(MakeCom<TInvite>(jid, std::move(reason)).Get(), true, show);
    }
    QApplication::processEvents();
    const double after = ResidentMiB();
    std::printf("%d invitations with %d-character reasons through %d rooms: resident %.1f MiB before, %.1f MiB "
                "after (+%.1f MiB); %zu waiting, %d window(s) opened\n",
                invitations, reasonLength, rooms, before, after, after - before, WaitingInvitations(), windows);
    std::fflush(stdout);
    CloseInvitationWindows();
    QApplication::processEvents();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int invitations = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int reason = argc > 3 ? std::atoi(argv[3]) : 20000;
    if (argc > 1)
        return Run(std::atoi(argv[1]), invitations, reason);
    for (const int rooms : {2, invitations}) {
        const pid_t child = fork();
        if (child == 0)
            _exit(Run(rooms, invitations, reason));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    return 0;
}
