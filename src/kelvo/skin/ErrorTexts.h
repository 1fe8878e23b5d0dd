// The table of texts for result codes, one line per code:
// IDS_ES_$<eight hexadecimal digits>="<text>". Read-only data.
#pragma once

#include <cstddef>

namespace vx::host {

extern const char16_t* const ErrorResLines[];
extern const std::size_t ErrorResCount;

} // namespace vx::host
