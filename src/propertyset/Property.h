// One named, typed value of a property set. Callers write the value through
// IProperty under the value-type rules; the owning set, the file reader and
// configuration-data nodes fill the other members directly.
#pragma once

#include "propertyset/LockableObject.h"
#include "propertyset/SharboxInterfaces.h"
#include "propertyset/SharboxObject.h"

#include <mutex>

namespace sharbox {

// Private identity through which code of this library reaches the object
// behind an IProperty.
constexpr vx::GUID IID_PropertyImplementation = "{6A0D7B1E-3C55-4E0B-9F49-0C1B8E5A2D71}"_guid;

// Implemented by the library's property sets so that a property can ask a
// nested set whether anything in it changed.
struct ISetChangeState : vx::IUnknown {
    static constexpr vx::GUID iid = "{0E8F3B62-6C1A-4B8E-A3C4-5D2F7E9B1A03}"_guid;
    virtual bool IsSetChanged() = 0;

protected:
    ~ISetChangeState() = default;
};

class Property final : public SharboxObject<IProperty> {
public:
    Property() = default;

    static vx::HRESULT CreateInstance(const vx::IID& riid, void** ppv) { return Create<Property>(riid, ppv); }
    // The object behind an interface of this library, or null.
    static Property* From(vx::IUnknown* object);

    // IProperty
    vx::HRESULT Get_Name(WideString* value) override;
    vx::HRESULT Get_Explain(WideString* value) override;
    vx::HRESULT Get_Value(Variant* value) override;
    vx::HRESULT Set_Value(const Variant& value) override;
    vx::HRESULT Get_CanRead(WordBool* value) override;
    vx::HRESULT Get_CanWrite(WordBool* value) override;
    vx::HRESULT Get_Optional(IPropertySet** value) override;
    vx::HRESULT Get_Changed(WordBool* value) override;
    vx::HRESULT Set_Changed(WordBool value) override;
    vx::HRESULT Get_ValueType(TValueType* value) override;
    vx::HRESULT Get_ValueMaxSize(std::int32_t* value) override;

    // Direct access for the owning set, the file reader and configuration
    // nodes; no rules and no permissions apply.
    WideString Name() const;
    void SetName(WideString name);
    WideString Explain() const;
    void SetExplain(WideString explain);
    Variant RawValue() const;
    void SetRawValue(Variant value);
    TValueType ValueType() const;
    // VT_INT and VT_UINT are kept as VT_I4 and VT_UI4.
    void SetValueType(TValueType type);
    std::int32_t ValueMaxSize() const;
    void SetValueMaxSize(std::int32_t size);
    bool CanRead() const;
    void SetCanRead(bool canRead);
    bool CanWrite() const;
    void SetCanWrite(bool canWrite);
    bool OwnChanged() const;
    void SetOwnChanged(bool changed);
    vx::ComPtr<IPropertySet> Optional() const;
    void SetOptional(vx::ComPtr<IPropertySet> optional);

    LockableObject& Lockable() { return lockable_; }

protected:
    bool QueryOwn(const vx::IID& riid, void** ppv) override;

private:
    // The value that `given` becomes under the rules, with the value type
    // that goes with it; a failure code when the rules refuse it.
    vx::HRESULT Convert(const Variant& given, Variant& stored, TValueType& type) const;

    mutable std::mutex mutex_;
    WideString name_;
    WideString explain_;
    Variant value_{WideString()};
    TValueType valueType_ = vtBSTR;
    std::int32_t valueMaxSize_ = -1;
    bool canRead_ = true;
    bool canWrite_ = true;
    bool changed_ = false;
    vx::ComPtr<IPropertySet> optional_;
    LockableObject lockable_;
};

} // namespace sharbox
