// Which values a property of a declared type accepts, and how they are stored.
#pragma once

#include "propertyset/ValueType.h"

#include "platform/text/WideString.h"

#include <cstdint>

namespace sharbox {

enum class ValueRule {
    Copy,         // store a copy (a text is cut to the size limit)
    NestedSet,    // an object answering IPropertySet, held as VT_DISPATCH
    ClearSet,     // no set (empty, or a null object): the nested set is dropped
    AnyArray,     // store a copy and take the array's type as the value type
    ToInt16,      // through a 16-bit integer to the declared type
    ToInt32,      // through a 32-bit integer to the declared type
    ToDouble,     // to a double
    ClearObject,  // the stored object is dropped, the value becomes empty
    ToBool,       // true or false by the given value
    ToInt8,       // low 8 bits, sign-extended, to the declared type
    Refuse,       // wrong type
};

// VT_INT is taken as VT_I4 and VT_UINT as VT_UI4.
std::uint16_t NormalizeGivenType(std::uint16_t vt);
// The same for a declared value type.
TValueType NormalizeValueType(TValueType type);

// The rule for a value of VARIANT type `given` (normalised) offered to a
// property declared as `stored`; the first matching rule wins. `nullObject`
// says a VT_DISPATCH/VT_UNKNOWN carries no object.
ValueRule SelectValueRule(TValueType stored, std::uint16_t given, bool nullObject = false);

// True when an integer fits the VARIANT integer type `vt` (I1..UI8, INT, UINT).
bool IntegerFits(std::int64_t value, std::uint16_t vt);

// The VARIANT type that stores a value of declared integer type `stored`
// (VT_INT as VT_I4, VT_UINT as VT_UI4).
std::uint16_t StorageTypeOf(TValueType stored);

// The text cut to at most `maxBytes` bytes of UTF-8 (the system code page)
// without splitting a character; a negative limit keeps the whole text.
vx::WideString CutToAnsiBytes(vx::WideStringView text, std::int32_t maxBytes);

} // namespace sharbox
