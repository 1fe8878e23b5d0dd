// TJabberNodeItem: a node of the roster tree (a contact or a group).
#pragma once

#include "platform/text/WideString.h"

namespace vx {

class TJabberNodeItem {
public:
    virtual ~TJabberNodeItem() = default;
    // The text a view shows.
    virtual WideString getText() const = 0;
};

} // namespace vx
