// The reader's UTF-8 carry: a read may end inside a multi-byte character,
// whose first bytes are kept for the next read instead of being decoded.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx {

// The length of the incomplete character at the end of the bytes: from its
// lead byte to the end, when fewer continuation bytes follow than the lead
// announces; 0 when the bytes end on a character boundary.
std::size_t IncompleteUtf8Tail(std::string_view bytes) noexcept;

} // namespace vx
