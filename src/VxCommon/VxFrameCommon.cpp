#include "VxCommon/VxFrameCommon.h"

#include "VxInterface/Events/VxService.h"

namespace vx {

namespace {

// Module globals; installed and uninstalled on the main thread around all other use.
ComPtr<IVxPluginResource> gPluginResource;
ComPtr<IUnknown> gMainFrame; // reserved for the host's main-frame service
ComPtr<IDispatch> gXMPPSession;

ComPtr<IVxEventDispatch> Bus()
{
    ComPtr<IVxEventDispatch> bus;
    OleCheck(gPluginResource->Get_EventDispatch(bus.ReleaseAndGetAddressOf()));
    if (!bus)
        RaiseHResult(E_POINTER);
    return bus;
}

ComPtr<IVxServiceManager> Registry()
{
    ComPtr<IVxServiceManager> registry;
    OleCheck(gPluginResource->Get_ServiceManager(registry.ReleaseAndGetAddressOf()));
    if (!registry)
        RaiseHResult(E_POINTER);
    return registry;
}

// The resource's configuration store, or none.
ComPtr<IVxConfigData> ConfigStore()
{
    ComPtr<IVxConfigData> store;
    if (gPluginResource)
        OleCheck(gPluginResource->Get_ConfigData(store.ReleaseAndGetAddressOf()));
    return store;
}

ComPtr<IVxConfigData> ConfigKey(IVxConfigData* store, const WideString& field)
{
    ComPtr<IVxConfigData> key;
    OleCheck(store->GetChildItem(Variant(field), key.ReleaseAndGetAddressOf()));
    if (!key)
        RaiseHResult(E_POINTER);
    return key;
}

// The name under which a store's node keeps its own value.
constexpr char16_t kStoreOwnValue[] = u"___PropertySetValue";

// Whether the store already holds the key, found by walking its children by
// position (asking by name would create it). When the store cannot say, the
// key counts as present, so that nothing stored is ever overwritten.
bool KeyExists(IVxConfigData* store, const WideString& field)
{
    ComPtr<IVxConfigData> node(store);
    size_t start = 0;
    while (start <= field.size()) {
        size_t end = field.find(u'\\', start);
        if (end == WideString::npos)
            end = field.size();
        const WideStringView segment = WideStringView(field).substr(start, end - start);
        start = end + 1;
        if (segment.empty())
            continue;
        std::int32_t count = 0;
        if (Failed(node->Get_ChildItems(&count)))
            return true;
        // A node of the property-set store lists its own value among its
        // children without counting it: the children then run one further.
        std::int32_t children = count;
        ComPtr<IVxConfigData> found;
        for (std::int32_t i = 0; i < children && !found; ++i) {
            ComPtr<IVxConfigData> child;
            WideString name;
            if (Failed(node->GetChildItem(Variant(i), child.ReleaseAndGetAddressOf())) || !child ||
                Failed(child->Get_Name(&name)))
                return true;
            if (name == kStoreOwnValue)
                children = count + 1;
            else if (WideSameText(name, segment))
                found = child;
        }
        if (!found)
            return false;
        node = found;
    }
    return true;
}

// A forwarding body: exceptions become a failing code (with the thread's error information).
template <class Body>
HRESULT Forward(Body&& body) noexcept
{
    if (!gPluginResource)
        return S_OK;
    try {
        return body();
    } catch (const EOleSysError& e) {
        SetErrorInfo(CreateErrorInfo(GUID_NULL, {}, Utf8ToWide(e.Message())));
        return Failed(e.ErrorCode()) ? e.ErrorCode() : E_UNEXPECTED;
    } catch (const std::exception& e) {
        SetErrorInfo(CreateErrorInfo(GUID_NULL, {}, Utf8ToWide(e.what())));
        return E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

void InstallPluginResource(IVxPluginResource* resource) { gPluginResource = resource; }

void UnInstallPluginResource()
{
    ReleaseAndNil(gXMPPSession);
    ReleaseAndNil(gMainFrame);
    ReleaseAndNil(gPluginResource);
}

bool PluginResourceInstalled() noexcept { return static_cast<bool>(gPluginResource); }

IVxPluginResource* PluginResource()
{
    if (!gPluginResource)
        throw Exception("_EventDispatch can't be nil, please use UnInstallPluginResource first!");
    return gPluginResource.Get();
}

HRESULT RegisterEvent(const WideString& EventType, std::int32_t* EventHandle)
{
    return Forward([&] { return Bus()->RegisterEvent(EventType, EventHandle); });
}

HRESULT RemoveEvent(std::int32_t EventHandle)
{
    return Forward([&] { return Bus()->RemoveEvent(EventHandle); });
}

HRESULT FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult,
                  bool valSync)
{
    return Forward([&] { return Bus()->FireEvent(EventHandle, wParam, lParam, pValResult, ToWordBool(valSync)); });
}

void FireSyncEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    OleCheck(FireEvent(EventHandle, wParam, lParam, pValResult, true));
}

void FireAsyncEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    OleCheck(FireEvent(EventHandle, wParam, lParam, pValResult, false));
}

void FireAsyncNoResultEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam)
{
    OleCheck(FireEvent(EventHandle, wParam, lParam, &EMPTYRESULT(), false));
}

HRESULT RegisterService(const WideString& valServiceType, IVxService* pvalService, std::int32_t* ServiceHandle)
{
    return Forward([&] { return Registry()->RegisterService(valServiceType, pvalService, ServiceHandle); });
}

HRESULT RemoveService(std::int32_t valServiceHandle)
{
    return Forward([&] { return Registry()->RemoveService(valServiceHandle); });
}

std::int32_t GetConfigInt(const WideString& AField, std::int32_t ADefault)
{
    ComPtr<IVxConfigData> store = ConfigStore();
    if (!store)
        return ADefault;
    const bool existed = KeyExists(store.Get(), AField);
    ComPtr<IVxConfigData> key = ConfigKey(store.Get(), AField);
    std::int32_t value = 0;
    if (Succeeded(key->Get_LongValue(&value)))
        return value;
    // Whatever is stored (a text, a boolean, an empty text) stays; only a key
    // that had no value yet gets the default.
    if (!existed)
        OleCheck(key->Set_LongValue(ADefault));
    return ADefault;
}

bool GetConfigBool(const WideString& AField, bool ADefault)
{
    // The whole stored value counts (256 is true).
    return GetConfigInt(AField, ADefault ? 1 : 0) != 0;
}

WideString GetConfigString(const WideString& AField, const WideString& ADefault)
{
    ComPtr<IVxConfigData> store = ConfigStore();
    if (!store)
        return ADefault;
    const bool existed = KeyExists(store.Get(), AField);
    ComPtr<IVxConfigData> key = ConfigKey(store.Get(), AField);
    WideString value;
    if (Succeeded(key->Get_StringValue(&value)))
        return value;
    if (!existed)
        OleCheck(key->Set_StringValue(ADefault));
    return ADefault;
}

ComPtr<IDispatch> XMPPService()
{
    if (!gPluginResource)
        return nullptr;
    if (!gXMPPSession) {
        ComPtr<IVxService> service;
        OleCheck(Registry()->Get_DefaultService(SERVICE_PROTOCOL_XMPP.Type, service.ReleaseAndGetAddressOf()));
        if (service) {
            ComPtr<IDispatch> session;
            if (Succeeded(service->QueryInterface(IID_IVxXMPPSession, session.VoidAddress())))
                gXMPPSession = session;
        }
    }
    return gXMPPSession;
}

} // namespace vx
