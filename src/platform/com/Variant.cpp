/*
 * Implements a tagged value in the COM style: vt_ says which member of u_, or str_ or array_,
 * holds the content. Conversions first follow references through Deref, then switch on the type;
 * text goes through TryStrToInt64 and TryStrToFloat, while currency and decimals are handled as
 * scaled 128-bit integers to stay exact where a whole number or text is wanted. A conversion that
 * cannot be made ends in CastError, which throws. Interface pointers carry one counted reference,
 * which copying adds to, moving hands over and Clear gives back.
 */
#include "platform/com/Variant.h"

#include "platform/com/Errors.h"
#include "platform/disp/Dispatch.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace vx {

namespace {

// The __extension__ mark keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 UInt128;

const char* TypeName(std::uint16_t vt)
{
    // The array bit is kept, so an array of strings matches no case and is named "Array" in the
    // default branch, not "OleStr".
    switch (vt & ~VT_BYREF) {
    case VT_EMPTY: return "Empty";
    case VT_NULL: return "Null";
    case VT_BOOL: return "Boolean";
    case VT_BSTR: return "OleStr";
    case VT_DISPATCH: return "Dispatch";
    case VT_UNKNOWN: return "Unknown";
    case VT_R4: return "Single";
    case VT_R8: return "Double";
    case VT_CY: return "Currency";
    case VT_DATE: return "Date";
    case VT_DECIMAL: return "Decimal";
    case VT_ERROR: return "Error";
    default: return (vt & VT_ARRAY) ? "Array" : "Integer";
    }
}

// Being noreturn, it lets the conversion functions end in a call to it without a return value
// after it.
[[noreturn]] void CastError(std::uint16_t from, const char* to)
{
    throw EVariantTypeCastError(std::string("Could not convert variant of type (") + TypeName(from) +
                                ") into type (" + to + ")");
}

bool IsIntegerType(std::uint16_t vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
        return true;
    default:
        return false;
    }
}

// Strips spaces and tabs but no line breaks, and returns a view into the caller's text, which must
// outlive it.
WideStringView Trim(WideStringView t)
{
    while (!t.empty() && (t.front() == u' ' || t.front() == u'\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == u' ' || t.back() == u'\t'))
        t.remove_suffix(1);
    return t;
}

bool IsFloatType(std::uint16_t vt)
{
    // Dates belong here because their value is kept in u_.r8 like that of the other two.
    return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE;
}

// 10^n for n in 0..28, exactly, as a 128-bit integer.
UInt128 PowerOfTen(unsigned n)
{
    // The largest power, 10^28, is below 2^94, so doubling a remainder in RoundScaled cannot
    // overflow.
    UInt128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

UInt128 DecimalMagnitude(const Decimal& d)
{
    return (static_cast<UInt128>(d.hi) << 64) | d.lo;
}

double DecimalToDouble(const Decimal& d)
{
    // Both operands are rounded to double before the division, so the result is approximate;
    // RoundScaled and ScaledText work on the integer instead.
    const double value = static_cast<double>(DecimalMagnitude(d)) / static_cast<double>(PowerOfTen(d.scale));
    return d.negative ? -value : value;
}

std::string UnsignedText(UInt128 v)
{
    std::string digits;
    // The body runs at least once, so zero gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

// A scaled integer as decimal text: the integer part, then a point and the
// fraction without trailing zeros.
std::string ScaledText(bool negative, UInt128 magnitude, unsigned scale)
{
    std::string digits = UnsignedText(magnitude);
    if (scale > 0) {
        // Pads with zeros until one digit is left before the point: magnitude 5 at scale 4 becomes
        // "00005", then "0.0005".
        if (digits.size() <= scale)
            digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
        // The loop stops at the point at the latest, so zeros of the integer part survive: 100000
        // at scale 4 goes from "10.0000" to "10." and then "10".
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    // A negative sign on a zero magnitude is dropped, so no "-0" appears.
    if (negative && digits != "0")
        digits.insert(0, 1, '-');
    return digits;
}

// A scaled integer rounded half to even to a whole number.
std::int64_t RoundScaled(bool negative, UInt128 magnitude, unsigned scale, std::uint16_t vt)
{
    const UInt128 divisor = PowerOfTen(scale);
    UInt128 whole = magnitude / divisor;
    const UInt128 rest = magnitude % divisor;
    // An exact half goes to the even neighbour: at scale 4, 25000 (2.5) stays 2, while 35000 (3.5)
    // becomes 4.
    if (rest * 2 > divisor || (rest * 2 == divisor && (whole & 1)))
        ++whole;
    // The negative side reaches one further, to -2^63. The negation below is done unsigned,
    // because 2^63 has no positive int64 form.
    const UInt128 limit = static_cast<UInt128>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (whole > limit)
        CastError(vt, "Int64");
    return negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(whole)) : static_cast<std::int64_t>(whole);
}

std::int64_t RoundToInt64(double d, std::uint16_t vt)
{
    const double r = std::nearbyint(d); // banker's rounding in the default mode
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The upper bound is excluded because 2^63 itself no longer fits.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        CastError(vt, "Int64");
    return static_cast<std::int64_t>(r);
}

} // namespace

// Reads an optional sign, then decimal digits or hexadecimal ones after "$" or "0x". Returns false
// for no digits, a stray character or overflow, and then leaves the output untouched.
bool TryStrToInt64(WideStringView text, std::int64_t& out)
{
    WideStringView t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t.front() == u'-' || t.front() == u'+')) {
        negative = t.front() == u'-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (!t.empty() && t.front() == u'$') {
        base = 16;
        t.remove_prefix(1);
    } else if (t.size() > 1 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty())
        return false;
    std::uint64_t v = 0;
    for (char16_t c : t) {
        int d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return false;
        // Tests before multiplying, so v never wraps. In base 10, 1844674407370955161 may still
        // take a final 5, giving 2^64 - 1, but not a 6.
        if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    if (base == 10) {
        // Decimal text must fit the signed range, so "-9223372036854775808" is accepted and the
        // same digits without the sign are refused.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1u : 0u))
            return false;
        out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    } else {
        // Hexadecimal text is a bit pattern: $FFFFFFFF reads as -1 in 32 bits by the caller's cast.
        out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    }
    return true;
}

bool TryStrToFloat(WideStringView text, double& out)
{
    const std::string s = WideToUtf8(Trim(text));
    if (s.empty())
        return false;
    // strtod would also take "inf", "nan" and hexadecimal floats; letting through just these
    // characters keeps them out.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    // strtod does not reset errno on success, so an old ERANGE would make a good number look out
    // of range.
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The whole text must be consumed: "1-2" passes the character test but stops at the second
    // sign. "1e999" fails through ERANGE.
    if (end != s.c_str() + s.size() || errno == ERANGE)
        return false;
    out = d;
    return true;
}

// Bytes per element, or 0 for a type that cannot be an array element here, such as strings and
// interfaces; FromArray refuses those.
std::size_t ArrayElementSize(std::uint16_t elementType) noexcept
{
    switch (elementType) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    default: return 0;
    }
}

// The argument counts ten-thousandths: 12345 stands for 1.2345.
Variant Variant::FromCurrency(std::int64_t tenThousandths) noexcept
{
    Variant v;
    v.vt_ = VT_CY;
    v.u_.i64 = tenThousandths;
    return v;
}

Variant Variant::FromError(std::int32_t scode) noexcept
{
    Variant v;
    v.vt_ = VT_ERROR;
    v.u_.i64 = scode;
    return v;
}

Variant Variant::FromDecimal(const Decimal& value)
{
    // Keeps the scale within what PowerOfTen can compute exactly, which later conversions rely on.
    if (value.scale > 28)
        CastError(VT_DECIMAL, "Decimal");
    Variant v;
    v.vt_ = VT_DECIMAL;
    v.u_.dec = value;
    return v;
}

Variant Variant::FromArray(VariantArray array)
{
    const std::size_t size = ArrayElementSize(array.elementType);
    if (size == 0)
        CastError(static_cast<std::uint16_t>(VT_ARRAY | array.elementType), "Array");
    // The data must be exactly as long as the bounds demand: 2 by 3 elements of VT_I4 need 24
    // bytes. No bounds, or a bound of zero, demand empty data.
    std::size_t elements = array.bounds.empty() ? 0 : 1;
    for (const ArrayBound& b : array.bounds)
        elements *= b.count;
    if (array.data.size() != elements * size)
        CastError(static_cast<std::uint16_t>(VT_ARRAY | array.elementType), "Array");
    Variant v;
    v.vt_ = static_cast<std::uint16_t>(VT_ARRAY | array.elementType);
    // The array is stored as const and shared, so copying a variant copies a pointer and not the
    // elements.
    v.array_ = std::make_shared<const VariantArray>(std::move(array));
    return v;
}

Variant::Variant(IDispatch* v) noexcept : vt_(VT_DISPATCH)
{
    u_.unk = v;
    if (v)
        v->AddRef();
}

Variant::Variant(IUnknown* v) noexcept : vt_(VT_UNKNOWN)
{
    u_.unk = v;
    if (v)
        v->AddRef();
}

// Stores the bare pointer without owning anything, so the target must outlive this variant and its
// copies.
Variant Variant::ByRef(Variant* target) noexcept
{
    Variant v;
    v.vt_ = VT_BYREF | VT_VARIANT;
    v.u_.ref = target;
    return v;
}

// Takes over a reference the caller already owns, so there is no AddRef; the constructor from a
// pointer adds one instead.
Variant Variant::AdoptDispatch(IDispatch* p) noexcept
{
    Variant v;
    v.vt_ = VT_DISPATCH;
    v.u_.unk = p;
    return v;
}

Variant Variant::AdoptUnknown(IUnknown* p) noexcept
{
    Variant v;
    v.vt_ = VT_UNKNOWN;
    v.u_.unk = p;
    return v;
}

// Overwrites without releasing, so it must start from a variant that holds no reference, as in the
// copy constructor. AddRef comes last: if copying a member throws, no reference is left over.
void Variant::CopyFrom(const Variant& o)
{
    vt_ = o.vt_;
    u_ = o.u_;
    str_ = o.str_;
    array_ = o.array_;
    if ((vt_ == VT_DISPATCH || vt_ == VT_UNKNOWN) && u_.unk)
        u_.unk->AddRef();
}

Variant::Variant(const Variant& o) { CopyFrom(o); }

Variant::Variant(Variant&& o) noexcept : vt_(o.vt_), u_(o.u_), str_(std::move(o.str_)), array_(std::move(o.array_))
{
    // The reference has moved along with the pointer, so the source must turn empty or it would be
    // released twice.
    o.vt_ = VT_EMPTY;
    o.u_.dec = {};
}

Variant& Variant::operator=(const Variant& o)
{
    if (this != &o) {
        // Copying first means that a throw leaves this value intact, and that the source may even
        // be destroyed by the release of the old value.
        Variant copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept
{
    if (this != &o) {
        Clear();
        vt_ = o.vt_;
        u_ = o.u_;
        str_ = std::move(o.str_);
        array_ = std::move(o.array_);
        o.vt_ = VT_EMPTY;
        o.u_.dec = {};
    }
    return *this;
}

void Variant::Clear() noexcept
{
    IUnknown* release = nullptr;
    // The type is tested before u_.unk is read, since for other types u_ holds something else.
    if ((vt_ == VT_DISPATCH || vt_ == VT_UNKNOWN) && u_.unk)
        release = u_.unk;
    vt_ = VT_EMPTY;
    u_.dec = {};
    str_.clear();
    array_.reset();
    // Emptied first, so code run by the release sees an empty variant.
    if (release)
        release->Release();
}

const Variant& Variant::Deref() const noexcept
{
    const Variant* v = this;
    // Follows references to references down to the value. One with a null target is returned as it
    // stands, still marked VT_BYREF.
    while ((v->vt_ & VT_BYREF) && v->u_.ref)
        v = v->u_.ref;
    return *v;
}

// The cast is sound because this object is not const here and ByRef takes pointers to non-const
// variants.
Variant& Variant::Deref() noexcept { return const_cast<Variant&>(std::as_const(*this).Deref()); }

// Judges by type alone: text such as "12" is not numeric, though the conversions would read it.
bool Variant::IsNumeric() const noexcept
{
    const auto vt = Deref().vt_;
    return IsIntegerType(vt) || vt == VT_BOOL || IsFloatType(vt) || vt == VT_CY || vt == VT_DECIMAL;
}

bool Variant::IsInterface() const noexcept
{
    const auto vt = Deref().vt_;
    return vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

bool Variant::ToBool() const
{
    const Variant& v = Deref();
    switch (v.vt_) {
    case VT_EMPTY: return false;
    case VT_BOOL: return v.u_.i64 != 0;
    case VT_R4: case VT_R8: case VT_DATE: return v.u_.r8 != 0.0;
    case VT_CY: return v.u_.i64 != 0;
    case VT_DECIMAL: return DecimalMagnitude(v.u_.dec) != 0;
    case VT_BSTR: {
        // Tries the two words, then an integer, then a float, so "$10" and "0.5" are both true and
        // "0" is false.
        const WideStringView t = Trim(v.str_);
        if (WideSameText(t, u"true"))
            return true;
        if (WideSameText(t, u"false"))
            return false;
        std::int64_t i;
        if (TryStrToInt64(t, i))
            return i != 0;
        double d;
        if (TryStrToFloat(t, d))
            return d != 0.0;
        CastError(v.vt_, "Boolean");
    }
    default:
        if (IsIntegerType(v.vt_))
            return v.u_.i64 != 0;
        CastError(v.vt_, "Boolean");
    }
}

std::int64_t Variant::ToInt64() const
{
    const Variant& v = Deref();
    switch (v.vt_) {
    case VT_EMPTY: return 0;
    // True converts to -1, as in COM, not to 1.
    case VT_BOOL: return v.u_.i64 != 0 ? -1 : 0;
    case VT_R4: case VT_R8: case VT_DATE: return RoundToInt64(v.u_.r8, v.vt_);
    case VT_CY: {
        const bool negative = v.u_.i64 < 0;
        // Negated as unsigned, so that the lowest int64 value has a magnitude too.
        const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v.u_.i64) : static_cast<std::uint64_t>(v.u_.i64);
        return RoundScaled(negative, magnitude, 4, v.vt_);
    }
    case VT_DECIMAL: return RoundScaled(v.u_.dec.negative, DecimalMagnitude(v.u_.dec), v.u_.dec.scale, v.vt_);
    // Needs its own case before the default, where the value would be read as signed.
    case VT_UI8:
        if (v.u_.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            CastError(v.vt_, "Int64");
        return static_cast<std::int64_t>(v.u_.u64);
    case VT_BSTR: {
        std::int64_t i;
        // The integer reading goes first to keep all 64 bits: 9007199254740993 would become
        // 9007199254740992 as a double. Text like "2.5" falls through and rounds to 2.
        if (TryStrToInt64(v.str_, i))
            return i;
        double d;
        if (TryStrToFloat(v.str_, d))
            return RoundToInt64(d, v.vt_);
        CastError(v.vt_, "Int64");
    }
    default:
        if (IsIntegerType(v.vt_))
            return v.u_.i64;
        CastError(v.vt_, "Int64");
    }
}

std::int32_t Variant::ToInt32() const
{
    const Variant& v = Deref();
    const std::int64_t i = v.ToInt64();
    // Only hexadecimal text may use the upper half of the 32-bit range as a bit pattern.
    // "$FFFFFFFF" arrives as 4294967295 and gives -1, while the same number in decimal ends in
    // CastError below.
    if (v.vt_ == VT_BSTR && i > std::numeric_limits<std::int32_t>::max() && i <= 0xFFFFFFFFLL) {
        // "$FFFFFFFF" is the 32-bit pattern of -1.
        std::int64_t check;
        const WideStringView t = Trim(v.str_);
        if (!t.empty() && (t.front() == u'$' || (t.size() > 1 && (t[1] == u'x' || t[1] == u'X'))) &&
            TryStrToInt64(t, check))
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(i));
    }
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
        // A 32-bit unsigned value keeps its bits and does not fail: 4000000000 becomes -294967296.
        if (v.vt_ == VT_UI4)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(i));
        CastError(v.vt_, "Integer");
    }
    return static_cast<std::int32_t>(i);
}

double Variant::ToDouble() const
{
    const Variant& v = Deref();
    switch (v.vt_) {
    case VT_EMPTY: return 0.0;
    case VT_BOOL: return v.u_.i64 != 0 ? -1.0 : 0.0;
    case VT_R4: case VT_R8: case VT_DATE: return v.u_.r8;
    case VT_CY: return static_cast<double>(v.u_.i64) / 10000.0;
    case VT_DECIMAL: return DecimalToDouble(v.u_.dec);
    case VT_UI8: return static_cast<double>(v.u_.u64);
    case VT_BSTR: {
        double d;
        // The float reading refuses "$" and "x", so hexadecimal text is left to the integer
        // attempt: "$10" gives 16.
        if (TryStrToFloat(v.str_, d))
            return d;
        std::int64_t i;
        if (TryStrToInt64(v.str_, i))
            return static_cast<double>(i);
        CastError(v.vt_, "Double");
    }
    default:
        if (IsIntegerType(v.vt_))
            return static_cast<double>(v.u_.i64);
        CastError(v.vt_, "Double");
    }
}

WideString Variant::ToString() const
{
    const Variant& v = Deref();
    switch (v.vt_) {
    case VT_EMPTY: return {};
    case VT_BSTR: return v.str_;
    case VT_BOOL: return v.u_.i64 != 0 ? u"True" : u"False";
    case VT_R4: {
        char buf[40];
        // Seven digits hide the noise of a single widened to double: 0.1 prints as "0.1", not
        // "0.100000001490116".
        std::snprintf(buf, sizeof buf, "%.7g", v.u_.r8);
        return Utf8ToWide(buf);
    }
    case VT_R8: case VT_DATE: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", v.u_.r8);
        return Utf8ToWide(buf);
    }
    case VT_CY: {
        const bool negative = v.u_.i64 < 0;
        const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(v.u_.i64) : static_cast<std::uint64_t>(v.u_.i64);
        return Utf8ToWide(ScaledText(negative, magnitude, 4));
    }
    case VT_DECIMAL: return Utf8ToWide(ScaledText(v.u_.dec.negative, DecimalMagnitude(v.u_.dec), v.u_.dec.scale));
    case VT_UI8: return Utf8ToWide(std::to_string(v.u_.u64));
    default:
        if (IsIntegerType(v.vt_))
            return Utf8ToWide(std::to_string(v.u_.i64));
        CastError(v.vt_, "OleStr");
    }
}

ComPtr<IUnknown> Variant::ToUnknown() const
{
    const Variant& v = Deref();
    // Empty and Null count as no object; other types that are not interfaces throw. A pointer
    // found is returned with a reference of its own.
    if (v.vt_ == VT_EMPTY || v.vt_ == VT_NULL)
        return nullptr;
    if (v.vt_ == VT_DISPATCH || v.vt_ == VT_UNKNOWN)
        return ComPtr<IUnknown>(v.u_.unk);
    CastError(v.vt_, "Unknown");
}

ComPtr<IDispatch> Variant::ToDispatch() const
{
    const Variant& v = Deref();
    // The downcast relies on VT_DISPATCH being set just for pointers that came in as IDispatch.
    if (v.vt_ == VT_DISPATCH)
        return ComPtr<IDispatch>(static_cast<IDispatch*>(v.u_.unk));
    if (v.vt_ == VT_EMPTY || v.vt_ == VT_NULL)
        return nullptr;
    if (v.vt_ == VT_UNKNOWN) {
        auto d = QueryAs<IDispatch>(v.u_.unk);
        // A null VT_UNKNOWN gives an empty result, whereas an object that does not offer IDispatch
        // is a cast error.
        if (d || !v.u_.unk)
            return d;
    }
    CastError(v.vt_, "Dispatch");
}

bool operator==(const Variant& a, const Variant& b)
{
    const Variant& x = a.Deref();
    const Variant& y = b.Deref();
    // Empty and Null equal just their own kind, so Empty is not equal to 0 or to an empty string.
    if (x.vt_ == VT_EMPTY || x.vt_ == VT_NULL || y.vt_ == VT_EMPTY || y.vt_ == VT_NULL)
        return x.vt_ == y.vt_;
    // Interfaces compare by object identity, so a VT_DISPATCH and a VT_UNKNOWN for one object are
    // equal, and so are two null ones.
    if (x.IsInterface() || y.IsInterface())
        return x.IsInterface() && y.IsInterface() && SameObject(x.u_.unk, y.u_.unk);
    // Text is never converted for a comparison: "1" does not equal the number 1.
    if (x.vt_ == VT_BSTR || y.vt_ == VT_BSTR)
        return x.vt_ == VT_BSTR && y.vt_ == VT_BSTR ? x.str_ == y.str_ : false;
    if (x.IsArray() || y.IsArray())
        return x.vt_ == y.vt_ && *x.array_ == *y.array_;
    if (x.vt_ == VT_ERROR || y.vt_ == VT_ERROR)
        return x.vt_ == y.vt_ && x.u_.i64 == y.u_.i64;
    if (x.vt_ == VT_CY && y.vt_ == VT_CY)
        return x.u_.i64 == y.u_.i64;
    // Shortcut for identical decimals. The same value at another scale, such as 10 at scale 1 and
    // 1 at scale 0, is matched by the comparison as doubles below.
    if (x.vt_ == VT_DECIMAL && y.vt_ == VT_DECIMAL && x.u_.dec == y.u_.dec)
        return true;
    if (IsFloatType(x.vt_) || IsFloatType(y.vt_) || x.vt_ == VT_CY || y.vt_ == VT_CY || x.vt_ == VT_DECIMAL ||
        y.vt_ == VT_DECIMAL)
        return x.ToDouble() == y.ToDouble();
    // Booleans compare here through ToInt64, so True equals -1 and not 1.
    return x.ToInt64() == y.ToInt64();
}

// Null has to be caught first, because ToString throws for it.
WideString VarToStr(const Variant& v) { return v.IsNull() ? WideString() : v.ToString(); }

} // namespace vx
