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
// presence change alone in its turn (500 of them: mean and median), the
// same presence as the library brings it at login (on the event bus to the
// tree's hook, then the rows it changed laid out and drawn) and the fill,
// against the same goals. Main thread.
// Usage: kelvo_roster_bench [contacts] [groups] [changes]
#include "kelvo/GuiTestApp.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/QtLoopBackend.h"
#include "kelvo/roster/RosterFixture.h"
#include "kelvo/roster/RosterTree.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/loop/MessageLoop.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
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

// Notes the paints of a widget while it lives.
struct TPaints : QObject {
    explicit TPaints(QWidget& widget) : FWidget(widget) { FWidget.installEventFilter(this); }
    ~TPaints() override { FWidget.removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        Painted = Painted || event->type() == QEvent::Paint;
        return false;
    }
    bool Painted = false;

private:
    QWidget& FWidget;
};

// Turns the loop until the widget has painted: the window draws what a
// rebuild changed at its next frame, not in the turn that changed it.
void WaitForPaint(QWidget& widget)
{
    const TPaints seen(widget);
    const auto until = Steady::now() + std::chrono::seconds(2);
    while (!seen.Painted && Steady::now() < until)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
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
struct TAlone {
    double Mean = 0;
    double Median = 0;
    int Open = 0;
};

template <class Tree>
TAlone Alone(const std::vector<ComPtr<TItem>>& items, int changes)
{
    ResetPresence(items);
    Tree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 700);
    tree.show();
    tree.Store().Rebuild(std::vector<ComPtr<IVxXMPPRosterItem>>(items.begin(), items.end()));
    // The rebuilt tree drawn first: its paint is no change's.
    WaitForPaint(tree);
    std::mt19937 random(7);
    std::vector<double> each;
    for (int i = 0; i < changes; ++i) {
        TItem& item = *items[random() % items.size()];
        const auto start = Steady::now();
        item.SetOnline(ItemResources(&item).empty() ? TVxGroupList{u"pc"} : TVxGroupList{});
        tree.Store().UpdateRosterItem(&item);
        QApplication::processEvents();
        each.push_back(Ms(Steady::now() - start));
    }
    TAlone result;
    for (const double ms : each)
        result.Mean += ms / changes;
    result.Median = Median(each);
    for (const TVxRosterNode* node : tree.Store().AllNodes())
        result.Open += tree.isExpanded(tree.ViewIndex(node)) ? 1 : 0;
    return result;
}

// Presences as the library brings them, `perTurn` at a time: the items
// change, the library's events go on the bus (delivered in a later turn),
// the tree's hook finds each item through the session and tells the store,
// and the loop turns until every change of the turn is in the roster's
// counter and the work it queued has run (the rows that changed drawn when
// shown; the group's counter at most once per the model's interval). Mean
// and median of each change (a turn's time shared by its changes), in ms,
// and the paints that fell within the timed turns.
struct TThroughEvents {
    double Mean = 0;
    double Median = 0;
    int Paints = 0;
};

template <class Tree>
TThroughEvents ThroughEvents(const std::vector<ComPtr<TItem>>& items, int changes, int perTurn)
{
    ResetPresence(items);
    // The program's loop, through which the bus delivers what it was given.
    TQtLoopBackend backend;
    MessageLoop loop(backend);
    const ComPtr<TSession> session = MakeCom<TSession>();
    for (const ComPtr<TItem>& item : items)
        session->Roster->Put(item.Get());
    const TSessionRegistration registered(*session);
    std::int32_t presence = 0;
    OleCheck(RegisterEvent(EVENT_XMPP_PRESENCE_CHANGE, &presence));
    Tree tree(nullptr, std::make_unique<TContext>());
    tree.resize(300, 700);
    tree.show();
    tree.Store().Rebuild(std::vector<ComPtr<IVxXMPPRosterItem>>(items.begin(), items.end()));
    WaitForPaint(tree);
    std::mt19937 random(11);
    std::vector<double> each;
    TThroughEvents result;
    for (int i = 0; i < changes; i += perTurn) {
        const TPaints paints(*tree.viewport());
        const auto start = Steady::now();
        for (int j = 0; j < perTurn; ++j) {
            TItem& item = *items[random() % items.size()];
            const bool goesOnline = ItemResources(&item).empty();
            item.SetOnline(goesOnline ? TVxGroupList{u"pc"} : TVxGroupList{});
            Variant answer;
            OleCheck(FireEvent(presence, Variant(ItemJID(&item) + (goesOnline ? u"/pc" : u"")), Variant(), &answer,
                               false));
        }
        // The bus delivers in the order things were posted: once this call
        // has run, so has every event before it.
        bool delivered = false;
        PostCall([&delivered] { delivered = true; });
        const auto until = start + std::chrono::seconds(1);
        while (!delivered && Steady::now() < until)
            QApplication::processEvents();
        if (!delivered) {
            std::printf("(the changes were not delivered within a second)\n");
            return {};
        }
        QApplication::processEvents();
        each.push_back(Ms(Steady::now() - start) / perTurn);
        result.Paints += paints.Painted ? 1 : 0;
    }
    for (const double ms : each)
        result.Mean += ms / static_cast<double>(each.size());
    result.Median = Median(each);
    return result;
}

template <class Tree>
void RunAlone(const char* layout, const std::vector<ComPtr<TItem>>& items, int changes = 50)
{
    const std::vector<ComPtr<TItem>> fifth(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(items.size() / 5));
    const TAlone small = Alone<Tree>(fifth, changes);
    const TAlone full = Alone<Tree>(items, changes);
    std::printf("%-12s one change alone in its turn (%d changes, mean/median): %zu contacts %.3f/%.3f ms (%d open "
                "nodes), %zu contacts %.3f/%.3f ms (%d open nodes; goal < %.2f: %s; %.2f times that at a fifth, "
                "independent of the size: %s)\n",
                layout, changes, fifth.size(), small.Mean, small.Median, small.Open, items.size(), full.Mean,
                full.Median, full.Open, kChangeGoalMs, Verdict(full.Mean, kChangeGoalMs),
                small.Mean > 0 ? full.Mean / small.Mean : 0.0,
                small.Mean > 0 && full.Mean / small.Mean < kLinearGoal ? "yes" : "NO");
}

// A presence alone (with the paint it brings), and presences as a login
// brings them, many in one turn.
template <class Tree>
void RunThroughEvents(const char* layout, const std::vector<ComPtr<TItem>>& items, int changes)
{
    constexpr int kLoginTurn = 50;
    const TThroughEvents alone = ThroughEvents<Tree>(items, changes, 1);
    const TThroughEvents login = ThroughEvents<Tree>(items, changes * 4, kLoginTurn);
    std::printf("%-12s a presence through the bus, the hook and what it draws: %zu contacts, alone in its turn (%d "
                "changes, %d paints) mean %.3f ms, median %.3f ms (goal < %.2f: %s); %d in a turn as at login (%d "
                "changes, %d paints) %.3f ms each, median of the turns %.3f ms (%s)\n",
                layout, items.size(), changes, alone.Paints, alone.Mean, alone.Median, kChangeGoalMs,
                Verdict(alone.Mean, kChangeGoalMs), kLoginTurn, changes * 4, login.Paints, login.Mean,
                login.Median, Verdict(login.Mean, kChangeGoalMs));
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
    RunAlone<TVxSinglelevelRosterTree>("one group", flat, 500);
    RunThroughEvents<TVxSinglelevelRosterTree>("one group", flat, 500);
    RunFill<TVxSinglelevelRosterTree>("one group", flat);
    std::printf("resident memory: %.1f MiB before the contacts, %.1f MiB after every run\n", before / 1024.0,
                ResidentKiB() / 1024.0);
    return 0;
}
