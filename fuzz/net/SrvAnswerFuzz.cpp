// DNS answers to an SRV query and the order the targets are tried in: any
// answer parses or fails cleanly, and the order is a permutation of the
// records with the priorities rising.
#include "platform/net/SrvOrder.h"
#include "platform/net/SrvQuery.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 65535)
        return 0;
    // The first byte seeds the weighted choices.
    std::uint32_t state = data[0] | 1u;
    std::vector<vx::SrvRecord> records;
    if (vx::ParseSrvAnswer(data + 1, static_cast<int>(size - 1), records) != 0)
        return 0;
    const vx::RandomPick pick = [&state](std::uint32_t max) {
        state = state * 1103515245u + 12345u;
        return max == 0xFFFFFFFFu ? state : state % (max + 1);
    };
    const auto ordered = vx::OrderSrvRecords(records, pick);
    if (ordered.size() != records.size())
        std::abort();
    for (std::size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i].priority < ordered[i - 1].priority)
            std::abort();
    auto key = [](const vx::SrvRecord& r) { return std::tie(r.priority, r.weight, r.port, r.target); };
    auto less = [&](const vx::SrvRecord& a, const vx::SrvRecord& b) { return key(a) < key(b); };
    auto a = records;
    auto b = ordered;
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    if (a != b)
        std::abort();
    return 0;
}
