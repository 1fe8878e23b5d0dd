// The roster tree with 5,000 contacts in 50 groups, in both layouts, on Qt's
// offscreen platform: the rebuild into the model and the view, 1,000
// presence changes applied (with offline contacts shown, and hidden), the
// filter with a text and cleared, and one full paint of the window's tree;
// the fill as at login (an empty tree, then one roster push per contact and
// one presence per online contact, until the loop is idle) with a fifth of
// the contacts and with all of them, to show it grows in step with the
// roster; then the process's resident memory. The rebuild and the changes
// also run on a store without model or view. The contacts are roster items
// of the program's own kind without a server (half of them online, one in
// ten with two resources), so the figures are the tree's own; each figure
// that has a goal prints it beside. A presence change also runs alone in
// its turn, at a fifth of the contacts and at all of them. Last, a flat
// roster as organisations import it, 50,000 contacts in one group: a
// presence change alone in its turn and the fill, against the same goals.
// Main thread.
// Usage: kelvo_roster_bench [contacts] [groups] [changes]
#include "kelvo/GuiTestApp.h"
#include "kelvo/roster/RosterFixture.h"
#include "kelvo/roster/RosterTree.h"

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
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

constexpr double kChangeGoalMs = 0.05;
constexpr double kFillGoalMs = 1000; // at 50,000 contacts
constexpr double kLinearGoal = 1.5;  // per-contact cost, all contacts over a fifth
// Changes told to the view row by row: fewer than a burst in one turn.
constexpr int kRowByRow = 100;

const char* Verdict(double value, double goal) { return value < goal ? "met" : "MISSED"; }

// Turns the loop until the widget has painted: the window draws what a
// rebuild changed at its next frame, not in the turn that changed it.
void WaitForPaint(QWidget& widget)
{
    struct TSeen : QObject {
        bool Painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            Painted = Painted || event->type() == QEvent::Paint;
            return false;
        }
    } seen;
    widget.installEventFilter(&seen);
    const auto until = Steady::now() + std::chrono::seconds(2);
    while (!seen.Painted && Steady::now() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    widget.removeEventFilter(&seen);
}

// The online contacts as they were made, whatever the changes before did.
void ResetPresence(const std::vector<ComPtr<TItem>>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->SetOnline(i % 2 ? TVxGroupList{} : i % 10 == 0 ? TVxGroupList{u"pc", u"phone"} : TVxGroupList{u"pc"});
}

// Each change turns a contact online or offline.
template <class Store>
double Changes(Store& store, const std::vector<ComPtr<TItem>>& items, int changes)
{
    std::mt19937 random(42);
    const auto start = Steady::now();
    for (int i = 0; i < changes; ++i) {
        TItem& item = *items[random() % items.size()];
        item.SetOnline(ItemResources(&item).empty() ? TVxGroupList{u"pc"} : TVxGroupList{});
        store.UpdateRosterItem(&item);
    }
    QApplication::processEvents();
    return Ms(Steady::now() - start);
}

// The fill at login: the roster's pushes one by one into an empty tree, then
// the presences, as the library's events bring them; until the loop is idle.
template <class Tree>
double Fill(const std::vector<ComPtr<TItem>>& items)
{
    ResetPresence(items);
    Tree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 700);
    tree.show();
    tree.SetShowOffline(false);
    tree.Store().Rebuild({});
    QApplication::processEvents();
    const auto start = Steady::now();
    std::vector<TVxGroupList> online;
    for (const ComPtr<TItem>& item : items) {
        online.push_back(ItemResources(item.Get()));
        item->SetOnline({});
        tree.Store().AddRosterItem(item.Get());
    }
    QApplication::processEvents();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!online[i].empty()) {
            items[i]->SetOnline(online[i]);
            tree.Store().UpdateRosterItem(items[i].Get());
        }
    QApplication::processEvents();
    tree.grab();
    return Ms(Steady::now() - start);
}

template <class Tree>
void Run(const char* layout, const std::vector<ComPtr<TItem>>& items, int changes)
{
    ResetPresence(items);
    Tree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 700);
    tree.show();
    QApplication::processEvents();
    std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());

    auto start = Steady::now();
    tree.Store().Rebuild(all);
    QApplication::processEvents();
    const double rebuild = Ms(Steady::now() - start);

    const double presence = Changes(tree.Store(), items, changes);
    const double rowByRow = Changes(tree.Store(), items, kRowByRow);
    tree.SetShowOffline(false);
    QApplication::processEvents();
    const double hiddenPresence = Changes(tree.Store(), items, changes);
    tree.SetShowOffline(true);
    QApplication::processEvents();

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

    std::printf("%-12s rebuild %8.1f ms | %d presence changes %8.1f ms (%.3f ms each, goal < %.2f: %s) | "
                "%d in a turn, told row by row: %.3f ms each (%s) | "
                "offline hidden: %.3f ms each (%s) | filter %7.1f ms, cleared %7.1f ms | full paint %5.1f ms (%dx%d)\n",
                layout, rebuild, changes, presence, presence / changes, kChangeGoalMs,
                Verdict(presence / changes, kChangeGoalMs), kRowByRow, rowByRow / kRowByRow,
                Verdict(rowByRow / kRowByRow, kChangeGoalMs), hiddenPresence / changes,
                Verdict(hiddenPresence / changes, kChangeGoalMs), filter, cleared, paint, shot.width(), shot.height());
}

// One change at a time, each alone in its turn of the loop (as presences come
// on a quiet day), with a fifth of the contacts and with all of them, timed
// once the rebuilt tree has been drawn: the view's own work for each and the
// open nodes it shows (the figure must not grow with either).
template <class Tree>
std::pair<double, int> Alone(const std::vector<ComPtr<TItem>>& items, int changes)
{
    ResetPresence(items);
    Tree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 700);
    tree.show();
    tree.Store().Rebuild(std::vector<ComPtr<IVxXMPPRosterItem>>(items.begin(), items.end()));
    // The rebuilt tree drawn first: its paint is no change's.
    WaitForPaint(tree);
    std::mt19937 random(7);
    const auto start = Steady::now();
    for (int i = 0; i < changes; ++i) {
        TItem& item = *items[random() % items.size()];
        item.SetOnline(ItemResources(&item).empty() ? TVxGroupList{u"pc"} : TVxGroupList{});
        tree.Store().UpdateRosterItem(&item);
        QApplication::processEvents();
    }
    const double each = Ms(Steady::now() - start) / changes;
    int open = 0;
    for (const TVxRosterNode* node : tree.Store().AllNodes())
        open += tree.isExpanded(tree.ViewIndex(node)) ? 1 : 0;
    return {each, open};
}

template <class Tree>
void RunAlone(const char* layout, const std::vector<ComPtr<TItem>>& items)
{
    constexpr int kAlone = 50;
    const std::vector<ComPtr<TItem>> fifth(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() / 5));
    const auto [small, smallOpen] = Alone<Tree>(fifth, kAlone);
    const auto [full, fullOpen] = Alone<Tree>(items, kAlone);
    std::printf("%-12s one change alone in its turn: %zu contacts %.3f ms (%d open nodes), %zu contacts %.3f ms "
                "(%d open nodes; goal < %.2f: %s; %.2f times that at a fifth, independent of the size: %s)\n",
                layout, fifth.size(), small, smallOpen, items.size(), full, fullOpen, kChangeGoalMs,
                Verdict(full, kChangeGoalMs), small > 0 ? full / small : 0.0,
                small > 0 && full / small < kLinearGoal ? "yes" : "NO");
}

template <class Tree>
void RunFill(const char* layout, const std::vector<ComPtr<TItem>>& items)
{
    const std::vector<ComPtr<TItem>> fifth(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() / 5));
    const double small = Fill<Tree>(fifth);
    const double full = Fill<Tree>(items);
    // In step with the roster: five times the contacts in about five times the time.
    const double perContact = small > 0 ? (full / static_cast<double>(items.size())) /
                                              (small / static_cast<double>(fifth.size()))
                                        : 0.0;
    std::printf("%-12s fill as at login: %zu contacts %8.1f ms, %zu contacts %8.1f ms (goal at 50,000 < %.0f ms: %s; "
                "per contact %.2f times that at a fifth, goal < %.1f: %s)\n",
                layout, fifth.size(), small, items.size(), full, kFillGoalMs,
                items.size() < 50000 ? "-" : Verdict(full, kFillGoalMs), perContact, kLinearGoal,
                Verdict(perContact, kLinearGoal));
}

// The same changes on a store without model or view: the rules' own share.
template <class Store>
void RunStore(const char* layout, const std::vector<ComPtr<TItem>>& items, int changes)
{
    ResetPresence(items);
    Store store(std::make_unique<TContext>());
    std::vector<ComPtr<IVxXMPPRosterItem>> all(items.begin(), items.end());
    const auto start = Steady::now();
    store.Rebuild(all);
    const double rebuild = Ms(Steady::now() - start);
    const double presence = Changes(store, items, changes);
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
    }
    std::printf("roster tree: %d contacts in %d groups\n", contacts, groups);
    RunStore<TVxSinglelevelRosterStore>("one-level", items, changes);
    RunStore<TVxMultilevelRosterStore>("multi-level", items, changes);
    Run<TVxSinglelevelRosterTree>("one-level", items, changes);
    Run<TVxMultilevelRosterTree>("multi-level", items, changes);
    RunAlone<TVxSinglelevelRosterTree>("one-level", items);
    RunFill<TVxSinglelevelRosterTree>("one-level", items);
    RunFill<TVxMultilevelRosterTree>("multi-level", items);
    // One group of 50,000 (the flat roster of an organisation).
    constexpr int kFlat = 50000;
    std::vector<ComPtr<TItem>> flat;
    for (int i = 0; i < kFlat; ++i) {
        const WideString n = Utf8ToWide(std::to_string(i));
        flat.push_back(MakeCom<TItem>(u"member" + n + u"@kelvo.test", u"Member " + n, TVxGroupList{u"Everyone"}));
    }
    std::printf("roster tree: %d contacts in one group\n", kFlat);
    RunAlone<TVxSinglelevelRosterTree>("one group", flat);
    RunFill<TVxSinglelevelRosterTree>("one group", flat);
    std::printf("resident memory: %.1f MiB before the contacts, %.1f MiB after every run\n", before / 1024.0,
                ResidentKiB() / 1024.0);
    return 0;
}
