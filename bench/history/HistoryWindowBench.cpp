// History window figures on a store holding one peer of many messages and
// thousands of other peer logs: rebuilding the tree, ShowContact to the last
// page on screen, and a search from its last key to its page on screen; each
// with a recording view, the plain view and (with a display) the chat view on
// the shipped theme, and beside it the store's own time for the same reads.
// The chat view's times are the program's (the calls into the view and the
// window's drawing); "on the page" adds the wait until the page has run them.
// Usage: kelvo_history_window_bench [messages] [logs] [folder]
// (1000000 and 5000 by default; a folder keeps the store for the next run).
// Offscreen Qt; main thread only.
#include "Components/VxComponent/VxButtonEdit.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "kelvo/core/Folders.h"
#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/historybrowser/HistoryForm.h"
#include "kelvo/historychatview/HistoryChatView.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::history;
using namespace vxtest;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char16_t* kPeer = u"alice@kelvo.local";
constexpr int kRuns = 5;

double Ms(SteadyClock::time_point since) { return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count(); }

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

WideString W(const std::string& text) { return Utf8ToWide(text); }

// Keeps nothing but a count: the window's own work without drawing.
class CountingView : public IVxHistoryView {
public:
    explicit CountingView(QWidget* parent) : FWidget(new QWidget(parent)) {}
    QWidget* Widget() override { return FWidget; }
    void ClearContent() override { Count = 0; }
    void AppendMessage(IVxXMPPMessage*, bool) override { ++Count; }
    void SetExternal(IDispatch*) override {}
    int Count = 0;

private:
    QWidget* FWidget;
};

// The peer's messages (every 1000th with the needle) and one message in each
// other log, written in large transactions as the store's own bench does.
void Fill(const std::string& folder, FakeLogin& login, std::int64_t messages, int logs)
{
    const auto start = SteadyClock::now();
    fs::create_directories(folder);
    auto state = std::make_shared<TVxMessageStore>();
    state->Host = login.Host();
    state->Database = std::make_unique<sqlite::TSQLiteDatabase>((fs::path(folder) / "Messages.db").string(), 15000,
                                                                MessageStoreKey(login.Own));
    // The index is opened on the peer's log alone: the other logs, made
    // afterwards, are indexed as they are written.
    state->Counts.Open(state->Db());
    std::vector<ComPtr<TVxDataBaseMessageLog2>> all{MakeCom<TVxDataBaseMessageLog2>(state, kPeer)};
    state->Search.Open(state->Db(), {all[0]->TableName()}, {});
    auto m = Message(WideString(kPeer) + u"/pc", login.OwnFull, u"");
    for (std::int64_t done = 0; done < messages;) {
        const std::int64_t batch = std::min<std::int64_t>(50000, messages - done);
        state->Db().Execute(u"BEGIN");
        for (std::int64_t i = done; i < done + batch; ++i) {
            m->Body = u"message number " + W(std::to_string(i)) +
                      (i % 1000 == 999 ? u" with the needle inside" : u" about nothing in particular");
            m->Stamp = 46000 + static_cast<double>(i) / 86400.0;
            if (Failed(all[0]->Add(m.Get()))) {
                std::fprintf(stderr, "storing failed at %lld\n", static_cast<long long>(i));
                std::exit(1);
            }
        }
        state->Db().Commit();
        done += batch;
        std::fprintf(stderr, "\r%lld of %lld messages", static_cast<long long>(done), static_cast<long long>(messages));
    }
    state->Db().Execute(u"BEGIN");
    for (int i = 0; i < logs; ++i) {
        const WideString jid = u"peer" + W(std::to_string(i)) + (i % 10 == 0 ? u".service" : u"@kelvo.local");
        all.push_back(MakeCom<TVxDataBaseMessageLog2>(state, jid));
        (void)all.back()->Add(Message(jid + u"/pc", login.OwnFull, u"hello").Get());
    }
    state->Db().Commit();
    std::fprintf(stderr, "\nstore made in %.1f s\n", Ms(start) / 1000);
}

// A roster of a fifth of the peers in 20 groups (some in two), 100 bookmarked rooms.
TVxHistoryTreeHost PeersHost(int logs)
{
    auto roster = std::make_shared<std::map<WideString, host::TVxGroupList>>();
    auto rooms = std::make_shared<std::map<WideString, WideString>>();
    for (int i = 0; i < logs; ++i) {
        const WideString jid = u"peer" + W(std::to_string(i)) + u"@kelvo.local";
        if (i % 5 == 1)
            (*roster)[jid] = {u"Group " + W(std::to_string(i % 20)), i % 3 ? WideString() : WideString(u"normal")};
        else if (i % 50 == 3)
            (*rooms)[jid] = u"Room " + W(std::to_string(i));
    }
    (*roster)[kPeer] = {u"Colleagues"};
    TVxHistoryTreeHost host;
    host.RosterGroups = [roster](const WideString& jid) -> std::optional<host::TVxGroupList> {
        const auto it = roster->find(jid);
        return it == roster->end() ? std::nullopt : std::optional(it->second);
    };
    host.BookmarkedRoom = [rooms](const WideString& jid) -> std::optional<WideString> {
        const auto it = rooms->find(jid);
        return it == rooms->end() ? std::nullopt : std::optional(it->second);
    };
    host.RoomName = host.BookmarkedRoom;
    host.ShowJID = [](const WideString& jid) { return jid; };
    host.ImageIndex = [](const WideString&) { return -1; };
    host.SingleLevel = [] { return true; };
    return host;
}

// The store's own time for a page: the count and the page's 40 messages
// under the filter, read afresh.
double StoreMs(IVxMessageLog* log, const WideString& body)
{
    const auto start = SteadyClock::now();
    OleCheck(log->SetFilter(-1, {}, {}, 0, 0, {}, body));
    std::int32_t count = 0;
    OleCheck(log->Count(&count));
    for (std::int32_t i = std::max(0, (count - 1) / 40 * 40); i < count; ++i) {
        ComPtr<IVxXMPPMessage> item;
        OleCheck(log->Item(i, item.ReleaseAndGetAddressOf()));
    }
    return Ms(start);
}

void Settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents();
}

// Runs the loop until the condition holds or a minute has gone.
bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Until the chat view's page has run every call made so far and holds the
// text: its answer to a read sent after them.
void UntilOnPage(TVxHtmlEditor& view, const QString& text)
{
    auto done = std::make_shared<bool>(false);
    const QString script = QStringLiteral("document.body.textContent.indexOf(%1) >= 0")
                               .arg(QStringLiteral("'") + text + QStringLiteral("'"));
    PumpUntil([&] {
        if (!*done) {
            auto answered = std::make_shared<std::optional<bool>>();
            view.RunScript(script, [answered](const QVariant& v) { *answered = v.toBool(); });
            PumpUntil([&] { return answered->has_value(); });
            *done = answered->value_or(false);
        }
        return *done;
    });
}

void WindowFigures(const char* name, TVxMessageLogCenter& center, int logs, TVxHistoryViewFactory view)
{
    TfrmHistory form(nullptr, &center, PeersHost(logs), std::move(view));
    form.show();
    Settle();
    auto* page = form.findChild<TVxHtmlEditor*>();
    if (page && !PumpUntil([&] { return page->IsLoaded(); }))
        std::fprintf(stderr, "%s: the page did not load\n", name);
    std::vector<double> tree, open, search, searchCalls, onPage, storeOpen, storeSearch;
    for (int run = 0; run < kRuns; ++run) {
        auto start = SteadyClock::now();
        form.HistoryTree->Refresh();
        tree.push_back(Ms(start));

        start = SteadyClock::now();
        ShowHistory(form, kPeer);
        Settle();
        open.push_back(Ms(start));

        form.edtSearch->setText("needl");
        Settle();
        start = SteadyClock::now();
        form.edtSearch->setText("needle");
        searchCalls.push_back(Ms(start));
        Settle();
        search.push_back(Ms(start));
        if (page) {
            UntilOnPage(*page, QStringLiteral("with the needle inside"));
            onPage.push_back(Ms(start));
        }

        ComPtr<IVxMessageLog> log = LogOf(center, kPeer);
        storeOpen.push_back(StoreMs(log.Get(), {}));
        storeSearch.push_back(StoreMs(log.Get(), u"needle"));
        OleCheck(log->ResetFilter());
    }
    std::printf("%-10s tree rebuild %7.1f ms | ShowContact to last page %7.1f ms (goal < 150; store %7.1f, beyond "
                "%7.1f; first run %7.1f) | search last key %7.1f ms (store %7.1f, goal < 20; beyond %7.1f) | pages %d\n",
                name, Median(tree), Median(open), Median(storeOpen), Median(open) - Median(storeOpen), open.front(),
                Median(search), Median(storeSearch), Median(search) - Median(storeSearch), form.PageCount());
    // The search's time until the loop runs (the store, the window and the
    // calls into its view), and the loop's turn after it (drawing the window).
    std::printf("%-10s search last key: the calls %7.1f ms, the loop's turn after them %7.1f ms\n", name,
                Median(searchCalls), Median(search) - Median(searchCalls));
    if (!onPage.empty())
        std::printf("%-10s search last key on the page %7.1f ms (%.1f .. %.1f)\n", name, Median(onPage),
                    *std::min_element(onPage.begin(), onPage.end()), *std::max_element(onPage.begin(), onPage.end()));
}

} // namespace

int main(int argc, char** argv)
{
    // The chat view needs a display: without one, only the other two views.
    const bool chatView = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!chatView)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        PrepareChatViewEngine();
    QApplication app(argc, argv);
    const std::int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const int logs = argc > 2 ? std::atoi(argv[2]) : 5000;
    std::optional<TempDir> temp;
    std::string folder;
    if (argc > 3) {
        folder = argv[3];
    } else {
        temp.emplace();
        folder = (temp->Path() / "MessageLog").string();
    }
    FakeLogin login;
    if (!fs::exists(fs::path(folder) / "Messages.db"))
        Fill(folder, login, messages, logs);
    // As a login finds it.
    const auto start = SteadyClock::now();
    ComPtr<TVxDataBaseMessageLogCenter> center = OpenCenter(login, folder);
    if (!center->IsOpen()) {
        std::fprintf(stderr, "cannot open the store in %s\n", folder.c_str());
        return 1;
    }
    std::printf("store: %d logs, opened in %.1f ms\n", center->GetLogCount(), Ms(start));

    WindowFigures("recording", *center, logs,
                  [](QWidget* parent) { return std::make_unique<CountingView>(parent); });
    WindowFigures("plain", *center, logs, {});
    if (chatView) {
        // The calls into the view are timed; the page draws them afterwards.
        AddChatViewRoot(QStringLiteral(KELVO_THEMES));
        host::ChatThemePage = QStringLiteral(KELVO_THEMES "/Default/index.html").toStdU16String();
        InstallHistoryChatView();
        WindowFigures("chat view", *center, logs, {});
    }
    return 0;
}
