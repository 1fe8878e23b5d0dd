// Any thread.
#include "kelvo/portalanswers/JsonText.h"

namespace vx::host {

// Reads JSON from outside without throwing: malformed text becomes null, and JsonText gives empty
// text for anything but an object, so a parse result can be passed on unchecked.
nlohmann::json ParseJsonOrNull(std::string_view text)
{
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return nullptr;
    return json;
}

std::string JsonText(const nlohmann::json& object, const char* member)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(member);
    if (it == object.end())
        return {};
    // Taken with get, since dump would add quotes and escapes.
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number() || it->is_boolean())
        return it->dump();
    return {};
}

} // namespace vx::host
