/*
 * Shows a tree of property sets as nodes whose text, value and children can be read and changed. A
 * node is bound to a property, to a set, or to a set together with the property that carries the
 * set's own value. GetChildItem finds or makes an item and binds a fresh node to it, and the
 * getters and setters then work on that binding. The mutex guards the bound pointers and the kept
 * name, explain and value; reads and writes of sets and properties are made without holding it.
 */
#include "propertyset/ConfigData.h"

#include "propertyset/NumberText.h"
#include "propertyset/Property.h"
#include "propertyset/PropertySet.h"
#include "propertyset/PropertySetAccess.h"
#include "propertyset/ReportError.h"
#include "propertyset/ResultCodes.h"

#include <cmath>
#include <limits>

namespace sharbox {

using vx::ComPtr;
using vx::E_INVALIDARG;
using vx::E_POINTER;
using vx::S_OK;

namespace {

vx::HRESULT Report(vx::HRESULT code)
{
    return ReportError(CLSID_ConfigData, code);
}

// Two ranges of numeric type codes. The gap between them keeps currency, dates, strings, objects
// and booleans from being taken as an index.
bool IsIndexType(std::uint16_t vt)
{
    return (vt >= vx::VT_I2 && vt <= vx::VT_R8) || (vt >= vx::VT_I1 && vt <= vtUINT);
}

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// Converting a double outside the 32-bit range is undefined in C++, so such values are pinned
// first: 3e9 becomes 2147483647. NaN fails every comparison and needs its own test.
std::int32_t Clamp32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Strings are read like the C library's strtol on a 32-bit long: out-of-range
// numbers saturate.
std::int32_t Clamp32(std::int64_t value)
{
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A type in neither this list nor the unsigned one, such as a boolean, ends in SHRB_E_NULL_DATA
// unless the getter names it.
bool IsSigned(std::uint16_t vt)
{
    return vt == vx::VT_I1 || vt == vx::VT_I2 || vt == vx::VT_I4 || vt == vx::VT_I8;
}

bool IsUnsigned(std::uint16_t vt)
{
    return vt == vx::VT_UI1 || vt == vx::VT_UI2 || vt == vx::VT_UI4 || vt == vx::VT_UI8;
}

// The "___PropertySetValue" property of a nested set, made when missing.
ComPtr<IProperty> SetValueProperty(IPropertySet* set)
{
    ComPtr<IProperty> property;
    if (vx::Succeeded(set->Get(Variant(WideString(kSetValueName)), property.ReleaseAndGetAddressOf())))
        return property;
    if (vx::Failed(set->AddNew(kSetValueName, kSetValueExplain, Variant(), vtEMPTY, -1, vx::VARIANT_TRUE,
                               vx::VARIANT_TRUE, nullptr)))
        return nullptr;
    // AddNew was given no place to return the new property, so it is fetched by name.
    set->Get(Variant(WideString(kSetValueName)), property.ReleaseAndGetAddressOf());
    return property;
}

// A new set named after a path segment.
ComPtr<IPropertySet> NewNamedSet(const WideString& name)
{
    ComPtr<IPropertySet> set = PropertySet::New();
    PropertySet::From(set.Get())->SetNameDirect(name);
    return set;
}

} // namespace

ConfigData::ConfigData() = default;

// The second interface is a member object of the node, not an allocation of its own, so the owner
// reference holds for as long as it exists.
ConfigData::VeldConfigData::VeldConfigData(ConfigData& owner)
    : DispatchTearOff(*static_cast<IConfigData*>(&owner)), owner_(owner)
{
}

// Gets from an interface pointer to the class behind it by asking for a private id. An object of
// another implementation does not know that id and yields null.
ConfigData* ConfigData::From(vx::IUnknown* object)
{
    if (!object)
        return nullptr;
    void* self = nullptr;
    if (vx::Failed(object->QueryInterface(IID_ConfigDataImplementation, &self)) || !self)
        return nullptr;
    auto* node = static_cast<ConfigData*>(self);
    // Gives back the reference that the query took. The result is borrowed and stays valid only
    // while the caller keeps the object alive by other means.
    node->Release();
    return node;
}

// Fills in the pointer without taking a reference, and returns false for an id it does not know.
bool ConfigData::QueryOwn(const vx::IID& riid, void** ppv)
{
    // Must store the ConfigData pointer itself: From casts the void pointer straight back to that
    // type, and a pointer to a base could have another address.
    if (riid == IID_ConfigDataImplementation)
        *ppv = this;
    else if (riid == IVELDConfigData::iid)
        *ppv = static_cast<IVELDConfigData*>(&veld_);
    else
        return false;
    return true;
}

// Returns a counted copy, so the set stays alive for the caller even if another thread rebinds the
// node meanwhile.
ComPtr<IPropertySet> ConfigData::BoundSet() const { std::lock_guard lock(mutex_); return set_; }
ComPtr<IProperty> ConfigData::BoundProperty() const { std::lock_guard lock(mutex_); return property_; }

void ConfigData::Bind(ComPtr<IPropertySet> set, ComPtr<IProperty> property)
{
    // The swap moves the old pointers into the parameters, which are released after the unlock.
    // Releasing them under the lock could run a destructor that calls back into this node.
    std::unique_lock lock(mutex_);
    std::swap(set_, set);
    std::swap(property_, property);
    lock.unlock();
}

void ConfigData::Unbind()
{
    Bind(nullptr, nullptr);
}

// Name and explain travel the same way between a node and what it is bound to.
struct ConfigData::TextField {
    // The first three pointers work through the public interfaces. The last two need this
    // library's own classes, so they are used only after a From call has found one.
    vx::HRESULT (IPropertySet::*getFromSet)(WideString*);
    vx::HRESULT (IPropertySet::*setOnSet)(const WideString&);
    WideString (*getFromProperty)(IProperty*);
    void (PropertySet::*setDirect)(WideString);
    void (Property::*setOnProperty)(WideString);
};

const ConfigData::TextField& ConfigData::NameField()
{
    static const TextField field{&IPropertySet::Get_Name, &IPropertySet::Set_Name, &PropertyNameOf,
                                 &PropertySet::SetNameDirect, &Property::SetName};
    return field;
}

const ConfigData::TextField& ConfigData::ExplainField()
{
    static const TextField field{&IPropertySet::Get_Explain, &IPropertySet::Set_Explain, &PropertyExplainOf,
                                 &PropertySet::SetExplainDirect, &Property::SetExplain};
    return field;
}

// A bound set or property is asked and the answer kept here; unbound, the
// kept text is the answer.
vx::HRESULT ConfigData::GetText(const TextField& field, WideString& cache, WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        const auto set = BoundSet();
        const auto property = BoundProperty();
        WideString text;
        // The set is asked before the property. A node on a nested set has both, and its name is
        // the set's, not that of the value property.
        if (set)
            (set.Get()->*field.getFromSet)(&text);
        else if (property)
            text = field.getFromProperty(property.Get());
        std::lock_guard lock(mutex_);
        if (set || property)
            cache = text;
        else
            text = cache;
        *value = std::move(text);
        return S_OK;
    });
}

vx::HRESULT ConfigData::SetText(const TextField& field, WideString& cache, const WideString& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        {
            // Kept even when nothing is bound, so that GetText can return the text later.
            std::lock_guard lock(mutex_);
            cache = value;
        }
        const auto set = BoundSet();
        const auto property = BoundProperty();
        if (set) {
            // Written even on a locked set; the property that holds the set
            // takes the text too.
            if (auto* impl = PropertySet::From(set.Get())) {
                (impl->*field.setDirect)(value);
                impl->SetOwnChanged(true);
                // The property that holds a nested set has a name and explain of its own. Changing
                // only the set would let the two drift apart.
                if (auto* parent = Property::From(impl->ParentProperty().Get())) {
                    (parent->*field.setOnProperty)(value);
                    parent->SetOwnChanged(true);
                }
                return S_OK;
            }
            // A set of another implementation has no direct setter, so the public one decides
            // whether the write is allowed.
            return (set.Get()->*field.setOnSet)(value);
        }
        if (auto* impl = Property::From(property.Get())) {
            (impl->*field.setOnProperty)(value);
            impl->SetOwnChanged(true);
        }
        return S_OK;
    });
}

vx::HRESULT ConfigData::Get_Name(WideString* value) { return GetText(NameField(), name_, value); }
vx::HRESULT ConfigData::Set_Name(const WideString& value) { return SetText(NameField(), name_, value); }
vx::HRESULT ConfigData::Get_Explain(WideString* value) { return GetText(ExplainField(), explain_, value); }
vx::HRESULT ConfigData::Set_Explain(const WideString& value) { return SetText(ExplainField(), explain_, value); }

// When the property refuses the read, the value of the last successful read is returned with S_OK.
// The error here is kept for a node without a property.
vx::HRESULT ConfigData::ReadValue(Variant& value)
{
    const auto property = BoundProperty();
    if (!property)
        return Report(SHRB_E_NOT_PROPERTY);
    Variant read;
    const bool readable = vx::Succeeded(property->Get_Value(&read));
    std::lock_guard lock(mutex_);
    if (readable)
        buffer_ = std::move(read);
    // Follows a by-reference variant to its value, since the getters branch on plain types.
    value = buffer_.Deref();
    return S_OK;
}

vx::HRESULT ConfigData::Get_stringValue(WideString* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        // Cleared first, so a failed call leaves an empty string and not the caller's old text.
        value->clear();
        Variant v;
        if (const vx::HRESULT hr = ReadValue(v); vx::Failed(hr))
            return hr;
        const std::uint16_t vt = v.Type();
        // Integers are cut to 32 bits before printing, so a 64-bit 4294967297 gives "1". The
        // unsigned branch keeps a 32-bit 4294967295 from printing as "-1".
        if (IsSigned(vt))
            *value = vx::AnsiToWide(std::to_string(static_cast<std::int32_t>(v.RawInt())));
        else if (IsUnsigned(vt))
            *value = vx::AnsiToWide(std::to_string(static_cast<std::uint32_t>(v.RawInt())));
        else if (vt == vx::VT_R4 || vt == vx::VT_R8 || vt == vx::VT_DATE)
            *value = vx::AnsiToWide(FormatFixed(v.ToDouble()));
        else if (vt == vx::VT_BSTR)
            *value = v.RawString();
        else
            return Report(SHRB_E_NULL_DATA);
        return S_OK;
    });
}

vx::HRESULT ConfigData::Get_longValue(std::int32_t* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        *value = 0;
        Variant v;
        if (const vx::HRESULT hr = ReadValue(v); vx::Failed(hr))
            return hr;
        const std::uint16_t vt = v.Type();
        // Integers wrap, while real numbers and text saturate: an unsigned 4294967295 reads as -1,
        // but the double 3e9 reads as 2147483647.
        if (IsSigned(vt) || IsUnsigned(vt))
            *value = static_cast<std::int32_t>(v.RawInt()); // the low 32 bits
        else if (vt == vx::VT_R4 || vt == vx::VT_R8 || vt == vx::VT_DATE)
            *value = Clamp32(std::trunc(v.ToDouble()));
        else if (vt == vx::VT_BSTR)
            *value = Clamp32(ParseCInteger(vx::WideToAnsi(v.RawString())));
        else
            return Report(SHRB_E_NULL_DATA);
        return S_OK;
    });
}

vx::HRESULT ConfigData::Get_doubleValue(double* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        *value = 0;
        Variant v;
        if (const vx::HRESULT hr = ReadValue(v); vx::Failed(hr))
            return hr;
        // Currency and decimal values can be read only here; the string and long getters report
        // them as no data.
        const std::uint16_t vt = v.Type();
        // Needs its own branch ahead of the general one: read as signed, values from 2 to the
        // power 63 upwards would turn negative.
        if (vt == vx::VT_UI8)
            *value = static_cast<double>(static_cast<std::uint64_t>(v.RawInt()));
        else if (IsSigned(vt) || IsUnsigned(vt))
            *value = static_cast<double>(v.RawInt());
        else if (vt == vx::VT_R4 || vt == vx::VT_R8 || vt == vx::VT_DATE || vt == vx::VT_CY || vt == vx::VT_DECIMAL)
            *value = v.ToDouble();
        else if (vt == vx::VT_BSTR)
            *value = ParseCDouble(vx::WideToAnsi(v.RawString()));
        else
            return Report(SHRB_E_NULL_DATA);
        return S_OK;
    });
}

// The value type is replaced along with the value, so writing a long to a string property makes it
// a vtI4 property.
vx::HRESULT ConfigData::SetValueDirect(Variant value, TValueType type)
{
    const auto property = BoundProperty();
    if (!property)
        return Report(SHRB_E_NOT_PROPERTY);
    // Written as it is: no permission, size limit or type rule applies.
    if (auto* impl = Property::From(property.Get())) {
        impl->SetRawValue(std::move(value));
        impl->SetValueType(type);
        impl->SetOwnChanged(true);
        return S_OK;
    }
    // A property of another implementation goes through its normal setter, and the type argument
    // is not used.
    return property->Set_Value(value);
}

vx::HRESULT ConfigData::Set_stringValue(const WideString& value)
{
    return SafeCall([&]() -> vx::HRESULT {
        if (value.find(u'\0') != WideString::npos)
            return vx::E_INVALIDARG; // no set file can hold it
        return SetValueDirect(Variant(value), vtBSTR);
    });
}

vx::HRESULT ConfigData::Set_longValue(std::int32_t value)
{
    return SafeCall([&] { return SetValueDirect(Variant(value), vtI4); });
}

vx::HRESULT ConfigData::Set_doubleValue(double value)
{
    return SafeCall([&] { return SetValueDirect(Variant(value), vtR8); });
}

// Without a set the answer is 0 and S_OK. One entry is subtracted only when a value property is
// bound: 4 entries give 3 items then, and 4 otherwise.
vx::HRESULT ConfigData::Get_ChildItems(std::int32_t* value)
{
    if (!value)
        return E_POINTER;
    return SafeCall([&]() -> vx::HRESULT {
        *value = 0;
        const auto set = BoundSet();
        if (!set)
            return S_OK;
        std::int32_t count = 0;
        set->Get_Count(&count);
        // The set's own value property is not an item.
        if (BoundProperty() && count > 0)
            --count;
        *value = count;
        return S_OK;
    });
}

// Splits the path at its last separator, walks the folder part set by set and then finds or adds
// the last name. "A\B\c" walks A and B and yields property c; "A\B\" yields the set B. On success
// either property or set is filled, not both. The node must be bound to a set, which GetChildItem
// checks first. Sets made on the way stay in place if a later step fails.
vx::HRESULT ConfigData::ResolvePath(const WideString& text, ComPtr<IProperty>& property, ComPtr<IPropertySet>& set)
{
    if (text.empty())
        return vx::E_FAIL;
    vx::WideStringView folder;
    vx::WideStringView finalName = text;
    if (text.size() > 1) {
        // Searches backwards and stops at index 1, so a separator at index 0 does not split: "\x"
        // is one name. In "\a\b" the folder is "\a", and its empty first segment is skipped below.
        for (std::size_t i = text.size() - 1; i >= 1; --i) {
            if (IsSeparator(text[i])) {
                folder = vx::WideStringView(text).substr(0, i);
                finalName = vx::WideStringView(text).substr(i + 1);
                break;
            }
        }
    }

    ComPtr<IPropertySet> current = BoundSet();
    std::size_t start = 0;
    // After the last segment start lies one past the folder's length, which ends the loop: for
    // "A\B" it goes 0, 2, 4. An empty folder needs the second test, as 0 <= 0 would pass.
    while (start <= folder.size() && !folder.empty()) {
        std::size_t end = start;
        while (end < folder.size() && !IsSeparator(folder[end]))
            ++end;
        const WideString segment(folder.substr(start, end - start));
        start = end + 1;
        // Leading or doubled separators produce empty segments, which do not descend.
        if (segment.empty())
            continue;

        const auto table = PropertiesOf(current.Get());
        ComPtr<IProperty> match;
        for (const auto& p : table)
            if (SamePropertyName(PropertyNameOf(p.Get()), segment)) {
                match = p;
                break;
            }
        if (match && PropertyTypeOf(match.Get()) == vtIPropertySet) {
            if (auto nested = NestedSetOf(match.Get())) {
                current = std::move(nested);
                continue;
            }
            // A set property without a set takes a new one (adding another
            // item of the same name would repeat on every walk).
            auto* impl = Property::From(match.Get());
            // Only this library's own property can be given a raw value, so any other kind ends
            // the walk.
            if (!impl)
                return vx::E_FAIL;
            ComPtr<IPropertySet> nested = NewNamedSet(segment);
            impl->SetRawValue(Variant(static_cast<vx::IDispatch*>(nested.Get())));
            impl->SetOwnChanged(true);
            // SetText uses this link to pass a new name or explain on to the property that holds
            // the set.
            PropertySet::From(nested.Get())->SetParentProperty(match);
            current = std::move(nested);
            continue;
        }

        ComPtr<IPropertySet> replacement = NewNamedSet(segment);
        // Example: item Color holds 5 and the path is "Color\Red". Color is removed and comes back
        // as a set whose value property holds the 5, and the walk goes on inside it to reach Red.
        if (match) {
            // A plain item becomes a set that keeps the item's value.
            ComPtr<IProperty> removed;
            if (const vx::HRESULT hr = current->Delete(Variant(segment), removed.ReleaseAndGetAddressOf());
                vx::Failed(hr))
                return hr;
            ComPtr<IProperty> holder;
            vx::OleCheck(Property::CreateInstance(IProperty::iid, holder.VoidAddress()));
            Property* h = Property::From(holder.Get());
            // This is the name that SetValueProperty looks for, so a node opened on the new set
            // finds the old value there instead of adding an empty one.
            h->SetName(kSetValueName);
            h->SetExplain(kSetValueExplain);
            h->SetValueType(PropertyTypeOf(removed.Get()));
            h->SetRawValue(PropertyValueOf(removed.Get()));
            // Size limit and access flags move with the value, so the conversion does not loosen
            // the item's rules.
            h->SetValueMaxSize(PropertyMaxSizeOf(removed.Get()));
            h->SetCanWrite(PropertyCanWriteOf(removed.Get()));
            h->SetCanRead(PropertyCanReadOf(removed.Get()));
            h->SetOptional(PropertyOptionalOf(removed.Get()));
            PropertySet::From(replacement.Get())->Append(holder);
        }
        if (const vx::HRESULT hr =
                current->AddNew(segment, segment, Variant(static_cast<vx::IDispatch*>(replacement.Get())),
                                vtIPropertySet, -1, vx::VARIANT_TRUE, vx::VARIANT_TRUE, nullptr);
            vx::Failed(hr))
            return hr;
        // The new set already hangs in the tree, so whatever the rest of the path adds becomes
        // part of it.
        current = std::move(replacement);
    }

    // The path ended in a separator, so the set reached by the walk is itself the target.
    if (finalName.empty()) {
        set = current;
        return S_OK;
    }
    const Variant name{WideString(finalName)};
    // A missing item is added empty and then fetched, so merely asking for an unknown path changes
    // the set.
    if (vx::Failed(current->Get(name, property.ReleaseAndGetAddressOf()))) {
        if (const vx::HRESULT hr = current->AddNew(WideString(finalName), WideString(), Variant(), vtEMPTY, -1,
                                                   vx::VARIANT_TRUE, vx::VARIANT_TRUE, nullptr);
            vx::Failed(hr))
            return hr;
        if (const vx::HRESULT hr = current->Get(name, property.ReleaseAndGetAddressOf()); vx::Failed(hr))
            return hr;
    }
    return S_OK;
}

// Accepts a number or a path and returns a new node on every call, with a reference owned by the
// caller. Two calls for one item give two nodes that share the property but keep their own cached
// texts.
vx::HRESULT ConfigData::GetChildItem(const Variant& nameOrIndex, IConfigData** childItem)
{
    if (!childItem)
        return E_POINTER;
    *childItem = nullptr;
    return SafeCall([&]() -> vx::HRESULT {
        const auto bound = BoundSet();
        if (!bound)
            return vx::E_FAIL;
        ComPtr<IProperty> property;
        ComPtr<IPropertySet> set;
        const Variant& selector = nameOrIndex.Deref();
        if (IsIndexType(selector.Type())) {
            std::int32_t index = -1;
            try {
                // A number that does not fit 32 bits throws; it is turned into an invalid-argument
                // result here.
                index = selector.ToInt32();
            } catch (const vx::Exception&) {
                return E_INVALIDARG;
            }
            std::int32_t items = 0;
            Get_ChildItems(&items);
            // The position just after the last item is let through: with 3 items, 0 to 3 pass and
            // 4 is refused. No index above 255 is accepted.
            if (index < 0 || index > items || index > 255)
                return E_INVALIDARG;
            std::int32_t count = 0;
            bound->Get_Count(&count);
            if (index >= count) {
                // The item after the last one is made, named after its slot.
                const WideString name = vx::AnsiToWide(std::to_string(count));
                if (const vx::HRESULT hr = bound->AddNew(name, name, Variant(), vtEMPTY, -1, vx::VARIANT_TRUE,
                                                         vx::VARIANT_TRUE, nullptr);
                    vx::Failed(hr))
                    return hr;
                index = count;
            }
            if (const vx::HRESULT hr = bound->Get(Variant(index), property.ReleaseAndGetAddressOf()); vx::Failed(hr))
                return hr;
        } else if (selector.Type() == vx::VT_BSTR) {
            if (const vx::HRESULT hr = ResolvePath(selector.RawString(), property, set); vx::Failed(hr))
                return hr;
        } else {
            return E_INVALIDARG;
        }

        // An item that holds a set is represented by that set. The property is cleared because the
        // next step replaces it with the value property inside the set.
        if (property) {
            if (auto nested = NestedSetOf(property.Get())) {
                set = std::move(nested);
                property = nullptr;
            }
        }
        // Opening a set as a node adds a value property if it has none. The value getters and
        // setters of the node work on it, and Get_ChildItems leaves it out of its count.
        if (set)
            property = SetValueProperty(set.Get());
        ComPtr<IConfigData> node;
        if (const vx::HRESULT hr = CreateInstance(IConfigData::iid, node.VoidAddress()); vx::Failed(hr))
            return hr;
        From(node.Get())->Bind(set, property);
        *childItem = node.Detach();
        return S_OK;
    });
}

// Finds the item by the child's name and kind rather than by identity, so any node with a matching
// name removes the first such item. The child is left unbound afterwards.
vx::HRESULT ConfigData::RemoveChildItem(IConfigData* childItem)
{
    return SafeCall([&]() -> vx::HRESULT {
        const auto bound = BoundSet();
        if (!bound)
            return vx::E_FAIL;
        if (!childItem)
            return E_INVALIDARG;
        WideString name;
        if (const vx::HRESULT hr = childItem->Get_Name(&name); vx::Failed(hr))
            return hr;
        ConfigData* child = From(childItem);
        // A node of another implementation counts as a plain item, because its binding cannot be
        // looked at.
        const bool childIsSet = child && child->BoundSet();
        const auto table = PropertiesOf(bound.Get());
        for (std::size_t i = 0; i < table.size(); ++i) {
            IProperty* p = table[i].Get();
            // The kind must agree as well, so a node on a plain item does not remove a set of the
            // same name.
            if (!SamePropertyName(PropertyNameOf(p), name) || (PropertyTypeOf(p) == vtIPropertySet) != childIsSet)
                continue;
            ComPtr<IProperty> removed;
            // Deletes by position, so exactly the matched entry goes even when names repeat. This
            // relies on the table having the order of the set's own indexes.
            if (const vx::HRESULT hr = bound->Delete(Variant(static_cast<std::int32_t>(i)),
                                                     removed.ReleaseAndGetAddressOf());
                vx::Failed(hr))
                return hr;
            // Cuts the node off from the removed item; its kept name and explain still answer.
            if (child)
                child->Unbind();
            return S_OK;
        }
        return E_INVALIDARG;
    });
}

// Detaches the old set first and then binds the new one; null only detaches.
vx::HRESULT ConfigData::Binding(IPropertySet* propertySet, IPropertySet** oldPropertySet)
{
    return SafeCall([&]() -> vx::HRESULT {
        ComPtr<IPropertySet> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::move(set_);
        }
        // The reference passes to the caller if it asked for the old set. Otherwise the next step
        // releases it, outside the lock.
        if (oldPropertySet)
            *oldPropertySet = previous.Detach();
        previous = nullptr;
        if (!propertySet)
            return S_OK;
        ComPtr<IPropertySet> next;
        // The query takes the reference that the node will hold. If it fails, the node is left
        // without a set and the error is returned.
        const vx::HRESULT hr = propertySet->QueryInterface(IPropertySet::iid, next.VoidAddress());
        std::lock_guard lock(mutex_);
        set_ = std::move(next);
        return hr;
    });
}

vx::HRESULT ConfigData::Save()
{
    const auto set = BoundSet();
    // S_FALSE is a success code, so a caller that tests only for failure does not notice that
    // there was nothing to save.
    return set ? set->Save() : vx::S_FALSE;
}

vx::HRESULT ConfigData::VeldConfigData::RemoveChildItem(IVELDConfigData* childItem)
{
    if (!childItem)
        return owner_.RemoveChildItem(nullptr);
    // Holds a reference on the child for the duration of the call.
    const auto child = vx::QueryAs<IConfigData>(childItem);
    return owner_.RemoveChildItem(child.Get());
}

vx::HRESULT ConfigData::VeldConfigData::GetChildItem(const Variant& nameOrIndex, IVELDConfigData** childItem)
{
    if (!childItem)
        return E_POINTER;
    *childItem = nullptr;
    ComPtr<IConfigData> child;
    const vx::HRESULT hr = owner_.GetChildItem(nameOrIndex, child.ReleaseAndGetAddressOf());
    if (vx::Failed(hr))
        return hr;
    // The query takes the caller's own reference; the one held by the local pointer is dropped on
    // return, so the node lives on through the caller.
    return child->QueryInterface(IVELDConfigData::iid, reinterpret_cast<void**>(childItem));
}

} // namespace sharbox
