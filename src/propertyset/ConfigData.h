// A configuration-data node: shows a property set as a tree of named items
// with string, integer and floating values, addressed by index or by a path
// such as a\b\c. Missing items and nested sets are made on demand.
#pragma once

#include "propertyset/DispatchTearOff.h"
#include "propertyset/SharboxInterfaces.h"
#include "propertyset/SharboxObject.h"

#include <mutex>

namespace sharbox {

constexpr vx::GUID IID_ConfigDataImplementation = "{5B8E2C71-0D4F-4A93-8E16-B27C9F30D4A8}"_guid;

// The property of a nested set that holds the value of its node.
inline constexpr char16_t kSetValueName[] = u"___PropertySetValue";
inline constexpr char16_t kSetValueExplain[] = u"属性集的绑定属性,用于直接对属性集付值.";

class ConfigData final : public SharboxObject<IConfigData> {
public:
    ConfigData();

    static vx::HRESULT CreateInstance(const vx::IID& riid, void** ppv) { return Create<ConfigData>(riid, ppv); }
    static ConfigData* From(vx::IUnknown* object);

    // IConfigData
    vx::HRESULT Get_Name(WideString* value) override;
    vx::HRESULT Set_Name(const WideString& value) override;
    vx::HRESULT Get_Explain(WideString* value) override;
    vx::HRESULT Set_Explain(const WideString& value) override;
    vx::HRESULT Get_stringValue(WideString* value) override;
    vx::HRESULT Set_stringValue(const WideString& value) override;
    vx::HRESULT Get_longValue(std::int32_t* value) override;
    vx::HRESULT Set_longValue(std::int32_t value) override;
    vx::HRESULT Get_doubleValue(double* value) override;
    vx::HRESULT Set_doubleValue(double value) override;
    vx::HRESULT Get_ChildItems(std::int32_t* value) override;
    vx::HRESULT RemoveChildItem(IConfigData* childItem) override;
    vx::HRESULT GetChildItem(const Variant& nameOrIndex, IConfigData** childItem) override;
    vx::HRESULT Binding(IPropertySet* propertySet, IPropertySet** oldPropertySet) override;

    // IVELDConfigData's own member.
    vx::HRESULT Save();

    vx::ComPtr<IPropertySet> BoundSet() const;
    vx::ComPtr<IProperty> BoundProperty() const;

protected:
    bool QueryOwn(const vx::IID& riid, void** ppv) override;

private:
    class VeldConfigData final : public DispatchTearOff<IVELDConfigData> {
    public:
        explicit VeldConfigData(ConfigData& owner);
        vx::HRESULT Get_Name(WideString* value) override { return owner_.Get_Name(value); }
        vx::HRESULT Set_Name(const WideString& value) override { return owner_.Set_Name(value); }
        vx::HRESULT Get_Explain(WideString* value) override { return owner_.Get_Explain(value); }
        vx::HRESULT Set_Explain(const WideString& value) override { return owner_.Set_Explain(value); }
        vx::HRESULT Get_stringValue(WideString* value) override { return owner_.Get_stringValue(value); }
        vx::HRESULT Set_stringValue(const WideString& value) override { return owner_.Set_stringValue(value); }
        vx::HRESULT Get_longValue(std::int32_t* value) override { return owner_.Get_longValue(value); }
        vx::HRESULT Set_longValue(std::int32_t value) override { return owner_.Set_longValue(value); }
        vx::HRESULT Get_doubleValue(double* value) override { return owner_.Get_doubleValue(value); }
        vx::HRESULT Set_doubleValue(double value) override { return owner_.Set_doubleValue(value); }
        vx::HRESULT Get_ChildItems(std::int32_t* value) override { return owner_.Get_ChildItems(value); }
        vx::HRESULT RemoveChildItem(IVELDConfigData* childItem) override;
        vx::HRESULT GetChildItem(const Variant& nameOrIndex, IVELDConfigData** childItem) override;
        vx::HRESULT Save() override { return owner_.Save(); }

    private:
        ConfigData& owner_;
    };

    void Bind(vx::ComPtr<IPropertySet> set, vx::ComPtr<IProperty> property);
    void Unbind();
    // The name or the explain text, read from or written to what is bound.
    struct TextField;
    static const TextField& NameField();
    static const TextField& ExplainField();
    vx::HRESULT GetText(const TextField& field, WideString& cache, WideString* value);
    vx::HRESULT SetText(const TextField& field, WideString& cache, const WideString& value);
    // Reads the bound property's value into the buffer (kept when reading is
    // refused) and returns the buffer; 0x800401F6 without a property.
    vx::HRESULT ReadValue(Variant& value);
    // The item a path names in the bound set, made when missing: a property
    // or a nested set.
    vx::HRESULT ResolvePath(const WideString& text, vx::ComPtr<IProperty>& property,
                            vx::ComPtr<IPropertySet>& set);
    vx::HRESULT SetValueDirect(Variant value, TValueType type);

    mutable std::mutex mutex_;
    vx::ComPtr<IPropertySet> set_;
    vx::ComPtr<IProperty> property_;
    Variant buffer_;
    WideString name_;
    WideString explain_;
    VeldConfigData veld_{*this};
};

} // namespace sharbox
