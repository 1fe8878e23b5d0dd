// The declared value types of a property: VARIANT type codes, plus 100 for a
// nested property set.
#pragma once

#include <cstdint>

namespace sharbox {

enum EValueType : std::int32_t {
    vtEMPTY = 0,
    vtNULL = 1,
    vtI2 = 2,
    vtShort = 2,
    vtI4 = 3,
    vtLong = 3,
    vtR4 = 4,
    vtFloat = 4,
    vtR8 = 5,
    vtDouble = 5,
    vtCY = 6,
    vtDATE = 7,
    vtBSTR = 8,
    vtString = 8,
    vtDISPATCH = 9,
    vtERROR = 10,
    vtBOOL = 11,
    vtVARIANT = 12,
    vtUNKNOWN = 13,
    vtDECIMAL = 14,
    vtI1 = 16,
    vtChar = 16,
    vtUI1 = 17,
    vtUChar = 17,
    vtUI2 = 18,
    vtUShort = 18,
    vtUI4 = 19,
    vtULong = 19,
    vtINT = 22,
    vtUINT = 23,
    vtRECORD = 36,
    vtIPropertySet = 100,
    vtARRAY = 8192,
    vtI2ARRAY = 8194,
    vtI4ARRAY = 8195,
    vtR4ARRAY = 8196,
    vtR8ARRAY = 8197,
    vtCYARRAY = 8198,
    vtI1ARRAY = 8208,
    vtUI1ARRAY = 8209,
    vtUI2ARRAY = 8210,
    vtUI4ARRAY = 8211,
    vtBYREF = 16384,
};
using TValueType = std::int32_t;

// VARIANT type codes the value rules meet that the variant header does not name.
constexpr std::uint16_t kVtI8 = 20;
constexpr std::uint16_t kVtUI8 = 21;
constexpr std::uint16_t kVtArrayFlag = 0x2000;

} // namespace sharbox
