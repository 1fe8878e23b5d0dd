// The program's own type library VxMainLibrary: the interfaces its COM
// objects offer plugins. Member order is the vtable order. Declarations only.
#pragma once

#include "VxCommon/VxSDK.h"

#include <cstdint>

namespace vx {

inline constexpr GUID LIBID_VxMainLibrary = "{9F95CDF6-7F15-4FBC-9275-96AB3D991173}"_guid;
inline constexpr std::uint16_t VxMainLibrary_MajorVersion = 1;
inline constexpr std::uint16_t VxMainLibrary_MinorVersion = 0;

// "vclskin service": lets a plugin's window take the program's skin.
struct IVxVclSkin : IDispatch {
    static constexpr GUID iid = "{781DEE5E-259D-4251-B455-58AFCD42B222}"_guid;
    virtual HRESULT SkinForm(std::int64_t valHwnd) = 0;
    virtual HRESULT Get_ApplicationHandle(std::int64_t* result) = 0;
    virtual HRESULT Get_VclSkinData(std::int64_t* result) = 0;
};

// "language service": the language the program speaks and where its
// catalogues are.
struct IVxMainLanguage : IDispatch {
    static constexpr GUID iid = "{5E04E3E9-AD9B-461C-88F6-6EE7D8BB0182}"_guid;
    virtual HRESULT Get_Language(WideString* result) = 0;
    virtual HRESULT Get_FilePath(WideString* result) = 0;
};

// The library's description; the program makes it its module's type library
// at start (InstallMainTypeLibrary), so its objects answer automation.
ITypeLib* VxMainLibraryTypeLibrary();
void InstallMainTypeLibrary();

} // namespace vx
