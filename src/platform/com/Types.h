// Result codes and GUIDs of our COM-style object model.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

using HRESULT = std::int32_t;
// 16-bit COM boolean: true is -1, false is 0.
using WordBool = std::int16_t;
constexpr WordBool VARIANT_TRUE = -1;
constexpr WordBool VARIANT_FALSE = 0;
// A plain cast of true would give 1, which does not compare equal to VARIANT_TRUE.
constexpr WordBool ToWordBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// A value with the top bit set wraps to a negative number, which is what Failed tests for:
// 0x80004001 becomes -2147467263.
constexpr HRESULT MakeHResult(std::uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000E);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHResult(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4A);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x8004018A);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);

// S_FALSE is 1 and so counts as success; a caller that must tell it from S_OK has to compare the
// value itself.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
    // Compares Data1, Data2, Data3 and then the bytes of Data4 in turn, so a GUID can be the key
    // of an ordered container.
    friend constexpr auto operator<=>(const GUID&, const GUID&) = default;

    constexpr bool IsNull() const { return *this == GUID{}; }

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capital letters.
    std::string ToString() const;
    // Accepts the form above with or without braces, any letter case.
    static std::optional<GUID> Parse(std::string_view text);
    // For literals known to be well formed: a malformed one fails to compile
    // in constant evaluation.
    static constexpr GUID FromLiteral(std::string_view text);
};

using IID = GUID;
using CLSID = GUID;

namespace detail {
// Gives 0 to 15, or -1 for any other character, which ParseGuid takes as a fault; 'b' and 'B' both
// give 11.
constexpr int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Parses 32 hex digits in the standard grouping; returns false on any fault.
constexpr bool ParseGuid(std::string_view t, GUID& g)
{
    // Braces are dropped only as a pair. Text with just one of them keeps a length other than 36
    // or a misplaced hyphen, and fails the next test.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return false;
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '-')
            continue;
        const int h = HexDigit(t[i]);
        // Digits are taken in pairs, so the bound is checked before the second one is read. A
        // hyphen in the middle of a pair fails as a non-digit.
        if (h < 0 || i + 1 >= t.size())
            return false;
        const int l = HexDigit(t[++i]);
        if (l < 0)
            return false;
        bytes[n++] = static_cast<std::uint8_t>(h * 16 + l);
    }
    // Hyphens are skipped wherever they stand, so extra ones in place of whole pairs get this far;
    // they leave fewer than 16 bytes and are refused here.
    if (n != 16)
        return false;
    // The first three groups are read with the most significant byte first, whatever the machine's
    // byte order: "12345678" gives Data1 = 0x12345678. The target is written only after every
    // check has passed, so a failed parse leaves it as it was.
    g.Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
              (std::uint32_t(bytes[2]) << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return true;
}
} // namespace detail

constexpr GUID GUID::FromLiteral(std::string_view text)
{
    GUID g;
    // When this runs outside constant evaluation, the throw raises a const char*, which a handler
    // for std::exception does not catch.
    if (!detail::ParseGuid(text, g))
        throw "malformed GUID literal";
    return g;
}

// Compile-time GUID literal: "{...}"_guid
consteval GUID operator""_guid(const char* s, size_t n) { return GUID::FromLiteral({s, n}); }

constexpr GUID GUID_NULL{};

// Text of a GUID for logs and the registry; the value is what counts.
inline std::string GuidToString(const GUID& g) { return g.ToString(); }

} // namespace vx

template <>
struct std::hash<vx::GUID> {
    size_t operator()(const vx::GUID& g) const noexcept
    {
        // Mixes in every field that operator== compares, so equal GUIDs have equal hashes. The
        // arithmetic is unsigned and may wrap without harm.
        size_t h = g.Data1;
        h = h * 31 + g.Data2;
        h = h * 31 + g.Data3;
        for (auto b : g.Data4)
            h = h * 31 + b;
        return h;
    }
};
