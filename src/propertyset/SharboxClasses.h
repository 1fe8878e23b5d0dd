// Identities of the library: its type library, interfaces and the four
// creatable classes with their registration data.
#pragma once

#include "platform/com/Types.h"

#include <span>
#include <string_view>

namespace sharbox {

using vx::operator""_guid;

constexpr vx::GUID LIBID_SHRB = "{30AE77EA-F9DC-480D-8EEA-72F007D3A673}"_guid;

constexpr vx::GUID IID_IInteriorHelper = "{6F95A0AC-3444-430F-966E-A4D872E57843}"_guid;
constexpr vx::GUID IID_IPropertySet = "{B466EBAD-4A74-43E6-9885-BC95C91A61C1}"_guid;
constexpr vx::GUID GUID_TSaveFormat = "{D0A74C40-97CF-4665-8FD9-4EEA8A2A5685}"_guid;
constexpr vx::GUID GUID_TValueType = "{3937DC7A-C1D3-4DBC-84FD-7DD3E961E937}"_guid;
constexpr vx::GUID IID_IProperty = "{3EA53BB2-43C1-48F0-B768-56DD0C6817CB}"_guid;
constexpr vx::GUID IID_IConfigurator = "{DCFC3D41-25C7-4D0E-AA74-80C7974869C8}"_guid;
constexpr vx::GUID IID_IConfigData = "{2AF4773E-90E2-4F11-B51C-F061F280D88B}"_guid;
constexpr vx::GUID IID_IVELDConfigData = "{7E316B1C-4141-470C-9D43-E7825C91C740}"_guid;
constexpr vx::GUID IID_IErrorMessage = "{14DC0667-2DCC-4345-B09D-5970BFE83D78}"_guid;

constexpr vx::GUID CLSID_Property = "{061E4D5E-F7B8-49A3-B963-E08BFF9641F3}"_guid;
constexpr vx::GUID CLSID_PropertySet = "{0B022662-E99B-41CC-8BCA-BB759A9ABDE7}"_guid;
constexpr vx::GUID CLSID_ConfigData = "{67AE1BBE-2BC0-4EF0-BF05-020259E31E58}"_guid;
constexpr vx::GUID CLSID_ErrorMessage = "{03A28463-A73C-45E2-A094-C434536C1528}"_guid;

struct SharboxClass {
    vx::GUID clsid;
    std::string_view progId;             // versioned, e.g. "Sharbox.Property.1"
    std::string_view independentProgId; // e.g. "Sharbox.Property"
    std::string_view description;        // e.g. "Property Class"
    std::string_view threadingModel;     // "both" or "Both", as registered
    bool programmable;                   // CurVer, Programmable and TypeLib keys
};

// The four classes in registration order.
std::span<const SharboxClass> SharboxClassTable();
// The entry of a CLSID, or none.
const SharboxClass* FindSharboxClass(const vx::GUID& clsid);

} // namespace sharbox
