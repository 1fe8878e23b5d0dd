// Main thread only.
#include "kelvo/core/HostEvents.h"

#include "VxCommon/VxEventDispatch.h"

namespace vx::host {

namespace {

// Runs a call on the bus; an exception becomes a failing result code.
template <class Body>
HRESULT OnBus(Body&& body) noexcept
{
    IVxEventDispatch* bus = EventDispatchObject();
    // No bus counts as success, so a caller cannot tell from S_OK that the bus did anything;
    // outputs keep what they held before.
    if (!bus)
        return S_OK;
    try {
        return body(bus);
    } catch (...) {
        return DefaultSafeCallException(std::current_exception());
    }
}

} // namespace

HRESULT RegisterEvent(const WideString& EventType, std::int32_t* EventHandle)
{
    *EventHandle = 0;
    // The handle is zeroed beforehand, so without a bus the caller gets S_OK together with handle
    // 0.
    return OnBus([&](IVxEventDispatch* bus) { return bus->RegisterEvent(EventType, EventHandle); });
}

HRESULT RemoveEvent(std::int32_t EventHandle)
{
    return OnBus([&](IVxEventDispatch* bus) { return bus->RemoveEvent(EventHandle); });
}

HRESULT FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult,
                  bool valSync)
{
    return OnBus([&](IVxEventDispatch* bus) {
        return bus->FireEvent(EventHandle, wParam, lParam, pValResult, ToWordBool(valSync));
    });
}

HRESULT FireAsyncNoParamEvent(std::int32_t EventHandle)
{
    // EMPTYRESULT() stands in for both parameters and also takes the result, which nothing here
    // reads back.
    return host::FireEvent(EventHandle, EMPTYRESULT(), EMPTYRESULT(), &EMPTYRESULT(), false);
}

// As the result code is dropped, a caller that reads *pValResult should set it beforehand: with no
// bus it is left untouched.
void FireSyncEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    (void)host::FireEvent(EventHandle, wParam, lParam, pValResult, true);
}

void FireSyncNoResultEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam)
{
    (void)host::FireEvent(EventHandle, wParam, lParam, &EMPTYRESULT(), true);
}

void FireAsyncNoResultEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam)
{
    (void)host::FireEvent(EventHandle, wParam, lParam, &EMPTYRESULT(), false);
}

std::int32_t HookEvent(const WideString& EventType, IVxEventCallBack* CallBack)
{
    return HookEventWithPriority(EventType, CallBack, 0);
}

std::int32_t HookEventWithPriority(const WideString& EventType, IVxEventCallBack* CallBack, std::int32_t Priority)
{
    // Bypasses OnBus on purpose of the contract: exceptions must reach the caller here. Without a
    // bus the answer is handle 0 and nothing is hooked.
    IVxEventDispatch* bus = EventDispatchObject();
    if (!bus)
        return 0;
    std::int32_t handle = 0;
    // OleCheck raises on a failing code, so a handle is returned only after the bus has accepted
    // the hook.
    OleCheck(bus->HookEvent(EventType, CallBack, Priority, &handle));
    return handle;
}

void UnHookEvent(std::int32_t HookHandle)
{
    // With the bus gone there is nothing to unhook, and the call ends quietly instead of raising.
    if (IVxEventDispatch* bus = EventDispatchObject())
        OleCheck(bus->UnHookEvent(HookHandle));
}

} // namespace vx::host
