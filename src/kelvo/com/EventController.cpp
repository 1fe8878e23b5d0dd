// Main thread only.
#include "kelvo/com/EventController.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/HostEvents.h"

#include <algorithm>

namespace vx::host {

// Carries bus events to a virtual method of whoever listens. The bus holds the controller, whose
// OnEvent calls DoEvent, which runs the stored callback; for a TVxEventOwner that callback leads
// to the owner's own OnEvent. The owner records the handles of its hooks and gives them back when
// it is destroyed.
HRESULT TVxEventController::OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam,
                                    Variant* result, WordBool* handled)
{
    return SafeCall([&] {
        const bool answer = DoEvent(hookHandle, wParam, lParam, result);
        *handled = ToWordBool(answer);
    });
}

bool TVxEventController::DoEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                                 Variant* pValResult)
{
    // A copy: the callback may clear itself while it runs.
    const TVxOnEventCallBack callBack = FOnEventCallBack;
    return callBack ? callBack(HookHandle, wParam, lParam, pValResult) : false;
}

std::int32_t DoHookEvent(const WideString& path, IVxEventCallBack* callBack)
{
    return host::HookEvent(path, callBack);
}

void DoUnHookEvent(std::int32_t handle) { host::UnHookEvent(handle); }

TVxEventOwner::TVxEventOwner() : Controller_(MakeCom<TVxEventController>())
{
    // Called through the vtable at fire time, so overrides take effect.
    Controller_->SetOnEventCallBack([this](std::int32_t hook, const Variant& w, const Variant& l, Variant* result) {
        return OnEvent(hook, w, l, result);
    });
}

TVxEventOwner::~TVxEventOwner()
{
    Controller_->SetOnEventCallBack({});
    for (const std::int32_t hook : Hooks_) {
        // Each handle has its own try, so one failure does not keep the rest hooked; an exception
        // leaving a destructor would end the program.
        try {
            DoUnHookEvent(hook);
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "unhook event %d failed: %s", hook, e.what());
        }
    }
}

std::int32_t TVxEventOwner::HookEvent(const WideString& path)
{
    const std::int32_t hook = DoHookEvent(path, Controller_.Get());
    // Handle 0 means nothing was hooked, so it is returned but not recorded for the destructor.
    if (hook != 0)
        Hooks_.push_back(hook);
    return hook;
}

void TVxEventOwner::UnHookEvent(std::int32_t handle)
{
    // Forgotten before the bus is asked, so if unhooking throws, the destructor does not try this
    // handle again.
    std::erase(Hooks_, handle);
    DoUnHookEvent(handle);
}

bool TVxEventOwner::OnEvent(std::int32_t, const Variant&, const Variant&, Variant*) { return false; }

} // namespace vx::host
