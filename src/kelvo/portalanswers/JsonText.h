// Small readers over nlohmann::json for answers from outside. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vx::host {

// The parsed text, or null when it is no JSON.
nlohmann::json ParseJsonOrNull(std::string_view text);

// A member of an object as text: strings as they are, numbers and booleans
// as written in JSON, anything else (absent, null, arrays, objects) empty.
std::string JsonText(const nlohmann::json& object, const char* member);

} // namespace vx::host
