// SSDP answers on arbitrary input: no crash, no sanitizer report, and the
// LOCATION found is one line of the answer.
#include "REZAVoz/jingle2/net/UPnP.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string location = vx::SsdpLocation(text);
    if (location.find_first_of("\r\n") != std::string::npos || text.find(location) == std::string::npos)
        std::abort();
    return 0;
}
