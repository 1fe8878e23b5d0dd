/*
 * Orders SRV records by priority and, inside each priority, draws them one at a time without
 * putting them back, so a heavier record tends to come earlier. The random source is a parameter,
 * so a caller can pass fixed numbers in place of the shared generator.
 */
#include "platform/net/SrvOrder.h"

#include <algorithm>
#include <mutex>
#include <random>

namespace vx {

RandomPick DefaultRandomPick()
{
    return [](std::uint32_t max) {
        static std::mutex mutex;
        // One engine serves all threads. Drawing changes its state, so the lock has to cover the
        // draw.
        static std::mt19937 engine{std::random_device{}()};
        std::lock_guard lock(mutex);
        return std::uniform_int_distribution<std::uint32_t>(0, max)(engine);
    };
}

std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records, const RandomPick& random)
{
    // Within one priority the records of weight 0 come first, the others keep
    // the answer's order; the running sums are taken over that order.
    std::stable_sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return a.weight == 0 && b.weight != 0;
    });
    std::vector<SrvRecord> out;
    out.reserve(records.size());
    auto group = records.begin();
    while (group != records.end()) {
        const auto end = std::find_if(group, records.end(),
                                      [&](const SrvRecord& r) { return r.priority != group->priority; });
        std::vector<SrvRecord> left(group, end);
        while (!left.empty()) {
            std::uint32_t sum = 0;
            for (const auto& r : left)
                sum += r.weight;
            // Weights 0, 10, 30 give sum 40: pick 0 takes the first record, 1 to 10 the second, 11
            // to 40 the third. Behind a weighted record, a record of weight 0 could not be reached
            // while that one is left.
            const std::uint32_t pick = random(sum);
            std::uint32_t running = 0;
            auto chosen = left.begin();
            for (auto it = left.begin(); it != left.end(); ++it) {
                running += it->weight;
                if (running >= pick) {
                    chosen = it;
                    break;
                }
            }
            out.push_back(std::move(*chosen));
            left.erase(chosen);
        }
        group = end;
    }
    return out;
}

} // namespace vx
