// The event controller, through which forms, frames, trees and listeners
// receive bus events in an OnEvent of their own, and the plain listener base.
// Main thread only (the bus calls hooks on the main thread).
#pragma once

#include "VxCommon/VxComObj.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vx::host {

// (HookHandle, wParam, lParam, pValResult): true when the event was handled.
using TVxOnEventCallBack =
    std::function<bool(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)>;

// The callback object a bus hook holds; it forwards to its owner's method.
class TVxEventController : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    // IVxEventCallBack: DoEvent's answer goes to `handled`; an exception
    // becomes the failure code and leaves `handled` unwritten.
    HRESULT OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result,
                    WordBool* handled) override;

    // The callback's answer; false without a callback.
    virtual bool DoEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult);

    const TVxOnEventCallBack& OnEventCallBack() const { return FOnEventCallBack; }
    void SetOnEventCallBack(TVxOnEventCallBack callBack) { FOnEventCallBack = std::move(callBack); }

private:
    TVxOnEventCallBack FOnEventCallBack;
};

// Hook a callback at the process's bus with priority 0 (0 without a bus), and remove a hook.
std::int32_t DoHookEvent(const WideString& path, IVxEventCallBack* callBack);
void DoUnHookEvent(std::int32_t handle);

// What the event classes share: a controller whose callback is the owner's
// virtual OnEvent, and hooks by path. Before the owner goes, the callback is
// cleared and whatever is still hooked is unhooked, so a fire after its end
// never reaches it (the bus may still hold the controller).
class TVxEventOwner {
public:
    TVxEventOwner();
    virtual ~TVxEventOwner();
    TVxEventOwner(const TVxEventOwner&) = delete;
    TVxEventOwner& operator=(const TVxEventOwner&) = delete;

    // Hooks the controller to the path with priority 0; the hook handle, 0 without a bus.
    std::int32_t HookEvent(const WideString& path);
    void UnHookEvent(std::int32_t handle);

    TVxEventController* Controller() const { return Controller_.Get(); }

protected:
    // Tell events apart by the handles HookEvent gave; answer whether the
    // event was handled. The base handles nothing.
    virtual bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult);

private:
    ComPtr<TVxEventController> Controller_;
    std::vector<std::int32_t> Hooks_;
};

// Root of the program's plain objects.
class TVxObject {
public:
    TVxObject() = default;
    virtual ~TVxObject() = default;
    TVxObject(const TVxObject&) = delete;
    TVxObject& operator=(const TVxObject&) = delete;
};

// A plain object that listens to the bus.
class TVxEventListen : public TVxObject, public TVxEventOwner {};

} // namespace vx::host
