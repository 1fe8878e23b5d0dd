// The enumerations of the plugin UI interfaces as the type library describes
// them: GUID, name and named values. Read from any thread.
#pragma once

#include "platform/disp/Dispatch.h"

#include <span>

namespace vx {

inline constexpr GUID TYPEID_EVxVCLAlignment = "{FB180B0A-F050-4BA9-8554-322767F09966}"_guid;
inline constexpr GUID TYPEID_EVxVCLScrollStyle = "{43D31A14-098B-4F75-BCBA-132D95A377E2}"_guid;
inline constexpr GUID TYPEID_EVxVCLLeftRight = "{449ECAD4-1192-47BE-B7EF-6FD4E42D0BC5}"_guid;
inline constexpr GUID TYPEID_EVxVCLCheckBoxState = "{E7B7CA15-9924-4613-96DD-29EA4EF10BD5}"_guid;
inline constexpr GUID TYPEID_EVxVCLListBoxStyle = "{8EBD8835-12C7-4CC3-93E5-45277442644F}"_guid;
inline constexpr GUID TYPEID_EVxVCLComboBoxStyle = "{787A27B1-0E47-496B-9BC6-BFE93BD6C7DB}"_guid;
inline constexpr GUID TYPEID_EVxVCLToolButtonStyle = "{B9C0CD76-A3CE-4A32-839E-4D97C078A8E8}"_guid;

// The enumerations' descriptions, for the program's type library.
std::span<const TypeDesc* const> VxVCLEnumerationTypes();

} // namespace vx
