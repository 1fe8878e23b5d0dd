// The STUN parser on arbitrary datagrams: no crash, no sanitizer report, and
// whatever it reads builds into a message that parses back to the same values.
#include "REZAVoz/jingle2/net/DSMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vx::TDSMessage m;
    m.Parser(std::span<const std::uint8_t>(data, size));
    const auto built = m.Build();
    vx::TDSMessage again;
    again.Parser(built);
    if (again.FMappedAddress != m.FMappedAddress || again.FServerName != m.FServerName ||
        again.GetTransactionID() != m.GetTransactionID() || again.FUserName != m.FUserName)
        std::abort();
    return 0;
}
