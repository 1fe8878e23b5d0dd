// Reading the members of a property or set behind its interface: directly
// for the library's own objects, through the interface for others.
#pragma once

#include "propertyset/SharboxInterfaces.h"

#include <vector>

namespace sharbox {

WideString PropertyNameOf(IProperty* property);
WideString PropertyExplainOf(IProperty* property);
TValueType PropertyTypeOf(IProperty* property);
// The stored value, also when reading it is not allowed.
Variant PropertyValueOf(IProperty* property);
std::int32_t PropertyMaxSizeOf(IProperty* property);
bool PropertyCanReadOf(IProperty* property);
bool PropertyCanWriteOf(IProperty* property);
vx::ComPtr<IPropertySet> PropertyOptionalOf(IProperty* property);
// The set a property of type vtIPropertySet holds, or none.
vx::ComPtr<IPropertySet> NestedSetOf(IProperty* property);

// The set's properties in slot order.
std::vector<vx::ComPtr<IProperty>> PropertiesOf(IPropertySet* set);

// Keeps recursion over nested sets bounded: a set that holds itself must
// not recurse without end.
class NestingGuard {
public:
    static constexpr int kLimit = 64;
    NestingGuard();
    ~NestingGuard();
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    bool TooDeep() const;
};

} // namespace sharbox
