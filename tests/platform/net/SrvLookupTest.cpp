/*
 * Checks the order of SRV records and the look-up that applies it. The order tests give
 * OrderSrvRecords scripted picks, so the weighted choice can be predicted. Most look-up tests pass
 * GetSRVRecord the addresses of FakeDns servers and compare both the result and the questions
 * those servers received. The name server test uses the list set with SetNameServers instead and
 * has to reset it, and the asynchronous one needs a MessageLoop pumped on its own thread before
 * the callback can run.
 */
#include "platform/loop/MessageLoop.h"
#include "platform/net/FakeDns.h"
#include "platform/net/NameServers.h"
#include "platform/net/SrvLookup.h"
#include "platform/net/SrvOrder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

// Hands out the given numbers in turn and records the limits asked for.
struct Picks {
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> limits = {};
    std::size_t next = 0;
    // The lambda keeps a pointer to this object, so the Picks must stay alive and in place while
    // the returned function is in use.
    RandomPick Fn()
    {
        return [this](std::uint32_t max) {
            limits.push_back(max);
            // A value above the limit is cut down to it: 100 offered against a limit of 10 gives
            // 10. Once the list is used up every pick is 0, so a case may list fewer values than
            // are drawn.
            return next < values.size() ? std::min(values[next++], max) : 0u;
        };
    }
};

std::vector<std::string> Targets(const std::vector<SrvRecord>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.target);
    return out;
}

// A server that answers does so at once: the wait only costs where a server
// stays silent, so only those cases shorten it (a short one measures the
// machine, not the look-up, on a busy or instrumented run).
SrvLookupOptions Servers(std::vector<std::string> servers, std::chrono::milliseconds timeout = 10s)
{
    SrvLookupOptions o;
    o.servers = std::move(servers);
    o.timeout = timeout;
    // A constant pick keeps the order of equal priorities the same on each run.
    o.random = [](std::uint32_t) { return 0u; };
    return o;
}

// The less preferred record comes first, so a result that merely kept the order of the answer
// would fail the checks for main.example.test.
const std::vector<SrvRecord> kRecords = {
    {10, 0, 5222, "backup.example.test"},
    {5, 10, 5223, "main.example.test"},
};

} // namespace

TEST(SrvOrder, FollowsPriorityThenWeightedChoice)
{
    struct Case {
        const char* name;
        std::vector<SrvRecord> records;
        std::vector<std::uint32_t> picks;
        std::vector<std::string> order;
    };
    // With weights 10 and 60 the running sums are 10 and 70: a pick of 5 falls within the first, a
    // pick of 11 is past it and falls to the second. The weight 0 case lists that record last to
    // show that it is moved forward.
    const Case cases[] = {
        {"lower priority first whatever the weights",
         {{10, 100, 1, "ten"}, {5, 0, 1, "five"}},
         {100, 100},
         {"five", "ten"}},
        {"a pick within the first weight takes the first",
         {{5, 10, 1, "w10"}, {5, 60, 1, "w60"}},
         {5, 0},
         {"w10", "w60"}},
        {"a pick past the first weight takes the second",
         {{5, 10, 1, "w10"}, {5, 60, 1, "w60"}},
         {11, 0},
         {"w60", "w10"}},
        {"weight 0 stands first and wins a pick of 0",
         {{5, 5, 1, "w5"}, {5, 0, 1, "w0"}},
         {0, 0},
         {"w0", "w5"}},
        {"every priority is ordered in turn",
         {{1, 0, 1, "a"}, {0, 1, 1, "b"}, {1, 3, 1, "c"}, {0, 0, 1, "d"}},
         {},
         {"d", "b", "a", "c"}},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so the picks start from the first value again.
        Picks picks{c.picks};
        EXPECT_EQ(Targets(OrderSrvRecords(c.records, picks.Fn())), c.order) << c.name;
    }
}

TEST(SrvOrder, PicksAreDrawnOverTheRemainingWeights)
{
    Picks picks{{70}};
    const auto order = OrderSrvRecords({{5, 10, 1, "w10"}, {5, 60, 1, "w60"}, {7, 3, 1, "later"}}, picks.Fn());
    EXPECT_EQ(Targets(order), (std::vector<std::string>{"w60", "w10", "later"}));
    // The first limit is 10 + 60 = 70, and the pick of 70 takes w60, so the limit itself can be
    // drawn. That leaves 10 for w10, and priority 7 starts its own sum with 3.
    EXPECT_EQ(picks.limits, (std::vector<std::uint32_t>{70, 10, 3}));
}

TEST(SrvLookup, AnswerGivesTheTargetsInOrderAndAsksInLowerCase)
{
    FakeDns dns(FakeDns::Mode::Answer, kRecords);
    const auto r = GetSRVRecord("_XMPP-Client._TCP.Example.Test", "example.test", Servers({dns.Address()}));
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.noService);
    EXPECT_EQ(Targets(r.targets), (std::vector<std::string>{"main.example.test", "backup.example.test"}));
    EXPECT_EQ(r.host, "main.example.test");
    EXPECT_EQ(r.port, 5223);
    EXPECT_EQ(dns.Questions(), (std::vector<std::string>{"_xmpp-client._tcp.example.test"}));
}

TEST(SrvLookup, ALoneDotTargetMeansNoService)
{
    FakeDns dns(FakeDns::Mode::Answer, {{0, 0, 0, "."}});
    // This server would give a good answer, so going on to it would show both in the result and in
    // its list of questions.
    FakeDns second(FakeDns::Mode::Answer, kRecords);
    const auto r = GetSRVRecord("_xmpp-client._tcp.example.test", "example.test",
                                Servers({dns.Address(), second.Address()}));
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.noService);
    EXPECT_EQ(r.host, "example.test");
    EXPECT_EQ(r.port, 0);
    EXPECT_TRUE(second.Questions().empty()) << "the answer is final";
}

TEST(SrvLookup, AServerThatFailsIsFollowedByTheNext)
{
    // Only the silent server uses up the one second; the other two modes reply with an error. A
    // name reported as unknown also moves the look-up on, unlike the lone dot.
    for (const auto mode : {FakeDns::Mode::Silent, FakeDns::Mode::ServerFailure, FakeDns::Mode::NoSuchName}) {
        FakeDns first(mode);
        FakeDns second(FakeDns::Mode::Answer, kRecords);
        const auto r = GetSRVRecord("_xmpp-client._tcp.example.test", "example.test",
                                    Servers({first.Address(), second.Address()}, 1s));
        EXPECT_TRUE(r.found) << static_cast<int>(mode);
        EXPECT_EQ(r.host, "main.example.test");
        // One question means that the failing server was not tried again before the next one was
        // asked.
        EXPECT_EQ(first.Questions().size(), 1u);
    }
}

TEST(SrvLookup, NoRecordsAnywhereFailsWithTheHostName)
{
    // An answer without records counts as a failure, not as a refusal of the service: noService
    // stays false, which tells this case from the lone dot.
    FakeDns empty(FakeDns::Mode::Answer, {});
    FakeDns failing(FakeDns::Mode::ServerFailure);
    const auto r = GetSRVRecord("_xmpp-client._tcp.example.test", "example.test",
                                Servers({empty.Address(), failing.Address()}));
    EXPECT_FALSE(r.found);
    EXPECT_FALSE(r.noService);
    EXPECT_EQ(r.host, "example.test");
    EXPECT_EQ(r.port, 0);
    EXPECT_TRUE(r.targets.empty());
}

TEST(SrvLookup, NameServersCanBeInjected)
{
    // The type is spelled out because the function also takes nullopt, and an empty list means
    // something else than no list.
    SetNameServers(std::vector<std::string>{"127.0.0.1:5353", "[::1]:53"});
    EXPECT_EQ(GetNameServers(), "127.0.0.1:5353 [::1]:53");
    SetNameServers(std::vector<std::string>{});
    EXPECT_EQ(GetNameServers(), "");
    const auto r = GetSRVRecord("_xmpp-client._tcp.example.test", "example.test");
    EXPECT_FALSE(r.found) << "no name server: no look-up";
    EXPECT_EQ(r.host, "example.test");
    // The setting outlasts the test, so it is withdrawn here. The checks above are EXPECTs, which
    // let the test reach this line even when one fails.
    SetNameServers(std::nullopt);
}

TEST(SrvLookup, AsyncLookupReportsOnTheMainThread)
{
    MessageLoop loop;
    FakeDns dns(FakeDns::Mode::Answer, kRecords);
    // Both variables are written by the callback through references and read here without a lock,
    // which holds because the callback is expected on this same thread, from within PumpUntil.
    std::optional<SrvLookupResult> result;
    std::thread::id thread;
    StartSrvLookup("_xmpp-client._tcp.EXAMPLE.test", "example.test",
                   [&](const SrvLookupResult& r) {
                       result = r;
                       thread = std::this_thread::get_id();
                   },
                   Servers({dns.Address()}));
    EXPECT_TRUE(loop.PumpUntil([&] { return result.has_value(); }, 10s));
    // ASSERT ends the test when no result came, as the lines below dereference it.
    ASSERT_TRUE(result);
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(result->host, "main.example.test");
    EXPECT_EQ(dns.Questions(), (std::vector<std::string>{"_xmpp-client._tcp.example.test"}));
}
