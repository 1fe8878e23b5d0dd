// Main thread only.
#include "kelvo/skin/VclSkinService.h"

#include "kelvo/base/Form.h"
#include "kelvo/skin/ModSkin.h"

#include <QWidget>

namespace vx::host {

// Puts the program's skin on a window named by its handle and reports the main window's handle.
// Each body runs inside SafeCall, so the missing skin raised as E_UNEXPECTED is raised within that
// wrapper.
HRESULT TVxVclSkinService::SkinForm(std::int64_t valHwnd)
{
    return SafeCall([&] {
        TmodSkin* skin = modSkin();
        if (!skin)
            RaiseHResult(E_UNEXPECTED);
        skin->SkinWindow(static_cast<WId>(valHwnd));
    });
}

HRESULT TVxVclSkinService::Get_ApplicationHandle(std::int64_t* result)
{
    return SafeCall([&] {
        QWidget* main = MainForm();
        *result = main ? static_cast<std::int64_t>(main->winId()) : 0;
    });
}

HRESULT TVxVclSkinService::Get_VclSkinData(std::int64_t* result)
{
    return SafeCall([&] { *result = 0; });
}

} // namespace vx::host
