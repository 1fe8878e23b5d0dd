/*
 * Translates between type codes and their names in the property-set format through one table,
 * searched from the top in both directions. Writing compares codes and returns a view of a
 * constant text. Reading brings the given text and the table names to the same key first, so case
 * and underscores do not matter. Boolean texts are compared apart from the table, with underscores
 * kept.
 */
#include "propertyset/XmlTypeNames.h"

#include "propertyset/NumberText.h"

#include <string>

namespace sharbox {

namespace {

// Codes with two names in the enumeration have one entry: 3 is written as "vtI4", and "vtLong" is
// not found when read.
struct TypeName {
    std::int32_t code;
    std::string_view vt;    // VT name of a value
    std::string_view value; // vt name of a declared type
};

// 64-bit integers have no names in older files; they are written so that a
// VARIANT property keeps them.
constexpr TypeName kNames[] = {
    {vtEMPTY, "VT_EMPTY", "vtEMPTY"},       {vtNULL, "VT_NULL", "vtNULL"},
    {vtI2, "VT_I2", "vtI2"},                {vtI4, "VT_I4", "vtI4"},
    {vtR4, "VT_R4", "vtR4"},                {vtR8, "VT_R8", "vtR8"},
    {vtCY, "VT_CY", "vtCY"},                {vtDATE, "VT_DATE", "vtDATE"},
    {vtBSTR, "VT_BSTR", "vtBSTR"},          {vtDISPATCH, "VT_DISPATCH", "vtDISPATCH"},
    {vtERROR, "VT_ERROR", "vtERROR"},       {vtBOOL, "VT_BOOL", "vtBOOL"},
    {vtVARIANT, "VT_VARIANT", "vtVARIANT"}, {vtUNKNOWN, "VT_UNKNOWN", "vtUNKNOWN"},
    {vtDECIMAL, "VT_DECIMAL", "vtDECIMAL"}, {vtI1, "VT_I1", "vtI1"},
    {vtUI1, "VT_UI1", "vtUI1"},             {vtUI2, "VT_UI2", "vtUI2"},
    {vtUI4, "VT_UI4", "vtUI4"},             {kVtI8, "VT_I8", "vtI8"},
    {kVtUI8, "VT_UI8", "vtUI8"},            {vtINT, "VT_INT", "vtINT"},
    {vtUINT, "VT_UINT", "vtUINT"},          {vtRECORD, "VT_RECORD", "vtRECORD"},
    {vtARRAY, "VT_ARRAY", "vtARRAY"},       {vtI2ARRAY, "VT_I2ARRAY", "vtI2ARRAY"},
    {vtI4ARRAY, "VT_I4ARRAY", "vtI4ARRAY"}, {vtR4ARRAY, "VT_R4ARRAY", "vtR4ARRAY"},
    {vtR8ARRAY, "VT_R8ARRAY", "vtR8ARRAY"}, {vtCYARRAY, "VT_CYARRAY", "vtCYARRAY"},
    {vtI1ARRAY, "VT_I1ARRAY", "vtI1ARRAY"}, {vtUI1ARRAY, "VT_UI1ARRAY", "vtUI1ARRAY"},
    {vtUI2ARRAY, "VT_UI2ARRAY", "vtUI2ARRAY"}, {vtUI4ARRAY, "VT_UI4ARRAY", "vtUI4ARRAY"},
    {vtBYREF, "VT_BYREF", "vtBYREF"},
};

// Upper case without "_", of the first 14 characters.
std::string Key(std::string_view text)
{
    std::string key;
    // The cut comes before the underscores are dropped, so they count towards the 14.
    // "vtIPropertySet" just fits; with one underscore inside it would lose its last letter and not
    // be found.
    for (const char c : text.substr(0, 14))
        if (c != '_')
            key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return key;
}

std::string Upper(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

std::string_view VariantTypeName(std::uint16_t vt)
{
    for (const auto& n : kNames)
        if (n.code == vt && vt != vtARRAY)
            return n.vt;
    return "VT_";
}

std::string_view ValueTypeName(TValueType type)
{
    if (type == vtIPropertySet)
        return "vtIPropertySet";
    for (const auto& n : kNames)
        if (n.code == type)
            return n.value;
    return "vtEMPTY";
}

std::optional<std::uint16_t> FindVariantTypeName(std::string_view text)
{
    const std::string key = Key(text);
    for (const auto& n : kNames)
        if (Key(n.vt) == key)
            return static_cast<std::uint16_t>(n.code);
    return std::nullopt;
}

std::uint16_t ParseVariantTypeName(std::string_view text)
{
    return FindVariantTypeName(text).value_or(0);
}

TValueType ParseValueTypeName(std::string_view text)
{
    const std::string key = Key(text);
    // The nested set has no table entry, so its key is compared by hand.
    if (key == "VTIPROPERTYSET")
        return vtIPropertySet;
    for (const auto& n : kNames)
        if (Key(n.value) == key)
            return n.code;
    // The same number as vtEMPTY, so callers cannot tell an unknown name from "vtEMPTY".
    return 0;
}

bool ParseBooleanText(std::string_view text)
{
    const std::string upper = Upper(text);
    // Only the two exact words count: an empty text or "VARIANTFALSE" is true.
    return upper != "FALSE" && upper != "VARIANT_FALSE";
}

bool ParseBooleanValue(std::string_view text)
{
    // Numbers must be tried first, because ParseBooleanText would take "0" as true.
    if (IsWholeNumber(text))
        return ParseCDouble(text) != 0;
    return ParseBooleanText(text);
}

} // namespace sharbox
