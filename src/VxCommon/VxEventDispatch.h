// The event bus: publishers register event paths and fire them, listeners hook
// paths with a priority and a callback object.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/loop/MessageTarget.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

// Window message of the bus's hidden window: deliver one queued event (wParam = its id).
inline constexpr UINT WM_VX_ASYNC_EVENT = 2025;

class TVxEventDispatch : public VxImplements<TVxDispatchObject, IVxEventDispatch> {
public:
    TVxEventDispatch();
    ~TVxEventDispatch() override;

    HRESULT RegisterEvent(const WideString& EventType, std::int32_t* result) override;
    HRESULT RemoveEvent(std::int32_t EventHandle) override;
    HRESULT FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult,
                      WordBool valSync) override;
    HRESULT HookEvent(const WideString& EventType, IDispatch* EventCallBack, std::int32_t valPrior,
                      std::int32_t* result) override;
    HRESULT UnHookEvent(std::int32_t HookEventHandle) override;

    HWND MsgHWND() const { return FMsgWindow.Handle(); }

private:
    struct THookItem {
        std::int32_t Prior;
        std::int32_t Handle;
        ComPtr<IDispatch> EventObj;
    };
    // One event path; lives until the bus goes, so its handle stays valid.
    struct TVxEventItem {
        std::string FEventType;
        std::int32_t FHandle;
        std::vector<THookItem> FHookList; // ascending priority
        std::int32_t FRegisterCount = 0;
    };
    struct TAsyncEventItem {
        std::int32_t ID;
        std::int32_t EventHandle;
        Variant wParam;
        Variant lParam;
    };

    TVxEventItem* FindByType(const std::string& type);
    TVxEventItem* FindByHandle(std::int32_t handle);
    std::int32_t Register(const WideString& type);
    // Calls the hooks of one event, highest priority first; raises what a hook raised.
    void FireSync(std::int32_t handle, const Variant& wParam, const Variant& lParam, Variant& result);
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // The loop ended with the event still queued: its record is let go.
    void Dropped(UINT msg, WPARAM wParam);

    std::vector<std::unique_ptr<TVxEventItem>> FEventList;
    // Appended by any firing thread, emptied by the main thread.
    std::mutex FAsyncLock;
    std::deque<TAsyncEventItem> FAsyncEventList;
    std::int32_t FNextEventHandle = 0;
    std::int32_t FNextHookHandle = 0;
    std::int32_t FNextAsyncID = 0;
    MessageTarget FMsgWindow;
};

// The module's bus, made on first use and kept until the module goes.
IVxEventDispatch* EventDispatchObject();

} // namespace vx
