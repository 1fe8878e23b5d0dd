// One DNS SRV record.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct SrvRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target;

    friend bool operator==(const SrvRecord&, const SrvRecord&) = default;
};

} // namespace vx
