// TJabberCustomPres: a named presence template (title, show, status,
// priority, hot key) kept in the preference file.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>

namespace vx {

class TXMLTag;

class TJabberCustomPres {
public:
    // Replaces the children of the tag: "name" = title, then "show",
    // "status", "priority" and "hotkey", each written even when empty.
    void FillTag(TXMLTag& tag) const;

    std::int16_t _pri = 0;
    WideString Status;
    WideString Show;
    WideString title;
    WideString hotkey;
};

} // namespace vx
