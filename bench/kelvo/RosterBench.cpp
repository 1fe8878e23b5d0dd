// The roster tree with 5,000 contacts in 50 groups, in both layouts, on Qt's
// offscreen platform: the rebuild into the model and the view, 1,000
// presence changes applied, the filter with a text and cleared, and one full
// paint of the window's tree; then the process's resident memory. The
// rebuild and the changes also run on a store without model or view. The
// contacts are roster items of the program's own kind without a server (half
// of them online, one in ten with two resources), so the figures are the
// tree's own. Main thread. Usage: kelvo_roster_bench [contacts] [groups] [changes]
#include "kelvo/GuiTestApp.h"
#include "kelvo/roster/RosterFixture.h"
#include "kelvo/roster/RosterTree.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

using namespace vx;
using namespace vx::host;
using namespace vx::host::test;
using Steady = std::chrono::steady_clock;

namespace {

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

template <class Tree>
void Run(const char* layout, const std::vector<ComPtr<TItem>>& items, int changes)
{
    Tree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 700);
    tree.show();
    QApplication::processEvents();
    std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());

    auto start = Steady::now();
    tree.Store().Rebuild(all);
    QApplication::processEvents();
    const double rebuild = Ms(Steady::now() - start);

    std::mt19937 random(42);
    start = Steady::now();
    for (int i = 0; i < changes; ++i) {
        TItem& item = *items[random() % items.size()];
        item.SetOnline(ItemResources(&item).empty() ? TVxGroupList{u"pc"} : TVxGroupList{});
        tree.Store().UpdateRosterItem(&item);
    }
    QApplication::processEvents();
    const double presence = Ms(Steady::now() - start);

    start = Steady::now();
    tree.ApplyFilter(u"Contact 12");
    QApplication::processEvents();
    const double filter = Ms(Steady::now() - start);
    start = Steady::now();
    tree.ApplyFilter(u"");
    QApplication::processEvents();
    const double cleared = Ms(Steady::now() - start);

    start = Steady::now();
    const QImage shot = tree.grab().toImage();
    const double paint = Ms(Steady::now() - start);

    std::printf("%-12s rebuild %8.1f ms | %d presence changes %8.1f ms (%.3f ms each) | filter %7.1f ms, "
                "cleared %7.1f ms | full paint %5.1f ms (%dx%d)\n",
                layout, rebuild, changes, presence, presence / changes, filter, cleared, paint, shot.width(),
                shot.height());
}

// The same changes on a store without model or view: the rules' own share.
template <class Store>
void RunStore(const char* layout, const std::vector<ComPtr<TItem>>& items, int changes)
{
    Store store(std::make_unique<TContext>());
    std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());
    auto start = Steady::now();
    store.Rebuild(all);
    const double rebuild = Ms(Steady::now() - start);
    std::mt19937 random(42);
    start = Steady::now();
    for (int i = 0; i < changes; ++i) {
        TItem& item = *items[random() % items.size()];
        item.SetOnline(ItemResources(&item).empty() ? TVxGroupList{u"pc"} : TVxGroupList{});
        store.UpdateRosterItem(&item);
    }
    const double presence = Ms(Steady::now() - start);
    std::printf("%-12s store alone: rebuild %8.1f ms | %d presence changes %8.1f ms (%.3f ms each)\n", layout,
                rebuild, changes, presence, presence / changes);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vxtest::GuiApp();
    const int contacts = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int groups = argc > 2 ? std::atoi(argv[2]) : 50;
    const int changes = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (contacts <= 0 || groups <= 0 || changes <= 0) {
        std::fprintf(stderr, "usage: kelvo_roster_bench [contacts] [groups] [changes]\n");
        return 2;
    }
    const long before = ResidentKiB();
    std::vector<ComPtr<TItem>> items;
    for (int i = 0; i < contacts; ++i) {
        const WideString n = Utf8ToWide(std::to_string(i));
        // Every fifth group nests one level in the several-level layout.
        const int g = i % groups;
        WideString group = u"Group " + Utf8ToWide(std::to_string(g));
        if (g % 5 == 0)
            group = u"Dept " + Utf8ToWide(std::to_string(g / 5)) + u"\\" + group;
        items.push_back(MakeCom<TItem>(u"contact" + n + u"@kelvo.test", u"Contact " + n, TVxGroupList{group}));
        items.back()->SetOnline(i % 2 ? TVxGroupList{} : i % 10 == 0 ? TVxGroupList{u"pc", u"phone"} : TVxGroupList{u"pc"});
    }
    std::printf("roster tree: %d contacts in %d groups\n", contacts, groups);
    RunStore<TVxSinglelevelRosterStore>("one-level", items, changes);
    RunStore<TVxMultilevelRosterStore>("multi-level", items, changes);
    Run<TVxSinglelevelRosterTree>("one-level", items, changes);
    Run<TVxMultilevelRosterTree>("multi-level", items, changes);
    std::printf("resident memory: %.1f MiB before the contacts, %.1f MiB after both layouts\n", before / 1024.0,
                ResidentKiB() / 1024.0);
    return 0;
}
