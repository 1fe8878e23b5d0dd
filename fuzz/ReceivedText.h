// What the stream hands the parsers of received stanzas: text that decodes
// from UTF-8 and back unchanged and holds no character XML forbids (the
// server passes none). Other input never gets that far: none then.
#pragma once

#include "REZAVoz/oxel/xml/XmlChars.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace fuzz {

inline std::optional<vx::WideString> ReceivedText(std::string_view utf8)
{
    vx::WideString wide = vx::Utf8ToWide(utf8);
    if (vx::WideToUtf8(wide) != utf8 || std::any_of(wide.begin(), wide.end(), vx::IsForbiddenXmlChar))
        return std::nullopt;
    return wide;
}

} // namespace fuzz
