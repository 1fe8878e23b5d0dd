/*
 * Decides whether a value offered to a property fits its declared type, and by which conversion.
 * SelectValueRule only names the rule; the conversion itself is left to the caller, with
 * IntegerFits and StorageTypeOf for integers and CutToAnsiBytes for texts. The functions keep no
 * state. The given type has to be normalised before a rule is chosen, since the rule lists do not
 * name VT_INT or VT_UINT as given types.
 */
#include "propertyset/ValueTypeRules.h"

#include <limits>

namespace sharbox {

std::uint16_t NormalizeGivenType(std::uint16_t vt)
{
    if (vt == vtINT)
        return vtI4;
    if (vt == vtUINT)
        return vtUI4;
    return vt;
}

TValueType NormalizeValueType(TValueType type)
{
    if (type == vtINT)
        return vtI4;
    if (type == vtUINT)
        return vtUI4;
    return type;
}

namespace {
bool IsOneOf(std::uint16_t vt, std::initializer_list<int> types)
{
    for (const int t : types)
        if (vt == t)
            return true;
    return false;
}
} // namespace

ValueRule SelectValueRule(TValueType stored, std::uint16_t given, bool nullObject)
{
    const bool isObject = given == vtDISPATCH || given == vtUNKNOWN;
    // This test stands before the general ones because an object offered to a set property must
    // become a nested set, not a plain copy.
    if (stored == vtIPropertySet) {
        // A set property takes a set or "no set"; any other value is refused
        // instead of silently dropping the nested set.
        if (isObject)
            return nullObject ? ValueRule::ClearSet : ValueRule::NestedSet;
        return given == vtEMPTY ? ValueRule::ClearSet : ValueRule::Refuse;
    }
    // Typed arrays are accepted only here: vtI4ARRAY (8195) takes 8195, while any other given type
    // falls through to the refusal at the end.
    if (stored == given || stored == vtVARIANT)
        return ValueRule::Copy;
    if (stored == vtARRAY)
        return (given & kVtArrayFlag) != 0 ? ValueRule::AnyArray : ValueRule::Refuse;
    switch (stored) {
    case vtI2:
    case vtUI2:
        return IsOneOf(given, {vtI2, vtI1, vtUI1, vtUI2}) ? ValueRule::ToInt16 : ValueRule::Refuse;
    case vtI4:
    case vtUI4:
    case vtINT:
    case vtUINT:
        return IsOneOf(given, {vtI2, vtI4, vtI1, vtUI1, vtUI2, vtUI4}) ? ValueRule::ToInt32 : ValueRule::Refuse;
    case vtR8:
        return IsOneOf(given, {vtR4, vtCY}) ? ValueRule::ToDouble : ValueRule::Refuse;
    case vtDISPATCH:
    case vtUNKNOWN:
        return given == vtEMPTY ? ValueRule::ClearObject : ValueRule::Refuse;
    case vtBOOL:
        // No type is refused here, so even an empty value reaches the conversion to true or false.
        return ValueRule::ToBool;
    case vtI1:
    case vtUI1:
        return IsOneOf(given, {vtI1, vtUI1}) ? ValueRule::ToInt8 : ValueRule::Refuse;
    default:
        return ValueRule::Refuse;
    }
}

bool IntegerFits(std::int64_t value, std::uint16_t vt)
{
    // Both limits are widened to 64 bits signed, so a negative value is never compared as
    // unsigned: -1 is below the lower limit 0 of VT_UI4.
    const auto within = [value](auto lo, auto hi) {
        return value >= static_cast<std::int64_t>(lo) && value <= static_cast<std::int64_t>(hi);
    };
    switch (vt) {
    case vtI1: return within(std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max());
    case vtUI1: return within(0, std::numeric_limits<std::uint8_t>::max());
    case vtI2: return within(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
    case vtUI2: return within(0, std::numeric_limits<std::uint16_t>::max());
    case vtI4:
    case vtINT: return within(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case vtUI4:
    case vtUINT: return within(0, std::numeric_limits<std::uint32_t>::max());
    case kVtI8: return true;
    case kVtUI8: return value >= 0;
    default: return false;
    }
}

std::uint16_t StorageTypeOf(TValueType stored)
{
    return NormalizeGivenType(static_cast<std::uint16_t>(stored));
}

vx::WideString CutToAnsiBytes(vx::WideStringView text, std::int32_t maxBytes)
{
    if (maxBytes < 0)
        return vx::WideString(text);
    const size_t limit = static_cast<size_t>(maxBytes);
    size_t bytes = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        size_t units = 1;
        size_t width;
        if (c < 0x80)
            width = 1;
        else if (c < 0x800)
            width = 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                 text[i + 1] <= 0xDFFF) {
            // A surrogate pair counts as one character of 4 bytes, so its two units are kept or
            // dropped together.
            width = 4;
            units = 2;
        } else
            width = 3; // other BMP characters; a lone surrogate becomes U+FFFD
        // Stops at the first character that does not fit, even if a later one would, so the result
        // is a prefix. "é€" takes 2 + 3 bytes: a limit of 4 keeps "é", a limit of 5 keeps both.
        if (bytes + width > limit)
            break;
        bytes += width;
        i += units;
    }
    return vx::WideString(text.substr(0, i));
}

} // namespace sharbox
