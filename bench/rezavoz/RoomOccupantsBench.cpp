// The room's occupant list in the library at 100 / 1,000 / 3,000 occupants,
// over a stream the bench plays (no server): a join (every occupant's
// presence, then the own one) until the list holds them all, and one status
// change of an occupant in the full room. Three runs each, the median with
// min-max, wall and CPU time of this (single) thread.
// Usage: rezavoz_room_occupants_bench [occupants...]. Main thread only.
#include "REZAVoz/ScriptedStream.h"
#include "REZAVoz/discovery/VxXMPPService.h"
#include "REZAVoz/rooms/VxXMPPConference.h"
#include "REZAVoz/rooms/VxXMPPConferenceRoom.h"
#include "REZAVoz/rooms/VxXMPPRoomRoster.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vx;
using namespace vxtest;
using Steady = std::chrono::steady_clock;

namespace {

const WideString kRoom = u"team@conference.kelvo.test";

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

WideString Num(int i) { return Utf8ToWide(std::to_string(i)); }

WideString Presence(int i, const WideString& show)
{
    return u"<presence from='" + kRoom + u"/Occupant " + Num(i) + u"'>" +
           (show.empty() ? WideString() : u"<show>" + show + u"</show>") +
           u"<x xmlns='http://jabber.org/protocol/muc#user'><item jid='user" + Num(i) +
           u"@kelvo.test/desk' affiliation='" + (i % 10 == 0 ? u"member" : u"none") +
           u"' role='participant'/></x></presence>";
}

// alice joining `team` over a played stream.
class Bench : public ScriptedSession {
public:
    Bench()
    {
        InstallConferenceFeature();
        service->Features().AddString(u"http://jabber.org/protocol/muc");
        ComPtr<IVxXMPPConferenceRoom> made;
        if (Failed(service.As<IVxXMPPConference>()->CreateRoom(u"team", made.ReleaseAndGetAddressOf())))
            std::abort();
        room = static_cast<TVxXMPPConferenceRoom*>(made.Get());
        if (Failed(room->Set_NickName(u"alice")) || Failed(room->Join()))
            std::abort();
    }
    ~Bench() override
    {
        room.Reset();
        service->Detach();
    }
    void TestBody() override {}

    ComPtr<TVxXMPPService> service = MakeCom<TVxXMPPService>(u"conference.kelvo.test", u"");
    ComPtr<TVxXMPPConferenceRoom> room;
};

struct Figure {
    double wall = 0, cpu = 0;
};

struct Run {
    Figure join;   // ms for the whole join
    Figure change; // µs per status change
};

Run Once(int occupants)
{
    // The stanzas are parsed beforehand: the figure is the list's, not the reader's.
    std::vector<std::unique_ptr<TXMLTag>> joins;
    for (int i = 0; i < occupants; ++i)
        joins.push_back(CreateTagFromXML(Presence(i, u"")));
    constexpr int kChanges = 1000;
    std::vector<std::unique_ptr<TXMLTag>> changes;
    for (int i = 0; i < kChanges; ++i)
        changes.push_back(CreateTagFromXML(Presence((i * 7919) % occupants, i % 2 ? u"away" : u"dnd")));
    const auto own = CreateTagFromXML(u"<presence from='" + kRoom + u"/alice'><x "
                                      u"xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' "
                                      u"role='moderator'/><status code='110'/></x></presence>");

    Bench bench;
    Run run;
    auto wall = Steady::now();
    double cpu = ThreadCpuMs();
    for (const auto& tag : joins)
        bench.room->CallBackPres(*tag);
    bench.room->CallBackPres(*own);
    run.join = {std::chrono::duration<double, std::milli>(Steady::now() - wall).count(), ThreadCpuMs() - cpu};
    if (bench.room->RosterObj().Items().size() != static_cast<std::size_t>(occupants) + 1) {
        std::fprintf(stderr, "the list holds %zu of %d occupants\n", bench.room->RosterObj().Items().size(),
                     occupants + 1);
        std::exit(1);
    }
    wall = Steady::now();
    cpu = ThreadCpuMs();
    for (const auto& tag : changes)
        bench.room->CallBackPres(*tag);
    run.change = {std::chrono::duration<double, std::micro>(Steady::now() - wall).count() / kChanges,
                  (ThreadCpuMs() - cpu) * 1000 / kChanges};
    if (bench.room->RosterObj().Items().size() != static_cast<std::size_t>(occupants) + 1)
        std::exit(1);
    // The events the presences posted are delivered (and dropped: no host listens).
    MessageLoop::Current()->ProcessMessages();
    return run;
}

void Print(const char* what, int occupants, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-34s %6d  median %10.3f  min %10.3f  max %10.3f  %s\n", what, occupants, values[values.size() / 2],
                values.front(), values.back(), unit);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 3000};
    for (const int n : sizes) {
        std::vector<double> joinWall, joinCpu, changeWall, changeCpu;
        for (int r = 0; r < 3; ++r) {
            const Run run = Once(n);
            joinWall.push_back(run.join.wall);
            joinCpu.push_back(run.join.cpu);
            changeWall.push_back(run.change.wall);
            changeCpu.push_back(run.change.cpu);
        }
        Print("join, list settled (wall)", n, joinWall, "ms");
        Print("join, list settled (cpu)", n, joinCpu, "ms");
        Print("one status change (wall)", n, changeWall, "us");
        Print("one status change (cpu)", n, changeCpu, "us");
    }
    return 0;
}
