// Decoding UTF-8 into storage the caller owns: for readers that keep their
// own buffers and need no initialised string in between.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx {

// Decodes the longest well-formed start of `utf8` to `out`, which has room
// for utf8.size() units (no character takes more UTF-16 units than UTF-8
// bytes), and returns that start's length in bytes (what ValidUtf8Length
// returns). `out` is left just past the last unit written.
std::size_t DecodeUtf8Into(std::string_view utf8, char16_t*& out) noexcept;

} // namespace vx
