// The type names of the property-set file format: VT names of values ("VT_I4")
// in V's attribute, vt names of declared value types ("vtI4") in VT, and the
// boolean texts.
#pragma once

#include "propertyset/ValueType.h"

#include <optional>
#include <string_view>

namespace sharbox {

// "VT_" for a type without a name; arrays by their element type.
std::string_view VariantTypeName(std::uint16_t vt);
// "vtEMPTY" for a type without a name.
std::string_view ValueTypeName(TValueType type);

// The first 14 characters, upper-cased, without "_", against the names
// written without "_"; 0 for an unknown name. Only the value-type reading
// knows "vtIPropertySet".
std::uint16_t ParseVariantTypeName(std::string_view text);
// The same, telling an unknown name (nothing) from "VT_EMPTY" (0).
std::optional<std::uint16_t> FindVariantTypeName(std::string_view text);
TValueType ParseValueTypeName(std::string_view text);

// "False" and "VARIANT_FALSE" in any case are false; any other text true.
bool ParseBooleanText(std::string_view text);
// A boolean value as written: the texts above, and numbers (0 is false).
bool ParseBooleanValue(std::string_view text);

} // namespace sharbox
