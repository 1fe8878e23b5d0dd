// TRandom: random bytes from the system's secure source (getrandom). There is
// no weaker fallback: when the source fails, the call raises.
#pragma once

#include <cstddef>
#include <string>

namespace vx {

class TRandom {
public:
    // Fills the buffer; raises vx::Exception when the source fails.
    static void GenRandom(std::size_t length, void* buffer);
    // A text of exactly `size` random bytes.
    static std::string CreateRand(std::size_t size);
};

} // namespace vx
