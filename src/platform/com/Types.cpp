/*
 * Converts GUIDs to and from text: printing uses one fixed snprintf pattern, while parsing relies
 * on detail::ParseGuid, whose false becomes an empty optional.
 */
#include "platform/com/Types.h"

#include <cstdio>

namespace vx {

std::string GUID::ToString() const
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3,
                  Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
    return buf;
}

std::optional<GUID> GUID::Parse(std::string_view text)
{
    GUID g;
    if (!detail::ParseGuid(text, g))
        return std::nullopt;
    return g;
}

} // namespace vx
