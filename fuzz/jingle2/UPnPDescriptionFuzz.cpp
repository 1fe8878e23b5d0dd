// Device descriptions on arbitrary input: no crash, no sanitizer report,
// bounded device trees.
#include "REZAVoz/jingle2/net/UPnP.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto device = vx::TUPnPDevice::FromDescription("http://192.168.1.1:5000/desc.xml", text))
        (void)device->FindWANIPConnection();
    return 0;
}
