/*
 * Holds the constant table of creatable classes that registration walks in order and error
 * reporting searches by CLSID.
 */
#include "propertyset/SharboxClasses.h"

#include <array>

namespace sharbox {

namespace {
// The table has static storage, so the span and the entry pointers handed out stay valid without
// being freed.
constexpr std::array<SharboxClass, 4> kClasses{{
    {CLSID_Property, "Sharbox.Property.1", "Sharbox.Property", "Property Class", "both", false},
    {CLSID_PropertySet, "Sharbox.PropertySet.1", "Sharbox.PropertySet", "PropertySet Class", "both", false},
    {CLSID_ConfigData, "Sharbox.ConfigData.1", "Sharbox.ConfigData", "ConfigData Class", "Both", true},
    {CLSID_ErrorMessage, "Sharbox.ErrorMessage.1", "Sharbox.ErrorMessage", "ErrorMessage Class", "Both", true},
}};
} // namespace

std::span<const SharboxClass> SharboxClassTable()
{
    return kClasses;
}

// A linear search over four entries; callers must handle a null result, as ReportError does.
const SharboxClass* FindSharboxClass(const vx::GUID& clsid)
{
    for (const auto& c : kClasses)
        if (c.clsid == clsid)
            return &c;
    return nullptr;
}

} // namespace sharbox
