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

// The SRV records of a DNS answer message, in its order, appended to
// `records`; the c-ares status of the parse (0 when it succeeded).
int ParseSrvAnswer(const unsigned char* buffer, int length, std::vector<SrvRecord>& records);

} // namespace vx
