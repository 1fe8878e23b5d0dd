/*
 * Holds one typed value with its limits, permissions and changed mark, all guarded by one mutex. A
 * write passes the permission and NUL checks, is compared with the present value, is converted
 * under the value type's rules and only then replaces value, type and mark in one locked step. The
 * plain accessors lock for one member at a time, so several calls in a row do not give a
 * consistent snapshot. The reported changed state also looks into a nested property set.
 */
#include "propertyset/Property.h"

#include "propertyset/ReportError.h"
#include "propertyset/ResultCodes.h"
#include "propertyset/ValueTypeRules.h"

namespace sharbox {

using vx::E_POINTER;
using vx::S_FALSE;
using vx::S_OK;

namespace {

// SameValue compares these types through RawInt, VT_BOOL and VT_ERROR included; the others go on
// to its later tests.
bool IsIntegerLike(std::uint16_t vt)
{
    switch (vt) {
    case vtI1: case vtUI1: case vtI2: case vtUI2: case vtI4: case vtUI4: case kVtI8: case kVtUI8: case vtBOOL:
    case vtERROR:
        return true;
    default:
        return false;
    }
}

// Same VARIANT type and equal contents: numbers by value, texts exactly,
// objects by identity. Types without a value comparison count as different.
bool SameValue(const Variant& a, const Variant& b)
{
    // A 16-bit 5 and a 32-bit 5 therefore differ: such a write goes through conversion and, if
    // accepted, marks the property changed even when the stored number ends up equal.
    if (a.Type() != b.Type())
        return false;
    const std::uint16_t vt = a.Type();
    if (vt == vtEMPTY || vt == vtNULL)
        return true;
    if (IsIntegerLike(vt))
        return a.RawInt() == b.RawInt();
    if (vt == vtBSTR)
        return a.RawString() == b.RawString();
    if (vt == vtR4 || vt == vtR8 || vt == vtCY || vt == vtDATE || vt == vtDECIMAL || vt == vtDISPATCH ||
        vt == vtUNKNOWN || (vt & kVtArrayFlag) != 0)
        return a == b;
    return false;
}

// Casts without checking the range, so Convert tests the value with IntegerFits before each call.
// A type not listed gives a signed 32-bit value.
Variant IntegerOf(std::int64_t value, std::uint16_t vt)
{
    switch (vt) {
    case vtI1: return Variant(static_cast<std::int8_t>(value));
    case vtUI1: return Variant(static_cast<std::uint8_t>(value));
    case vtI2: return Variant(static_cast<std::int16_t>(value));
    case vtUI2: return Variant(static_cast<std::uint16_t>(value));
    case vtUI4: return Variant(static_cast<std::uint32_t>(value));
    default: return Variant(static_cast<std::int32_t>(value));
    }
}

// Truth of a value given to a boolean property. Numbers count by value and
// texts by their boolean reading (the raw low bits of the data would make
// 1.0 false and any text true).
vx::HRESULT TruthOf(const Variant& given, bool& truth)
{
    // An object is true when it is not null; its contents are not asked.
    if (given.IsInterface()) {
        truth = static_cast<bool>(given.ToUnknown());
        return S_OK;
    }
    try {
        truth = given.ToBool();
        return S_OK;
    } catch (const vx::EVariantTypeCastError&) {
        return vx::DISP_E_TYPEMISMATCH;
    }
}

} // namespace

// The returned pointer is borrowed: the reference from QueryInterface is given back at once, so
// the caller must keep the object alive while using it.
Property* Property::From(vx::IUnknown* object)
{
    if (!object)
        return nullptr;
    void* self = nullptr;
    if (vx::Failed(object->QueryInterface(IID_PropertyImplementation, &self)) || !self)
        return nullptr;
    auto* property = static_cast<Property*>(self);
    property->Release();
    return property;
}

// Hands out the address as a Property pointer, because From casts the void pointer straight back
// to Property; the address of a base class could differ.
bool Property::QueryOwn(const vx::IID& riid, void** ppv)
{
    if (riid != IID_PropertyImplementation)
        return false;
    *ppv = this;
    return true;
}

// Reads the current state through the locking accessors, so it must not be called while mutex_ is
// held. The outputs count only on success, and the property itself is not touched.
vx::HRESULT Property::Convert(const Variant& given, Variant& stored, TValueType& type) const
{
    const Variant current = RawValue();
    const std::int32_t maxSize = ValueMaxSize();
    // The present value type stays in force unless the array rule below replaces it with the type
    // of the given array.
    type = ValueType();
    const std::uint16_t vt = NormalizeGivenType(given.Type());
    // A null object is told apart before the rule is chosen, since null can clear a property where
    // another object would be stored or refused.
    const bool nullObject = given.IsInterface() && !given.ToUnknown();
    const std::uint16_t target = StorageTypeOf(type);

    switch (SelectValueRule(type, vt, nullObject)) {
    case ValueRule::Copy:
        stored = given;
        // A negative size, such as the default -1, sets no limit.
        if (vt == vtBSTR && maxSize >= 0)
            stored = Variant(CutToAnsiBytes(given.RawString(), maxSize));
        return S_OK;
    case ValueRule::NestedSet: {
        // The object has to answer as a property set; any other object is refused, not stored.
        const auto set = given.ToInterface<IPropertySet>();
        if (!set)
            return SHRB_E_WRONG_TYPE;
        stored = Variant(static_cast<vx::IDispatch*>(set.Get()));
        return S_OK;
    }
    case ValueRule::ClearSet:
    case ValueRule::ClearObject:
        stored = Variant();
        return S_OK;
    case ValueRule::AnyArray:
        stored = given;
        type = vt;
        return S_OK;
    case ValueRule::ToInt16:
        // The value has to fit both the 16-bit range of the rule and the storage type: 40000 fails
        // the first even when storage is wider, and -1 passes it but fails for unsigned storage.
        if (!IntegerFits(given.RawInt(), vtI2) || !IntegerFits(given.RawInt(), target))
            return SHRB_E_OVERFLOW;
        stored = IntegerOf(given.RawInt(), target);
        return S_OK;
    case ValueRule::ToInt32:
        if (!IntegerFits(given.RawInt(), vtI4) || !IntegerFits(given.RawInt(), target))
            return SHRB_E_OVERFLOW;
        stored = IntegerOf(given.RawInt(), target);
        return S_OK;
    case ValueRule::ToDouble:
        try {
            stored = Variant(given.ToDouble());
        } catch (const vx::EVariantTypeCastError&) {
            return vx::DISP_E_TYPEMISMATCH;
        }
        return S_OK;
    case ValueRule::ToBool: {
        bool truth = false;
        if (const vx::HRESULT hr = TruthOf(given, truth); vx::Failed(hr))
            return hr;
        // Kept as VT_BOOL only when the stored value already is one.
        stored = current.Type() == vx::VT_BOOL ? Variant(truth) : Variant(static_cast<std::int16_t>(truth ? -1 : 0));
        return S_OK;
    }
    case ValueRule::ToInt8: {
        // Keeps the low byte and reads it as signed, so 300 becomes 44 and 200 becomes -56; the
        // range check then applies to that result, not to the number given.
        const std::int64_t low = static_cast<std::int8_t>(given.RawInt() & 0xFF);
        if (!IntegerFits(low, target))
            return SHRB_E_OVERFLOW;
        stored = IntegerOf(low, target);
        return S_OK;
    }
    case ValueRule::Refuse:
        break;
    }
    return SHRB_E_WRONG_TYPE;
}

namespace {

bool TextHoldsNul(const Variant& value)
{
    return value.Type() == vx::VT_BSTR && value.RawString().find(u'\0') != WideString::npos;
}

} // namespace

vx::HRESULT Property::Set_Value(const Variant& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        if (!CanWrite())
            return ReportError(CLSID_Property, SHRB_E_WRITE_REFUSED);
        const Variant given = value.Deref();
        // A set file cannot hold a NUL: refused here rather than cut on save.
        if (TextHoldsNul(given))
            return vx::E_INVALIDARG;
        // Writing the present value again succeeds without touching the changed mark, and before
        // the conversion rules are consulted.
        if (SameValue(RawValue(), given))
            return S_OK;
        Variant stored;
        TValueType type = vtEMPTY;
        // A refused value leaves the property as it was, unmarked.
        if (const vx::HRESULT hr = Convert(given, stored, type); vx::Failed(hr))
            return ReportError(CLSID_Property, hr);
        // Declared outside the locked block so that the old value is destroyed after the mutex is
        // free. Releasing an object it holds may run code that calls back into this property,
        // which would deadlock on the mutex.
        Variant previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::move(value_);
            value_ = std::move(stored);
            valueType_ = type;
            changed_ = true;
        }
        return S_OK;
    });
}

vx::HRESULT Property::Get_Value(Variant* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        if (!CanRead())
            return ReportError(CLSID_Property, SHRB_E_READ_REFUSED);
        *value = RawValue();
        return S_OK;
    });
}

vx::HRESULT Property::Get_Name(WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&] { *value = Name(); return S_OK; });
}

vx::HRESULT Property::Get_Explain(WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&] { *value = Explain(); return S_OK; });
}

vx::HRESULT Property::Get_CanRead(WordBool* value)
{
    if (!value)
        return E_POINTER;
    *value = vx::ToWordBool(CanRead());
    return S_OK;
}

vx::HRESULT Property::Get_CanWrite(WordBool* value)
{
    if (!value)
        return E_POINTER;
    *value = vx::ToWordBool(CanWrite());
    return S_OK;
}

vx::HRESULT Property::Get_Optional(IPropertySet** value)
{
    if (!value)
        return E_POINTER;
    const auto optional = Optional();
    *value = nullptr;
    // S_FALSE is still a success code, so callers have to test the pointer, which is null here.
    if (!optional)
        return S_FALSE;
    return optional.CopyTo(value);
}

vx::HRESULT Property::Get_Changed(WordBool* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        *value = vx::VARIANT_FALSE;
        // The property's own mark settles the answer without a look at the nested set.
        if (OwnChanged()) {
            *value = vx::VARIANT_TRUE;
            return S_OK;
        }
        if (ValueType() != vtIPropertySet)
            return S_OK;
        const Variant held = RawValue();
        if (!held.IsInterface())
            return S_OK;
        const auto nested = held.ToInterface<IPropertySet>();
        if (!nested)
            return S_OK;
        // A set that holds itself, directly or further down, must not recurse
        // without end.
        thread_local int depth = 0;
        // The counter is kept per thread and goes up with each nested set entered. At 64 levels
        // the answer is "not changed", which ends a cycle.
        if (depth >= 64)
            return S_OK;
        ++depth;
        bool changed = false;
        // A set that offers ISetChangeState answers for itself. For others the items are asked one
        // by one until one has changed; items that cannot be fetched or asked are passed over.
        if (const auto state = nested.As<ISetChangeState>()) {
            changed = state->IsSetChanged();
        } else {
            std::int32_t count = 0;
            nested->Get_Count(&count);
            for (std::int32_t i = 0; i < count && !changed; ++i) {
                vx::ComPtr<IProperty> item;
                WordBool itemChanged = vx::VARIANT_FALSE;
                if (vx::Succeeded(nested->Get(Variant(i), item.ReleaseAndGetAddressOf())) && item &&
                    vx::Succeeded(item->Get_Changed(&itemChanged)))
                    changed = itemChanged != vx::VARIANT_FALSE;
            }
        }
        --depth;
        *value = vx::ToWordBool(changed);
        return S_OK;
    });
}

vx::HRESULT Property::Set_Changed(WordBool value)
{
    // Refused without error information.
    if (!CanWrite())
        return SHRB_E_WRITE_REFUSED;
    // Sets only the property's own mark: after clearing it, Get_Changed still reports true while a
    // nested set holds changes.
    SetOwnChanged(value != vx::VARIANT_FALSE);
    return S_OK;
}

vx::HRESULT Property::Get_ValueType(TValueType* value)
{
    if (!value)
        return E_POINTER;
    *value = ValueType();
    return S_OK;
}

vx::HRESULT Property::Get_ValueMaxSize(std::int32_t* value)
{
    if (!value)
        return E_POINTER;
    *value = ValueMaxSize();
    return S_OK;
}

// The getters return copies made under the lock, so a caller can go on using the result while
// another thread writes. Of the setters, only SetOwnChanged touches the changed mark.
WideString Property::Name() const { std::lock_guard lock(mutex_); return name_; }
void Property::SetName(WideString name) { std::lock_guard lock(mutex_); name_ = std::move(name); }
WideString Property::Explain() const { std::lock_guard lock(mutex_); return explain_; }
void Property::SetExplain(WideString explain) { std::lock_guard lock(mutex_); explain_ = std::move(explain); }
Variant Property::RawValue() const { std::lock_guard lock(mutex_); return value_; }

// Replaces the value alone: the value type and the changed mark stay as they were, and no
// conversion or size limit applies.
void Property::SetRawValue(Variant value)
{
    std::unique_lock lock(mutex_);
    std::swap(value_, value);
    lock.unlock(); // the old value is released outside the lock
}

TValueType Property::ValueType() const { std::lock_guard lock(mutex_); return valueType_; }
void Property::SetValueType(TValueType type) { std::lock_guard lock(mutex_); valueType_ = NormalizeValueType(type); }
std::int32_t Property::ValueMaxSize() const { std::lock_guard lock(mutex_); return valueMaxSize_; }
void Property::SetValueMaxSize(std::int32_t size) { std::lock_guard lock(mutex_); valueMaxSize_ = size; }
bool Property::CanRead() const { std::lock_guard lock(mutex_); return canRead_; }
void Property::SetCanRead(bool canRead) { std::lock_guard lock(mutex_); canRead_ = canRead; }
bool Property::CanWrite() const { std::lock_guard lock(mutex_); return canWrite_; }
void Property::SetCanWrite(bool canWrite) { std::lock_guard lock(mutex_); canWrite_ = canWrite; }
bool Property::OwnChanged() const { std::lock_guard lock(mutex_); return changed_; }
void Property::SetOwnChanged(bool changed) { std::lock_guard lock(mutex_); changed_ = changed; }
vx::ComPtr<IPropertySet> Property::Optional() const { std::lock_guard lock(mutex_); return optional_; }

void Property::SetOptional(vx::ComPtr<IPropertySet> optional)
{
    std::unique_lock lock(mutex_);
    // The swap leaves the old set in the parameter, which releases it when the function returns,
    // after the unlock.
    std::swap(optional_, optional);
    lock.unlock();
}

} // namespace sharbox
