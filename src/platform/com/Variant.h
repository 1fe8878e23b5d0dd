// The automation variant: a tagged value whose copies hold their own references.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/text/WideString.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vx {

struct IDispatch;

enum VarType : std::uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    // Flag: an array of the element type in the low bits.
    VT_ARRAY = 0x2000,
    // A by-reference variant points at another variant owned by the caller.
    VT_BYREF = 0x4000,
};

// A 96-bit integer scaled by a power of ten (0..28), with a sign.
struct Decimal {
    std::uint64_t lo;
    std::uint32_t hi;
    std::uint8_t scale;
    bool negative;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// The bounds of one dimension of an array.
struct ArrayBound {
    std::uint32_t count = 0;
    std::int32_t lowerBound = 0;
    friend bool operator==(const ArrayBound&, const ArrayBound&) = default;
};

// An array of plain numbers: every element of every dimension in memory
// order (first dimension fastest), each of ArrayElementSize bytes.
struct VariantArray {
    VarType elementType = VT_EMPTY;
    std::vector<ArrayBound> bounds;
    std::vector<std::uint8_t> data;
    friend bool operator==(const VariantArray&, const VariantArray&) = default;
};

// Bytes of one element of an array of `elementType`; 0 for types an array
// cannot hold here (texts, objects, variants).
std::size_t ArrayElementSize(std::uint16_t elementType) noexcept;

class Variant {
public:
    Variant() noexcept : vt_(VT_EMPTY) { u_.dec = {}; }
    Variant(bool v) noexcept : vt_(VT_BOOL) { u_.i64 = v ? VARIANT_TRUE : VARIANT_FALSE; }
    Variant(std::int8_t v) noexcept : vt_(VT_I1) { u_.i64 = v; }
    Variant(std::uint8_t v) noexcept : vt_(VT_UI1) { u_.i64 = v; }
    Variant(std::int16_t v) noexcept : vt_(VT_I2) { u_.i64 = v; }
    Variant(std::uint16_t v) noexcept : vt_(VT_UI2) { u_.i64 = v; }
    Variant(std::int32_t v) noexcept : vt_(VT_I4) { u_.i64 = v; }
    Variant(std::uint32_t v) noexcept : vt_(VT_UI4) { u_.i64 = v; }
    Variant(std::int64_t v) noexcept : vt_(VT_I8) { u_.i64 = v; }
    Variant(std::uint64_t v) noexcept : vt_(VT_UI8) { u_.u64 = v; }
    Variant(float v) noexcept : vt_(VT_R4) { u_.r8 = v; }
    Variant(double v) noexcept : vt_(VT_R8) { u_.r8 = v; }
    Variant(const WideString& v) : vt_(VT_BSTR), str_(v) { u_.dec = {}; }
    Variant(WideString&& v) noexcept : vt_(VT_BSTR), str_(std::move(v)) { u_.dec = {}; }
    Variant(const char16_t* v) : Variant(WideString(v ? v : u"")) {}
    // Interfaces: the variant takes its own reference.
    Variant(IDispatch* v) noexcept;
    Variant(IUnknown* v) noexcept;
    template <class T>
    Variant(const ComPtr<T>& v) noexcept : Variant(v.Get()) {}

    static Variant Null() noexcept { Variant v; v.vt_ = VT_NULL; return v; }
    static Variant FromDate(double oleDate) noexcept { Variant v(oleDate); v.vt_ = VT_DATE; return v; }
    // Currency: a count of ten-thousandths.
    static Variant FromCurrency(std::int64_t tenThousandths) noexcept;
    // An error code (also how automation marks an omitted argument).
    static Variant FromError(std::int32_t scode) noexcept;
    // A decimal; a scale above 28 throws EVariantTypeCastError.
    static Variant FromDecimal(const Decimal& value);
    // An array; an element type without a size, or data that does not match
    // the bounds, throws EVariantTypeCastError.
    static Variant FromArray(VariantArray array);
    // A reference to `target`, which must outlive this variant.
    static Variant ByRef(Variant* target) noexcept;
    // Adopts an interface reference the caller owns (no AddRef).
    static Variant AdoptDispatch(IDispatch* v) noexcept;
    static Variant AdoptUnknown(IUnknown* v) noexcept;

    Variant(const Variant& o);
    Variant(Variant&& o) noexcept;
    Variant& operator=(const Variant& o);
    Variant& operator=(Variant&& o) noexcept;
    ~Variant() { Clear(); }

    void Clear() noexcept;

    // For an array: VT_ARRAY together with the element type.
    VarType Type() const noexcept { return static_cast<VarType>(vt_); }
    bool IsArray() const noexcept { return (Deref().vt_ & VT_ARRAY) != 0; }
    bool IsByRef() const noexcept { return (vt_ & VT_BYREF) != 0; }
    // The variant a by-reference variant points at (itself otherwise).
    const Variant& Deref() const noexcept;
    Variant& Deref() noexcept;

    bool IsEmpty() const noexcept { return Deref().vt_ == VT_EMPTY; }
    bool IsNull() const noexcept { return Deref().vt_ == VT_NULL; }
    // Empty or Null.
    bool IsNothing() const noexcept { return IsEmpty() || IsNull(); }
    // Integers, booleans and floating point (not text).
    bool IsNumeric() const noexcept;
    bool IsString() const noexcept { return Deref().vt_ == VT_BSTR; }
    bool IsInterface() const noexcept;

    // Conversions; a conversion that cannot be made throws EVariantTypeCastError.
    bool ToBool() const;
    std::int32_t ToInt32() const;
    std::int64_t ToInt64() const;
    double ToDouble() const;
    WideString ToString() const;
    // The interface held, or none (Empty and Null give none; other types throw).
    ComPtr<IUnknown> ToUnknown() const;
    ComPtr<IDispatch> ToDispatch() const;
    template <class I>
    ComPtr<I> ToInterface() const { return ToUnknown().template As<I>(); }

    // Direct access for code that has checked the type. RawInt is the count
    // of ten-thousandths of a currency and the code of an error.
    std::int64_t RawInt() const noexcept { return Deref().u_.i64; }
    const WideString& RawString() const noexcept { return Deref().str_; }
    const Decimal& RawDecimal() const noexcept { return Deref().u_.dec; }
    // The array held, or none.
    const VariantArray* Array() const noexcept { return Deref().array_.get(); }

    // Equality as VarSameValue would see it: same type class and value.
    friend bool operator==(const Variant& a, const Variant& b);

private:
    void CopyFrom(const Variant& o);
    std::uint16_t vt_;
    union {
        std::int64_t i64;
        std::uint64_t u64;
        double r8;
        IUnknown* unk;
        Variant* ref;
        Decimal dec;
    } u_;
    WideString str_;
    std::shared_ptr<const VariantArray> array_; // never changed once made: copies share it
};

// Text of a variant where Null and Empty read as "" (VarToStr).
WideString VarToStr(const Variant& v);

// Parses an integer the way the platform's StrToInt does: optional sign, then
// decimal digits or "$"/"0x" and hexadecimal digits; surrounding blanks allowed.
bool TryStrToInt64(WideStringView text, std::int64_t& out);
bool TryStrToFloat(WideStringView text, double& out);

} // namespace vx
