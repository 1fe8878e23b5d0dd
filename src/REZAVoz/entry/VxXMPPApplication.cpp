#include "REZAVoz/entry/VxXMPPApplication.h"

#include "REZAVoz/entry/VxREZAVoz.h"
#include "VxCommon/VxFrameCommon.h"

namespace vx {

TVxXMPPApplication::TVxXMPPApplication()
    : FPluginResource(MakeCom<TVxPluginResource>()),
      // This module's own plugin object: one found through the class registry
      // could be another copy of the library, with globals other than the ones
      // Get_XMPPSession reads.
      FPlugin(MakeCom<TVxREZAVoz>())
{
    OleCheck(FPlugin->Load(FPluginResource.Get()));
}

TVxXMPPApplication::~TVxXMPPApplication()
{
    if (FPlugin)
        FPlugin->UnLoad();
    ReleaseAndNil(FPluginResource);
    ReleaseAndNil(FPlugin);
}

HRESULT TVxXMPPApplication::Get_XMPPSession(IVxXMPPSession** result)
{
    return SafeCall([&] {
        *result = nullptr;
        OleCheck(XMPPService().As<IVxXMPPSession>().CopyTo(result));
    });
}

HRESULT TVxXMPPApplication::Get_EventDispatch(IVxEventDispatch** result)
{
    return SafeCall([&] { OleCheck(FPluginResource->Get_EventDispatch(result)); });
}

} // namespace vx
