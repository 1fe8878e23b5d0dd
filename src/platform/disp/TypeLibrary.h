// Type libraries built from static member tables, and where to find them.
#pragma once

#include "platform/disp/Dispatch.h"

#include <filesystem>
#include <span>

namespace vx {

struct TypeLibDesc {
    const char16_t* name;
    GUID libid;
    std::uint16_t majorVersion;
    std::uint16_t minorVersion;
    std::span<const TypeDesc* const> types;
};

// The library object for a static description. It lives as long as the
// module that holds the description; reference counting is a no-op.
ITypeLib* StaticTypeLib(const TypeLibDesc& desc);

// Name of the function every module exports to hand out its type library:
//   extern "C" HRESULT VxGetTypeLibrary(ITypeLib** lib);
inline constexpr const char* kTypeLibraryExport = "VxGetTypeLibrary";
using GetTypeLibraryFn = HRESULT (*)(ITypeLib** lib);

// Loads the type library of a module file (without registering anything).
HRESULT LoadTypeLib(const std::filesystem::path& modulePath, ITypeLib** lib);
// Loads a type library registered in the per-user class registry.
HRESULT LoadRegTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor, LCID lcid, ITypeLib** lib);

} // namespace vx
