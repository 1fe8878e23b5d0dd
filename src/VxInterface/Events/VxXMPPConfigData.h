// Keys of the library's own configuration store, with their defaults.
#pragma once

namespace vx {

inline constexpr const char16_t* Con_Plugin_VCard_AutoSave = u"vcard\\autosave";
inline constexpr bool Con_Plugin_VCard_AutoSave_Default = true;
inline constexpr const char16_t* Con_Plugin_FileProxy = u"filetransfer\\proxy";
inline constexpr const char16_t* Con_Plugin_FileProxy_Default = u"";

} // namespace vx
