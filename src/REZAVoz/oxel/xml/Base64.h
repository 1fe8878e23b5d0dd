// Base64 (RFC 4648, standard alphabet with padding) for the SASL exchanges.
#pragma once

#include <string>
#include <string_view>

namespace vx {

std::string Base64Encode(std::string_view bytes);
// Strict decoding; blanks and line breaks are skipped. False for any other
// character outside the alphabet, a wrong length or misplaced padding.
bool Base64Decode(std::string_view text, std::string& bytes);

} // namespace vx
