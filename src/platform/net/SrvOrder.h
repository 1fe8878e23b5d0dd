// The order in which SRV targets are tried (RFC 2782): lowest priority
// first; within one priority a weighted random choice, one after another.
#pragma once

#include "platform/net/SrvRecord.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vx {

// A uniform random number from 0 to `max`, both included.
using RandomPick = std::function<std::uint32_t(std::uint32_t max)>;

// The process's default source of RandomPick.
RandomPick DefaultRandomPick();

std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records, const RandomPick& random);

} // namespace vx
