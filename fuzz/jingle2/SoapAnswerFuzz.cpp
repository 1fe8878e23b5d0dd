// SOAP answers on arbitrary input: no crash, no sanitizer report.
#include "REZAVoz/jingle2/net/Soap.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vx::TSoapBaseResponse response;
    if (response.ParserXML(std::string(reinterpret_cast<const char*>(data), size)))
        (void)response.ReadIntParam("NewInternalPort");
    return 0;
}
