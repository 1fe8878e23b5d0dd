// Which given VARIANT types a property of each declared type accepts, and the
// limits of the conversions.
#include "propertyset/ValueTypeRules.h"

#include <gtest/gtest.h>

namespace sharbox {
namespace {

// One row of the rule table. The loop passes stored and given to SelectValueRule and compares the
// answer with expected; rule takes no part in the check and only names the row when it fails.
struct RuleCase {
    const char* rule;
    TValueType stored;
    // A raw 16-bit VARIANT type rather than a TValueType, because the given side may combine the
    // array flag with an element type.
    std::uint16_t given;
    ValueRule expected;
};

constexpr std::uint16_t kVtCy = 6;
// The array flag or'ed with the element type, so a byte array is 0x2011 and the int array below is
// 0x2003.
constexpr std::uint16_t kVtUI1Array = 0x2000 | 17;
constexpr std::uint16_t kVtI4Array = 0x2000 | 3;

TEST(ValueTypeRulesTest, RuleTable)
{
    // The direction of a pair matters: R8 takes R4 but R4 refuses R8, and I2 takes UI1 while UI1
    // refuses I2. Types of equal width that differ only in sign convert both ways, as I4 and UI4
    // do. An integer is not turned into a floating type (R8 refuses I4), whereas bool takes
    // numbers and text alike. These calls pass types only, so a row says nothing about whether a
    // particular value fits.
    const RuleCase cases[] = {
        {"same type is copied", vtBSTR, vtBSTR, ValueRule::Copy},
        {"same type R4 is copied", vtR4, vtR4, ValueRule::Copy},
        {"vtVARIANT takes anything", vtVARIANT, vtBOOL, ValueRule::Copy},
        {"vtVARIANT takes arrays", vtVARIANT, kVtI4Array, ValueRule::Copy},
        {"set takes a dispatch", vtIPropertySet, vtDISPATCH, ValueRule::NestedSet},
        {"set takes an unknown", vtIPropertySet, vtUNKNOWN, ValueRule::NestedSet},
        {"set cleared by empty", vtIPropertySet, vtEMPTY, ValueRule::ClearSet},
        {"set refuses text", vtIPropertySet, vtBSTR, ValueRule::Refuse},
        {"set refuses numbers", vtIPropertySet, vtI4, ValueRule::Refuse},
        {"array takes byte array", vtARRAY, kVtUI1Array, ValueRule::AnyArray},
        {"array takes int array", vtARRAY, kVtI4Array, ValueRule::AnyArray},
        {"array refuses scalar", vtARRAY, vtUI1, ValueRule::Refuse},
        {"I2 from I1", vtI2, vtI1, ValueRule::ToInt16},
        {"I2 from UI1", vtI2, vtUI1, ValueRule::ToInt16},
        {"I2 from UI2", vtI2, vtUI2, ValueRule::ToInt16},
        {"I2 refuses I4", vtI2, vtI4, ValueRule::Refuse},
        {"UI2 from I2", vtUI2, vtI2, ValueRule::ToInt16},
        {"I4 from I2", vtI4, vtI2, ValueRule::ToInt32},
        {"I4 from UI4", vtI4, vtUI4, ValueRule::ToInt32},
        {"I4 from UI1", vtI4, vtUI1, ValueRule::ToInt32},
        {"I4 refuses R8", vtI4, vtR8, ValueRule::Refuse},
        {"I4 refuses text", vtI4, vtBSTR, ValueRule::Refuse},
        {"I4 refuses I8", vtI4, kVtI8, ValueRule::Refuse},
        {"UI4 from I4", vtUI4, vtI4, ValueRule::ToInt32},
        {"R8 from R4", vtR8, vtR4, ValueRule::ToDouble},
        {"R8 from CY", vtR8, kVtCy, ValueRule::ToDouble},
        {"R8 refuses I4", vtR8, vtI4, ValueRule::Refuse},
        {"R4 refuses R8", vtR4, vtR8, ValueRule::Refuse},
        {"CY refuses R8", vtCY, vtR8, ValueRule::Refuse},
        {"DATE refuses R8", vtDATE, vtR8, ValueRule::Refuse},
        {"BSTR refuses I4", vtBSTR, vtI4, ValueRule::Refuse},
        {"ERROR refuses I4", vtERROR, vtI4, ValueRule::Refuse},
        {"dispatch cleared by empty", vtDISPATCH, vtEMPTY, ValueRule::ClearObject},
        {"unknown cleared by empty", vtUNKNOWN, vtEMPTY, ValueRule::ClearObject},
        {"dispatch refuses unknown", vtDISPATCH, vtUNKNOWN, ValueRule::Refuse},
        {"bool takes I4", vtBOOL, vtI4, ValueRule::ToBool},
        {"bool takes text", vtBOOL, vtBSTR, ValueRule::ToBool},
        {"I1 from UI1", vtI1, vtUI1, ValueRule::ToInt8},
        {"UI1 from I1", vtUI1, vtI1, ValueRule::ToInt8},
        {"UI1 refuses I2", vtUI1, vtI2, ValueRule::Refuse},
        {"fixed array refuses other array", vtUI1ARRAY, kVtI4Array, ValueRule::Refuse},
        {"fixed array takes its own type", vtUI1ARRAY, kVtUI1Array, ValueRule::Copy},
        {"empty type takes only empty", vtEMPTY, vtI4, ValueRule::Refuse},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows
    // every broken rule.
    for (const auto& c : cases)
        EXPECT_EQ(SelectValueRule(c.stored, c.given), c.expected) << c.rule;
}

TEST(ValueTypeRulesTest, NullObjectClearsASetProperty)
{
    // The third argument marks the given object as null. The same two type pairs yield NestedSet
    // in the table above, where it is left out.
    EXPECT_EQ(SelectValueRule(vtIPropertySet, vtDISPATCH, true), ValueRule::ClearSet);
    EXPECT_EQ(SelectValueRule(vtIPropertySet, vtUNKNOWN, true), ValueRule::ClearSet);
}

TEST(ValueTypeRulesTest, IntAndUintAreTakenAsFourByteTypes)
{
    EXPECT_EQ(NormalizeGivenType(vtINT), vtI4);
    EXPECT_EQ(NormalizeGivenType(vtUINT), vtUI4);
    // Types other than the two aliases must pass through unchanged, here and in the vtIPropertySet
    // check below.
    EXPECT_EQ(NormalizeGivenType(vtR8), vtR8);
    EXPECT_EQ(NormalizeValueType(vtINT), vtI4);
    EXPECT_EQ(NormalizeValueType(vtUINT), vtUI4);
    EXPECT_EQ(NormalizeValueType(vtIPropertySet), vtIPropertySet);
    EXPECT_EQ(StorageTypeOf(vtINT), vtI4);
    // An unsigned two-byte type keeps its own storage type, although the table converts I2 into it
    // by the rule named ToInt16.
    EXPECT_EQ(StorageTypeOf(vtUI2), vtUI2);
}

TEST(ValueTypeRulesTest, IntegerLimits)
{
    // The value is 64 bits wide so that a row can hold 4294967296, one past the UI4 limit, without
    // wrapping before the call.
    struct Case { std::int64_t value; std::uint16_t vt; bool fits; };
    // Limits are mostly tested as a pair, the last value that fits and the first that does not:
    // 127 and 128 for I1, 255 and 256 for UI1. vtINT and vtUINT are accepted here without being
    // normalized first. The vtR8 row shows that a type that is not an integer gets false even for
    // 0.
    const Case cases[] = {
        {127, vtI1, true},      {128, vtI1, false},      {-128, vtI1, true},     {-129, vtI1, false},
        {255, vtUI1, true},     {256, vtUI1, false},     {-1, vtUI1, false},     {32767, vtI2, true},
        {32768, vtI2, false},   {65535, vtUI2, true},    {-1, vtUI2, false},     {2147483647, vtI4, true},
        {2147483648, vtI4, false}, {4294967295, vtUI4, true}, {4294967296, vtUI4, false}, {-1, vtUI4, false},
        {-1, vtINT, true},      {-1, vtUINT, false},     {-1, kVtI8, true},      {-1, kVtUI8, false},
        {0, vtR8, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntegerFits(c.value, c.vt), c.fits) << c.value << " as " << c.vt;
}

TEST(ValueTypeRulesTest, TextsAreCutToWholeCharacters)
{
    // The limit counts encoded bytes, not char16_t units; -1 means no limit, while 0 leaves
    // nothing.
    struct Case { const char16_t* text; std::int32_t max; const char16_t* expected; };
    // With a limit of 2, "aéb" keeps "a" (1 byte); é would bring it to 3, so the cut falls there,
    // and the later "b" is not pulled forward although 1 + 1 would fit. The result is thus always
    // a prefix of the text in these rows.
    const Case cases[] = {
        {u"abcdef", 3, u"abc"},
        {u"abcdef", -1, u"abcdef"},
        {u"abcdef", 0, u""},
        {u"abc", 10, u"abc"},
        {u"a\u00e9b", 2, u"a"},        // é takes two bytes
        {u"a\u00e9b", 3, u"a\u00e9"},
        {u"\u4e2d\u6587", 5, u"\u4e2d"}, // three bytes each
        {u"\u4e2d\u6587", 6, u"\u4e2d\u6587"},
        {u"x\U0001F600", 4, u"x"},     // a surrogate pair is four bytes, never split
        {u"x\U0001F600", 5, u"x\U0001F600"},
    };
    // The limit is printed beside the text because the same text appears in several rows.
    for (const auto& c : cases)
        EXPECT_EQ(CutToAnsiBytes(c.text, c.max), std::u16string(c.expected))
            << vx::WideToUtf8(c.text) << " / " << c.max;
}

} // namespace
} // namespace sharbox
