// One SRV query to one DNS server, on c-ares.
#pragma once

#include "platform/net/Cancellation.h"
#include "platform/net/SrvRecord.h"

#include <chrono>
#include <string>
#include <vector>

namespace vx {

// The SRV records of the answer, in its order. Raises ENetError on time-out,
// an error answer or an answer without SRV records ("No SRV records").
std::vector<SrvRecord> QuerySrv(const std::string& server, const std::string& name,
                                std::chrono::milliseconds timeout, const Cancellation* cancel = nullptr);

} // namespace vx
