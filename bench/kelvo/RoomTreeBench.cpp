// The room window's occupant tree at 100 / 1,000 / 3,000 occupants on Qt's
// offscreen platform, shown in a window: one fill of every occupant (the
// window's refresh) until drawn; a join as the presences arrive (one node
// per occupant, the loop turning after every 25 of them, as a read of the
// stream brings them, then drawn, the rows of the last frame included); one
// status change of an occupant in the full room (its node updated and
// moved), alone and with the loop turning (drawn). Three runs each, the
// median with min-max, wall time of the main thread. The occupants are room
// occupants of the program's own kind without a server, so the figures are
// the tree's own. Main thread.
// Usage: kelvo_room_tree_bench [occupants...]
#include "kelvo/GuiTestApp.h"
#include "kelvo/roster/RosterFixture.h"
#include "kelvo/roster/RoomRosterTree.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;
using Steady = std::chrono::steady_clock;

namespace {

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class TOccupant : public VxImplements<TVxDispatchObject, IVxXMPPRoomRosterItem> {
public:
    TOccupant(WideString nick, TVxXMPPPresenceShow show, TVxXMPPRoomAffiliations affiliation)
        : Nick(std::move(nick)), Show(show), Affiliation(affiliation)
    {
    }
    HRESULT Get_NickName(WideString* result) override { return *result = Nick, S_OK; }
    HRESULT Set_NickName(const WideString& value) override { return Nick = value, S_OK; }
    HRESULT Get_RoomJID(WideString* result) override { return *result = u"room@conference.kelvo.test", S_OK; }
    HRESULT Get_JID(WideString* result) override { return result->clear(), S_OK; }
    HRESULT Get_Presence(IVxXMPPPresence** result) override
    {
        return *result = CreateAddRef<TPresence>(Show, WideString()), S_OK;
    }
    HRESULT Get_Role(TVxXMPPRoomRole* result) override { return *result = XMPPrrParticipant, S_OK; }
    HRESULT Set_Role(TVxXMPPRoomRole) override { return E_NOTIMPL; }
    HRESULT Get_Affiliation(TVxXMPPRoomAffiliations* result) override { return *result = Affiliation, S_OK; }
    HRESULT Set_Affiliation(TVxXMPPRoomAffiliations value) override { return Affiliation = value, S_OK; }

    WideString Nick;
    TVxXMPPPresenceShow Show;
    TVxXMPPRoomAffiliations Affiliation;
};

std::vector<ComPtr<TOccupant>> Occupants(int count)
{
    std::vector<ComPtr<TOccupant>> all;
    for (int i = 0; i < count; ++i) {
        // Nicknames in no order; one in ten a member, one in fifty an admin.
        const int n = (i * 7919) % (count * 3 + 1);
        all.push_back(MakeCom<TOccupant>(u"Occupant " + Utf8ToWide(std::to_string(n)),
                                         i % 4 ? XMPPswNone : XMPPswAway,
                                         i % 50 == 0 ? XMPPraAdmin : i % 10 == 0 ? XMPPraMember : XMPPraNone));
    }
    return all;
}

struct Run {
    double fill = 0, join = 0, change = 0, changeDrawn = 0;
};

Run Once(int count)
{
    const auto occupants = Occupants(count);
    std::vector<IVxXMPPRoomRosterItem*> raw;
    for (const auto& o : occupants)
        raw.push_back(o.Get());
    Run run;
    {
        TVxRoomRosterTree tree;
        tree.resize(220, 600);
        tree.show();
        QApplication::processEvents();
        const auto start = Steady::now();
        tree.SetOccupants(raw);
        QApplication::processEvents();
        tree.repaint();
        run.fill = Ms(Steady::now() - start);
        if (tree.NodeCount() != count)
            std::exit(1);

        // One change: an occupant goes away and back, its node moved each time.
        constexpr int kChanges = 200;
        for (const bool drawn : {false, true}) {
            const auto changeStart = Steady::now();
            for (int i = 0; i < kChanges; ++i) {
                TOccupant& o = *occupants[static_cast<std::size_t>((i * 104729) % count)];
                o.Show = o.Show == XMPPswNone ? XMPPswOffline : XMPPswNone;
                tree.UpdateOccupant(&o);
                if (drawn)
                    QApplication::processEvents();
            }
            QApplication::processEvents();
            (drawn ? run.changeDrawn : run.change) = Ms(Steady::now() - changeStart) / kChanges;
        }
    }
    {
        TVxRoomRosterTree tree;
        tree.resize(220, 600);
        tree.show();
        QApplication::processEvents();
        const auto start = Steady::now();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            tree.AddOccupant(raw[i]);
            if (i % 25 == 24)
                QApplication::processEvents();
        }
        // Drawn: the rows that came within the last frame wait for its end.
        while (tree.DrawHeld())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        tree.repaint();
        run.join = Ms(Steady::now() - start);
        if (tree.NodeCount() != count)
            std::exit(1);
    }
    return run;
}

void Print(const char* what, int count, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%-44s %6d  median %10.3f  min %10.3f  max %10.3f  %s\n", what, count, values[values.size() / 2],
                values.front(), values.back(), unit);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vxtest::GuiApp();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 3000};
    for (const int n : sizes) {
        if (n <= 0)
            return 2;
        std::vector<double> fill, join, change, changeDrawn;
        for (int r = 0; r < 3; ++r) {
            const Run run = Once(n);
            fill.push_back(run.fill);
            join.push_back(run.join);
            change.push_back(run.change);
            changeDrawn.push_back(run.changeDrawn);
        }
        Print("one fill of every occupant, drawn", n, fill, "ms");
        Print("a join, one node per presence, drawn", n, join, "ms");
        Print("one status change (node moved)", n, change, "ms");
        Print("one status change (node moved, drawn)", n, changeDrawn, "ms");
    }
    return 0;
}
