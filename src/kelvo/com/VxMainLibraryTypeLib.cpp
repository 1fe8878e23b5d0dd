// Member tables of the program's interfaces and the type library they form.
// Built once, read from any thread.
#include "kelvo/com/VxMainLibrary.h"

#include "VxCommon/VxComObj.h"
#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

namespace vx {

namespace {

constexpr MemberDesc kIVxVclSkin[] = {
    VxMethod<&IVxVclSkin::SkinForm>(u"SkinForm", 0x3E9),
    VxPropGet<&IVxVclSkin::Get_ApplicationHandle>(u"ApplicationHandle", 0x7D1),
    VxPropGet<&IVxVclSkin::Get_VclSkinData>(u"VclSkinData", 0x7D2),
};

constexpr MemberDesc kIVxMainLanguage[] = {
    VxPropGet<&IVxMainLanguage::Get_Language>(u"Language", 0x7D1),
    VxPropGet<&IVxMainLanguage::Get_FilePath>(u"FilePath", 0x7D2),
};

constexpr TypeDesc kTypes[] = {
    TypeDesc{TypeKind::Dispatch, u"IVxVclSkin", IVxVclSkin::iid, kIVxVclSkin, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxMainLanguage", IVxMainLanguage::iid, kIVxMainLanguage, {}},
};

constexpr const TypeDesc* kTypeList[] = {&kTypes[0], &kTypes[1]};

constexpr TypeLibDesc kVxMainLibrary{u"VxMainLibrary", LIBID_VxMainLibrary, VxMainLibrary_MajorVersion,
                                     VxMainLibrary_MinorVersion, kTypeList};

} // namespace

ITypeLib* VxMainLibraryTypeLibrary() { return StaticTypeLib(kVxMainLibrary); }

void InstallMainTypeLibrary()
{
    if (!ModuleTypeLibrary())
        SetModuleTypeLibrary(VxMainLibraryTypeLibrary());
}

} // namespace vx
