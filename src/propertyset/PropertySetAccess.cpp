/*
 * Reads a property's members and a set's slots for code that holds only an interface pointer. The
 * property getters first ask Property::From for the library's own object and take the member from
 * it directly. If that gives null they call the interface getter, and a null property leaves the
 * default set just before. NestedSetOf builds on the type and value getters, PropertiesOf works
 * the same way for a whole set, and NestingGuard counts the live guards of one thread.
 */
#include "propertyset/PropertySetAccess.h"

#include "propertyset/Property.h"
#include "propertyset/PropertySet.h"

namespace sharbox {

namespace {
thread_local int nesting = 0;
} // namespace

NestingGuard::NestingGuard() { ++nesting; }
NestingGuard::~NestingGuard() { --nesting; }
// The guard's own increment counts: with a limit of 64, the 64th live guard on a thread still
// passes and the 65th is too deep.
bool NestingGuard::TooDeep() const { return nesting > kLimit; }

WideString PropertyNameOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->Name();
    WideString name;
    if (property)
        property->Get_Name(&name);
    return name;
}

WideString PropertyExplainOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->Explain();
    WideString explain;
    if (property)
        property->Get_Explain(&explain);
    return explain;
}

TValueType PropertyTypeOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->ValueType();
    TValueType type = vtEMPTY;
    if (property)
        property->Get_ValueType(&type);
    return type;
}

Variant PropertyValueOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->RawValue();
    Variant value;
    // A failed read counts as an empty value, whatever the getter left in the Variant.
    if (property && vx::Failed(property->Get_Value(&value)))
        value = Variant();
    return value;
}

std::int32_t PropertyMaxSizeOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->ValueMaxSize();
    std::int32_t size = -1;
    if (property)
        property->Get_ValueMaxSize(&size);
    return size;
}

bool PropertyCanReadOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->CanRead();
    WordBool flag = vx::VARIANT_TRUE;
    if (property)
        property->Get_CanRead(&flag);
    return flag != vx::VARIANT_FALSE;
}

bool PropertyCanWriteOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->CanWrite();
    WordBool flag = vx::VARIANT_TRUE;
    if (property)
        property->Get_CanWrite(&flag);
    return flag != vx::VARIANT_FALSE;
}

vx::ComPtr<IPropertySet> PropertyOptionalOf(IProperty* property)
{
    if (const auto* p = Property::From(property))
        return p->Optional();
    vx::ComPtr<IPropertySet> optional;
    if (property)
        property->Get_Optional(optional.ReleaseAndGetAddressOf());
    return optional;
}

vx::ComPtr<IPropertySet> NestedSetOf(IProperty* property)
{
    // The type is tested first, so an interface held under another declared type is not taken for
    // a nested set.
    if (!property || PropertyTypeOf(property) != vtIPropertySet)
        return nullptr;
    const Variant value = PropertyValueOf(property);
    if (!value.IsInterface())
        return nullptr;
    return value.ToInterface<IPropertySet>();
}

std::vector<vx::ComPtr<IProperty>> PropertiesOf(IPropertySet* set)
{
    if (const auto* own = PropertySet::From(set))
        return own->Properties();
    std::vector<vx::ComPtr<IProperty>> properties;
    std::int32_t count = 0;
    if (!set || vx::Failed(set->Get_Count(&count)))
        return properties;
    for (std::int32_t i = 0; i < count; ++i) {
        vx::ComPtr<IProperty> property;
        // A slot that fails or gives null is skipped, so the result can be shorter than the count.
        if (vx::Succeeded(set->Get(Variant(i), property.ReleaseAndGetAddressOf())) && property)
            properties.push_back(property);
    }
    return properties;
}

} // namespace sharbox
