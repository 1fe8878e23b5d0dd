/*
 * Pins down how Variant converts, compares, copies and refers to other values. Most checks run
 * through tables of a value and its expected result, and print the value's text when a row fails.
 * Conversions that have no answer must throw EVariantTypeCastError instead of returning a default.
 * The tests share no state, so they can run in any order.
 */
#include "platform/com/Errors.h"
#include "platform/com/Variant.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace vx;

TEST(Variant, ConvertsToBoolean)
{
    struct Case { Variant v; bool expected; };
    // Numbers are true when not zero, tested before any rounding: 0.5 is true although it is less
    // than one. Text may be a word in either letter case or a number with blanks around it.
    const Case cases[] = {
        {Variant(), false},           {Variant(true), true},      {Variant(std::int32_t(0)), false},
        {Variant(std::int32_t(7)), true}, {Variant(0.5), true},   {Variant(u"TRUE"), true},
        {Variant(u"false"), false},   {Variant(u" 1 "), true},    {Variant(u"0"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.ToBool(), c.expected) << WideToUtf8(VarToStr(c.v));
    // Null throws, unlike the empty variant in the first row, which converts to false.
    EXPECT_THROW(Variant::Null().ToBool(), EVariantTypeCastError);
    EXPECT_THROW(Variant(u"maybe").ToBool(), EVariantTypeCastError);
}

TEST(Variant, ConvertsToIntegers)
{
    struct Case { Variant v; std::int32_t expected; };
    // True becomes -1, not 1. A "$" marks hexadecimal: $1F is 16 + 15 = 31. Values of 32 bits keep
    // their bits, so $FFFFFFFF reads as -1.
    const Case cases[] = {
        {Variant(), 0},
        {Variant(true), -1},
        {Variant(u"42"), 42},
        {Variant(u"-17"), -17},
        {Variant(u"$1F"), 31},
        {Variant(u"$FFFFFFFF"), -1},
        {Variant(2.5), 2},  // banker's rounding
        {Variant(3.5), 4},
        {Variant(std::uint32_t(0xFFFFFFFF)), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.ToInt32(), c.expected) << WideToUtf8(VarToStr(c.v));
    // 2 to the power 40 fits 64 bits but not 32, so the narrower conversion must throw and not cut
    // off the high bits.
    EXPECT_EQ(Variant(std::int64_t(1) << 40).ToInt64(), std::int64_t(1) << 40);
    EXPECT_THROW(Variant(std::int64_t(1) << 40).ToInt32(), EVariantTypeCastError);
    EXPECT_THROW(Variant(u"12a").ToInt32(), EVariantTypeCastError);
    EXPECT_THROW(Variant::Null().ToInt32(), EVariantTypeCastError);
}

TEST(Variant, ConvertsToText)
{
    EXPECT_EQ(Variant().ToString(), u"");
    EXPECT_EQ(Variant(true).ToString(), u"True");
    EXPECT_EQ(Variant(std::int32_t(-5)).ToString(), u"-5");
    EXPECT_EQ(Variant(0.25).ToString(), u"0.25");
    // VarToStr accepts Null and gives empty text, where the member ToString throws.
    EXPECT_EQ(VarToStr(Variant::Null()), u"");
    EXPECT_THROW(Variant::Null().ToString(), EVariantTypeCastError);
}

TEST(Variant, NumericAndNothingChecks)
{
    EXPECT_TRUE(Variant(std::int32_t(1)).IsNumeric());
    EXPECT_TRUE(Variant(1.0).IsNumeric());
    EXPECT_TRUE(Variant(true).IsNumeric());
    // The check looks at the type, not the content: the text "1" would convert to a number but is
    // not numeric.
    EXPECT_FALSE(Variant(u"1").IsNumeric());
    EXPECT_FALSE(Variant().IsNumeric());
    EXPECT_TRUE(Variant().IsNothing());
    EXPECT_TRUE(Variant::Null().IsNothing());
    EXPECT_FALSE(Variant(u"").IsNothing());
}

TEST(Variant, ByReferenceReadsAndWritesTheTarget)
{
    Variant target(std::int32_t(3));
    Variant ref = Variant::ByRef(&target);
    EXPECT_TRUE(ref.IsByRef());
    EXPECT_EQ(ref.ToInt32(), 3);
    // Assigning through Deref replaces the target's type as well as its value, here from integer
    // to text.
    ref.Deref() = Variant(u"changed");
    EXPECT_EQ(target.ToString(), u"changed");
    Variant copy = ref; // copies the reference, not the value
    copy.Deref() = Variant(std::int32_t(9));
    EXPECT_EQ(target.ToInt32(), 9);
}

TEST(Variant, CopiesHoldTheirOwnReferences)
{
    // Lives on the stack, so Release only counts and must not delete. The count starts at 1 for
    // the test's own reference, which leaves 1 at the end if the variants balance theirs.
    struct Counted : IUnknown {
        int refs = 1;
        HRESULT QueryInterface(const IID&, void** p) override { *p = nullptr; return E_NOINTERFACE; }
        std::uint32_t AddRef() override { return static_cast<std::uint32_t>(++refs); }
        std::uint32_t Release() override { return static_cast<std::uint32_t>(--refs); }
    } obj;
    {
        Variant a(static_cast<IUnknown*>(&obj));
        EXPECT_EQ(obj.refs, 2);
        Variant b = a;
        EXPECT_EQ(obj.refs, 3);
        // A move hands over b's reference without touching the count. Clearing a then gives 2, and
        // the end of the block releases c's.
        Variant c = std::move(b);
        EXPECT_EQ(obj.refs, 3);
        a.Clear();
        EXPECT_EQ(obj.refs, 2);
    }
    EXPECT_EQ(obj.refs, 1);
}

TEST(Variant, SingleCurrencyDecimalErrorAndArrays)
{
    EXPECT_EQ(Variant(0.5f).Type(), VT_R4);
    EXPECT_EQ(Variant(0.1f).ToString(), u"0.1");
    EXPECT_EQ(Variant(0.1f).ToDouble(), static_cast<double>(0.1f));

    struct Case { Variant value; const char16_t* text; double number; std::int64_t rounded; };
    // Currency counts ten-thousandths: 15000 is 1.5 and rounds to 2, while -2.5 rounds to the even
    // -2. The decimal fields are low part, high part, scale and sign: 12345 with scale 2 is
    // 123.45, and a high part of 1 is 2 to the power 64.
    const Case cases[] = {
        {Variant::FromCurrency(15000), u"1.5", 1.5, 2},
        {Variant::FromCurrency(-25000), u"-2.5", -2.5, -2},
        {Variant::FromCurrency(1), u"0.0001", 0.0001, 0},
        {Variant::FromCurrency(std::numeric_limits<std::int64_t>::min()), u"-922337203685477.5808",
         -922337203685477.5808, -922337203685478},
        {Variant::FromDecimal({12345, 0, 2, true}), u"-123.45", -123.45, -123},
        {Variant::FromDecimal({0, 1, 0, false}), u"18446744073709551616", 18446744073709551616.0, 0},
        {Variant::FromDecimal({50, 0, 2, false}), u"0.5", 0.5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.value.IsNumeric());
        EXPECT_EQ(c.value.ToString(), c.text);
        EXPECT_DOUBLE_EQ(c.value.ToDouble(), c.number) << WideToUtf8(c.text);
        // The 2 to the power 64 row is beyond 64-bit integers, so it must throw and its rounded
        // column is not used.
        if (c.number < 9.2e18)
            EXPECT_EQ(c.value.ToInt64(), c.rounded) << WideToUtf8(c.text);
        else
            EXPECT_THROW(c.value.ToInt64(), EVariantTypeCastError);
    }
    EXPECT_TRUE(Variant::FromCurrency(15000) == Variant(1.5));
    EXPECT_THROW(Variant::FromDecimal({1, 0, 29, false}), EVariantTypeCastError);

    const Variant error = Variant::FromError(static_cast<std::int32_t>(0x80020004));
    EXPECT_EQ(error.Type(), VT_ERROR);
    EXPECT_EQ(error.RawInt(), static_cast<std::int32_t>(0x80020004));
    EXPECT_THROW(error.ToDouble(), EVariantTypeCastError);
    // An error code does not equal an integer with the same bits; the type takes part in the
    // comparison.
    EXPECT_FALSE(error == Variant(static_cast<std::int32_t>(0x80020004)));

    // The fields are element type, then element count and lower bound for each dimension, then the
    // raw bytes.
    const Variant bytes = Variant::FromArray({VT_UI1, {{3, 0}}, {1, 2, 3}});
    EXPECT_EQ(bytes.Type(), VT_ARRAY | VT_UI1);
    EXPECT_TRUE(bytes.IsArray());
    Variant copy = bytes;
    EXPECT_TRUE(copy == bytes);
    EXPECT_FALSE(copy == Variant::FromArray({VT_UI1, {{3, 0}}, {1, 2, 4}}));
    EXPECT_FALSE(copy == Variant::FromArray({VT_I1, {{3, 0}}, {1, 2, 3}}));
    Variant moved = std::move(copy);
    // Moving leaves the source without an array, so its pointer tests false.
    EXPECT_FALSE(copy.Array());
    EXPECT_EQ(moved.Array()->data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_THROW(bytes.ToInt32(), EVariantTypeCastError);
    EXPECT_THROW(Variant::FromArray({VT_BSTR, {{1, 0}}, {}}), EVariantTypeCastError);
    // Two 4-byte elements need 8 bytes of data, so 3 bytes are refused.
    EXPECT_THROW(Variant::FromArray({VT_I4, {{2, 0}}, {1, 2, 3}}), EVariantTypeCastError);
}
