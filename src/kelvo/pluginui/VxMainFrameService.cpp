// The main-frame service and its registration. Main thread only.
#include "kelvo/pluginui/VxMainFrameService.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxService.h"
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/language/LanguageService.h"
#include "kelvo/skin/VclSkinService.h"
#include "kelvo/pluginui/VxUIService.h"

namespace vx::host {

namespace {

// Builds the object through which plugins reach the user interface, publishes it in the service
// registry and in a process-wide pointer, and withdraws both at the end. The registration object
// drives the order: make the service, register it, then set the pointer; its destructor clears the
// pointer before it leaves the registry. This pointer is raw and holds no reference, so the
// registration and the service's own destructor each clear it, but only if it still names their
// object. A new command URI is stored first and then announced as an event.
TVxMainFrameService* gMainFrameService = nullptr;

// Hands out another reference of the object (none stays none).
template <class I>
HRESULT Hand(const ComPtr<I>& object, I** result)
{
    if (!result)
        return E_POINTER;
    *result = ComPtr<I>(object).Detach();
    // S_OK also when there is no object, so a caller has to test the pointer as well as the
    // result.
    return S_OK;
}

} // namespace

TVxMainFrameService::TVxMainFrameService()
    : VxImplements(SERVICE_UI_MAINFRAME.Type, SERVICE_UI_MAINFRAME.Name, SERVICE_UI_MAINFRAME.Description)
{
    InstallMainTypeLibrary();
    // Raises if the event cannot be registered, before any of the services below is made.
    OleCheck(RegisterEvent(kLastURIChangedEvent, &FLastURIChanged));
    FUIService = MakeCom<TVxUIService>();
    FSkinService = ComPtr<IVxVclSkin>(MakeCom<TVxVclSkinService>().Get());
    FLanguageService = ComPtr<IVxMainLanguage>(MakeCom<TVxLanguageService>().Get());
    FChatWindowPanel = MakeCom<TVxChatWindowPanel>();
}

TVxMainFrameService::~TVxMainFrameService()
{
    if (gMainFrameService == this)
        gMainFrameService = nullptr;
    FUIService = nullptr;
    FSkinService = nullptr;
    FLanguageService = nullptr;
    FChatWindowPanel = nullptr;
    // A handle of 0 means the event was never registered. The result is dropped because a
    // destructor has no caller to report to.
    if (FLastURIChanged)
        (void)RemoveEvent(FLastURIChanged);
}

HRESULT TVxMainFrameService::SetUIHandler(IVxMainUIHandler* pvalUIHandler)
{
    // Logs only when a different handler is displaced; setting the first one, or the same one
    // again, stays silent.
    if (FUIHandler && FUIHandler.Get() != pvalUIHandler)
        DebugMsg(pvalUIHandler ? "a plugin replaced the login handler" : "a plugin removed the login handler");
    FUIHandler = pvalUIHandler;
    return S_OK;
}

HRESULT TVxMainFrameService::LastURI(WideString* pvalProtocol, WideString* pvalFrom, WideString* pvalTo,
                                     WideString* pvalCommand, WideString* pvalParams)
{
    // All five are checked before the first is written, so a refused call leaves the caller's
    // strings untouched.
    if (!pvalProtocol || !pvalFrom || !pvalTo || !pvalCommand || !pvalParams)
        return E_POINTER;
    return SafeCall([&] {
        *pvalProtocol = FLastURI.Protocol;
        *pvalFrom = FLastURI.From;
        *pvalTo = FLastURI.To;
        *pvalCommand = FLastURI.Command;
        *pvalParams = FLastURI.Params;
    });
}

HRESULT TVxMainFrameService::Get_Language(IVxMainLanguage** result) { return Hand(FLanguageService, result); }

HRESULT TVxMainFrameService::Get_ChatWindowPanel(IVxChatWindowPanel** result)
{
    // Hand deduces the interface type from both arguments, so the concrete pointer has to be
    // wrapped as the interface first. The temporary drops its own reference; the caller keeps the
    // one Hand made.
    return Hand(ComPtr<IVxChatWindowPanel>(FChatWindowPanel.Get()), result);
}

HRESULT TVxMainFrameService::Get_UIService(IVxUIService** result)
{
    return Hand(ComPtr<IVxUIService>(FUIService.Get()), result);
}

HRESULT TVxMainFrameService::Get_CustomfaceDatabase(IVxCustomFaceDatabase** result)
{
    return Hand(FCustomfaceDatabase, result);
}

HRESULT TVxMainFrameService::Get_SystemConfig(IVxConfigData** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return SafeCall([&] {
        // Without a global configuration the call still succeeds, with a null result.
        if (TVxConfigData* config = GlobalConfigData())
            *result = config->GetSystemConfig().Detach();
    });
}

void TVxMainFrameService::SetLastURI(const WideString& protocol, const WideString& from, const WideString& to,
                                     const WideString& command, const WideString& params)
{
    // Stored before the event fires: the event carries only empty variants, so a sink has to call
    // LastURI for the parts and must find the new ones there.
    FLastURI = {protocol, from, to, command, params};
    Variant result;
    OleCheck(FireEvent(FLastURIChanged, Variant(), Variant(), &result, true));
}

TVxMainFrameService* MainFrameService() { return gMainFrameService; }
void SetMainFrameService(TVxMainFrameService* service) { gMainFrameService = service; }

TVxMainFrameRegistration::TVxMainFrameRegistration() : FService(MakeCom<TVxMainFrameService>())
{
    // A failed registration raises here, so the global pointer is not set and FService releases
    // the new service.
    OleCheck(ServiceManagerObject()->RegisterService(SERVICE_UI_MAINFRAME.Type,
                                                     static_cast<IVxService*>(FService.Get()), &FHandle));
    SetMainFrameService(FService.Get());
}

// A plugin that still holds the service keeps it alive, without the main form.
TVxMainFrameRegistration::~TVxMainFrameRegistration()
{
    if (gMainFrameService == FService.Get())
        gMainFrameService = nullptr;
    if (TVxUIService* ui = FService->UIService())
        (void)ui->RemoveUIObject(kUIObjectMainForm);
    // Only logged, since an exception must not leave a destructor.
    if (FHandle && Failed(ServiceManagerObject()->RemoveService(FHandle)))
        DebugMsg("the main-frame service could not leave the registry", kDebugError);
}

} // namespace vx::host
