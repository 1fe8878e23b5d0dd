// The library's one access to its host: the plugin resource installed at Load,
// and short routines that register and fire events on the host's bus, register
// services in the host's registry, read the library's configuration store and
// find the XMPP session service. Used on the main thread only.
#pragma once

#include "VxCommon/VxComObj.h"

namespace vx {

// The session service's interface, found by XMPPService.
inline constexpr IID IID_IVxXMPPSession = "{29B1C26F-2F13-47D8-91C4-A4A5AC43F4A9}"_guid;

void InstallPluginResource(IVxPluginResource* resource);
// Releases the cached session, the main frame and the resource, in this order.
void UnInstallPluginResource();
// The installed resource; raises an assertion failure when there is none.
IVxPluginResource* PluginResource();
bool PluginResourceInstalled() noexcept;

// Forward to the resource's bus; without a resource they succeed and do nothing.
HRESULT RegisterEvent(const WideString& EventType, std::int32_t* EventHandle);
HRESULT RemoveEvent(std::int32_t EventHandle);
HRESULT FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult,
                  bool valSync);
// Raising forms of FireEvent.
void FireSyncEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult);
void FireAsyncEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult);
void FireAsyncNoResultEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam);

// Forward to the resource's registry, by the same rules.
HRESULT RegisterService(const WideString& valServiceType, IVxService* pvalService, std::int32_t* ServiceHandle);
HRESULT RemoveService(std::int32_t valServiceHandle);

// The library's configuration: a key path such as "filetransfer\timeout".
// A key without a value gets the default stored; a stored value that cannot
// be read as asked is left alone and the default is returned.
std::int32_t GetConfigInt(const WideString& AField, std::int32_t ADefault);
bool GetConfigBool(const WideString& AField, bool ADefault);
WideString GetConfigString(const WideString& AField, const WideString& ADefault);

// The IVxXMPPSession interface of the default "/service/protocol/xmpp"
// service (held as IDispatch, which it derives from), cached until
// UnInstallPluginResource; none without a resource. Raises when the type has
// no service.
ComPtr<IDispatch> XMPPService();

} // namespace vx
