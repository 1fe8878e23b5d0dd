// The skin service: lets a plugin's window take the program's skin.
// Main thread only.
#pragma once

#include "kelvo/com/VxMainLibrary.h"

#include "VxCommon/VxComObj.h"

namespace vx::host {

class TVxVclSkinService : public VxImplements<TVxDispatchObject, IVxVclSkin> {
public:
    TVxVclSkinService() { InstallMainTypeLibrary(); }

    // Skins the window of that handle (a native window id of this process).
    HRESULT SkinForm(std::int64_t valHwnd) override;
    // The main window's handle; 0 while there is none.
    HRESULT Get_ApplicationHandle(std::int64_t* result) override;
    // The skin is a style sheet: there is no engine object to hand out (0).
    HRESULT Get_VclSkinData(std::int64_t* result) override;
};

} // namespace vx::host
