// The program's plain functions over its process-wide event bus: register,
// fire, hook and unhook event paths. Main thread only (an asynchronous fire
// may come from any thread through the bus's own queue).
#pragma once

#include "VxCommon/VxComObj.h"

#include <cstdint>

namespace vx::host {

// Never raise: a failure inside the bus comes back as the result code.
HRESULT RegisterEvent(const WideString& EventType, std::int32_t* EventHandle);
HRESULT RemoveEvent(std::int32_t EventHandle);
HRESULT FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult,
                  bool valSync);
HRESULT FireAsyncNoParamEvent(std::int32_t EventHandle);

// Synchronous or asynchronous fires whose result code is dropped.
void FireSyncEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult);
void FireSyncNoResultEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam);
void FireAsyncNoResultEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam);

// Hook a callback (priority 0, or the given one) and answer the hook handle;
// the bus's exceptions pass on.
std::int32_t HookEvent(const WideString& EventType, IVxEventCallBack* CallBack);
std::int32_t HookEventWithPriority(const WideString& EventType, IVxEventCallBack* CallBack, std::int32_t Priority);
// Raises when the bus reports a failure.
void UnHookEvent(std::int32_t HookHandle);

} // namespace vx::host
