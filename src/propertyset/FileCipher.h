// The two cipher layers of password-protected set files and of the location
// texts of nested sets: XOR with a fresh key, then Triple DES.
#pragma once

#include "propertyset/ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace sharbox {

// Enciphers file bytes under a password of at most 24 bytes; nothing on
// failure (a longer password, no random key).
std::optional<ByteBuffer> EncipherFile(ByteView plain, ByteView password);
// Nothing when the bytes are not a file enciphered under this password.
std::optional<ByteBuffer> DecipherFile(ByteView file, ByteView password);

// Upper-case hex of the enciphered text under the location key; empty for an
// empty text or a failure.
std::string EncryptLocation(std::string_view text);
// The deciphered text up to its first zero byte; nothing for a text shorter
// than two characters or when deciphering fails.
std::optional<std::string> DecryptLocation(std::string_view hex);

} // namespace sharbox
