// Pins the slot of every member of the property-set library's interfaces: the
// program calls sharbox.so, built apart, only through these slots.
#include "propertyset/SharboxInterfaces.h"

#include "support/VtableSlot.h"

#include <vector>

namespace sharbox {
namespace {

using vxtest::SlotOf;

// Compares the vtable index of each listed member with its place in a hand-kept table. Members are
// listed in slot order, and the loop expects entry i at slot 7 + i, so Get_Value, the third entry
// of IProperty, must sit at slot 9. Inserting, removing or swapping a virtual member shifts the
// ones behind it and fails here by interface name and position. A member that is not in the table
// is not checked, so a new one has to be entered by hand.
TEST(InterfaceAbi, MembersKeepTheirSlots)
{
    // SlotOf takes a typed member pointer, so a renamed or dropped member stops the build and does
    // not wait for the run.
    struct Pinned {
        const char* interfaceName;
        std::vector<std::ptrdiff_t> slots;
    };
    // Keep the order of these lists: changing it to make a failure go away would hide a shifted
    // slot from callers already built.
    const Pinned pinned[] = {
        {"IProperty",
         {SlotOf(&IProperty::Get_Name), SlotOf(&IProperty::Get_Explain), SlotOf(&IProperty::Get_Value),
          SlotOf(&IProperty::Set_Value), SlotOf(&IProperty::Get_CanRead), SlotOf(&IProperty::Get_CanWrite),
          SlotOf(&IProperty::Get_Optional), SlotOf(&IProperty::Get_Changed), SlotOf(&IProperty::Set_Changed),
          SlotOf(&IProperty::Get_ValueType), SlotOf(&IProperty::Get_ValueMaxSize)}},
        {"IPropertySet",
         {SlotOf(&IPropertySet::Get_Count), SlotOf(&IPropertySet::Get_Name), SlotOf(&IPropertySet::Set_Name),
          SlotOf(&IPropertySet::Get_Explain), SlotOf(&IPropertySet::Set_Explain),
          SlotOf(&IPropertySet::Get_SaveFormat), SlotOf(&IPropertySet::Set_SaveFormat),
          SlotOf(&IPropertySet::Get_SaveLocation), SlotOf(&IPropertySet::Set_SaveLocation),
          SlotOf(&IPropertySet::AddNew), SlotOf(&IPropertySet::Get), SlotOf(&IPropertySet::Lock),
          SlotOf(&IPropertySet::GetValue), SlotOf(&IPropertySet::SetValue), SlotOf(&IPropertySet::Clone),
          SlotOf(&IPropertySet::Save), SlotOf(&IPropertySet::Load), SlotOf(&IPropertySet::LoadFromXML),
          SlotOf(&IPropertySet::Copy), SlotOf(&IPropertySet::Delete)}},
        {"IConfigData",
         {SlotOf(&IConfigData::Get_Name), SlotOf(&IConfigData::Set_Name), SlotOf(&IConfigData::Get_Explain),
          SlotOf(&IConfigData::Set_Explain), SlotOf(&IConfigData::Get_stringValue),
          SlotOf(&IConfigData::Set_stringValue), SlotOf(&IConfigData::Get_longValue),
          SlotOf(&IConfigData::Set_longValue), SlotOf(&IConfigData::Get_doubleValue),
          SlotOf(&IConfigData::Set_doubleValue), SlotOf(&IConfigData::Get_ChildItems),
          SlotOf(&IConfigData::RemoveChildItem), SlotOf(&IConfigData::GetChildItem),
          SlotOf(&IConfigData::Binding)}},
        {"IErrorMessage",
         {SlotOf(&IErrorMessage::Get_Language), SlotOf(&IErrorMessage::Set_Language),
          SlotOf(&IErrorMessage::GetErrorMessage)}},
    };
    // Each interface's own members follow the three of IUnknown and four of IDispatch.
    for (const auto& p : pinned)
        for (size_t i = 0; i < p.slots.size(); ++i)
            EXPECT_EQ(p.slots[i], static_cast<std::ptrdiff_t>(7 + i)) << p.interfaceName << " member " << i + 1;
}

} // namespace
} // namespace sharbox
