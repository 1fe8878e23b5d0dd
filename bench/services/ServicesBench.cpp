// The service browser on 1,000 items of the harness's server: a second
// account sits in 500 rooms and owns 500 publish-subscribe nodes; the main
// window (logged in) opens "Services", the group-chat and the pub-sub
// service are expanded as soon as they show, and the time runs until every
// node shows with its expand state (its information is in). A 1 ms timer
// measures the longest stall of the main thread meanwhile. Three runs.
// Goals: < 2 s, no stall over 100 ms.
#include "../../tests/kelvo/contacts/ContactsFixture.h"
#include "../../tests/kelvo/roster/RoomPeer.h"

#include "kelvo/services/Services.h"

#include <QElapsedTimer>

#include <cstdio>
#include <unistd.h>

using namespace vx;
using namespace vx::host;

namespace {

constexpr int kRooms = 500;
constexpr int kNodes = 500;

class ServicesBench : public vxtest::ContactsServerFixture {};

// Compares the text in column 1 with the jid, over the parent's direct rows only. With no match it
// returns an invalid index, so a caller can ask again on a later pass.
QModelIndex Child(QAbstractItemModel* model, const QModelIndex& parent, const std::string& jid)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex node = model->index(row, 0, parent);
        if (node.siblingAtColumn(1).data().toString().toStdString() == jid)
            return node;
    }
    return {};
}

// Every node below the parent has its features (its expand state is final).
bool AllInformed(TVxServiceTree& tree, const QModelIndex& parent)
{
    QAbstractItemModel* model = tree.model();
    // A parent without rows skips the loop and yields true, so the row count has to be checked
    // before this result means anything.
    for (int row = 0; row < model->rowCount(parent); ++row) {
        ComPtr<IVxWideStringList> features;
        OleCheck(tree.NodeService(model->index(row, 0, parent))->Get_Features(features.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        // A null list leaves the count at 0 and is treated like an empty one: the node is not
        // informed yet.
        if (features)
            OleCheck(features->Get_Count(&count));
        if (count == 0)
            return false;
    }
    return true;
}

} // namespace

TEST_F(ServicesBench, BrowseAndTwoExpandsOverAThousandItems)
{
    // The process id goes into every room and node name, which keeps them apart from those of
    // another process; the deletes at the end rebuild the same names.
    const std::string tag = std::to_string(::getpid());
    const WideString muc = Utf8ToWide(Server().MucHost()), pubsub = Utf8ToWide(Server().PubSubHost());
    vxtest::RoomPeer peer("svc2", "bench", *loop);
    std::fprintf(stderr, "setting up %d rooms and %d nodes...\n", kRooms, kNodes);
    for (int i = 0; i < kRooms; ++i)
        ASSERT_TRUE(peer.Enter(u"bench" + Utf8ToWide(tag) + u"r" + Utf8ToWide(std::to_string(i)) + u"@" + muc, u"owner"));
    for (int i = 0; i < kNodes; ++i)
        ASSERT_TRUE(peer.Call(u"type='set' to='" + pubsub + u"'",
                              u"<pubsub xmlns='http://jabber.org/protocol/pubsub'><create node='bench" +
                                  Utf8ToWide(tag) + u"n" + Utf8ToWide(std::to_string(i)) + u"'/></pubsub>"));
    LogIn("svc1");

    for (int run = 1; run <= 3; ++run) {
        QElapsedTimer clock, tick;
        qint64 longestStall = 0;
        QTimer stallWatch;
        stallWatch.setInterval(1);
        // restart() returns the milliseconds since the previous tick and starts anew. If the main
        // thread is held for 40 ms, the next tick comes late and reads about 40, which then stands
        // as the maximum unless a longer gap follows.
        QObject::connect(&stallWatch, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, tick.restart());
        });
        // Both clocks start before the action is triggered, so opening the window counts towards
        // the time and the stalls.
        clock.start();
        tick.start();
        stallWatch.start();
        form->Action("Ac_Services")->trigger();
        TVxServiceTree& tree = *GetServicesForm()->Tree();
        QAbstractItemModel* model = tree.model();
        const QModelIndex root = model->index(0, 0);
        QModelIndex rooms, nodes;
        const bool done = PumpUntil(
            [&] {
                // Runs on each pass of the pump. Once the index is valid the short circuit skips
                // the lookup, so each service is expanded once per run.
                if (!rooms.isValid() && (rooms = Child(model, root, Server().MucHost())).isValid())
                    tree.expand(rooms);
                if (!nodes.isValid() && (nodes = Child(model, root, Server().PubSubHost())).isValid())
                    tree.expand(nodes);
                // The cheap row counts come first: at 499 rooms the chain stops without walking
                // any node. They also keep AllInformed from passing on a service that is still
                // empty.
                return rooms.isValid() && nodes.isValid() && model->rowCount(rooms) >= kRooms &&
                       model->rowCount(nodes) >= kNodes && AllInformed(tree, root) && AllInformed(tree, rooms) &&
                       AllInformed(tree, nodes);
            },
            std::chrono::seconds(30));
        const qint64 elapsed = clock.elapsed();
        stallWatch.stop();
        // Here -1 means that the service never showed. An invalid index must not reach rowCount,
        // where it would stand for the top level.
        if (!done)
            std::printf("not done: %d rooms, %d nodes; informed: top %d, rooms %d, nodes %d\n",
                        rooms.isValid() ? model->rowCount(rooms) : -1, nodes.isValid() ? model->rowCount(nodes) : -1,
                        AllInformed(tree, root), rooms.isValid() && AllInformed(tree, rooms),
                        nodes.isValid() && AllInformed(tree, nodes));
        ASSERT_TRUE(done);
        std::printf("run %d: %d rooms and %d nodes shown with their expand state in %lld ms; longest main-thread "
                    "stall %lld ms\n",
                    run, model->rowCount(rooms), model->rowCount(nodes), static_cast<long long>(elapsed),
                    static_cast<long long>(longestStall));
        // Pushes out each run's line at once, even when the output is a pipe.
        std::fflush(stdout);
    }
    FreeServicesForm();
    // Deleting is an owner request in publish-subscribe, hence a namespace other than the one used
    // to create. The result is not checked, so a refused delete does not fail the test.
    for (int i = 0; i < kNodes; ++i)
        peer.Call(u"type='set' to='" + pubsub + u"'",
                  u"<pubsub xmlns='http://jabber.org/protocol/pubsub#owner'><delete node='bench" + Utf8ToWide(tag) +
                      u"n" + Utf8ToWide(std::to_string(i)) + u"'/></pubsub>");
}
