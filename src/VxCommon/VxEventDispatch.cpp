/*
 * Keeps event paths with their hooks and delivers fired events to them. A synchronous fire runs
 * the hooks on the calling thread. An asynchronous one queues a record under FAsyncLock and posts
 * its id to the message window, where WndProc takes the record out and runs the same FireSync.
 * Only that queue is guarded: the event and hook lists are used without a lock, so registering,
 * hooking and synchronous firing belong on the thread that runs the window's messages.
 */
#include "VxCommon/VxEventDispatch.h"

#include "VxCommon/VxDebug.h"
#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <optional>

namespace vx {

// FMsgWindow is the last member, so it is built after the queue and lock that its callbacks use,
// and destroyed before them. Keep it last.
TVxEventDispatch::TVxEventDispatch()
    : FMsgWindow([this](UINT msg, WPARAM wParam, LPARAM lParam) { return WndProc(msg, wParam, lParam); },
                 [this](UINT msg, WPARAM wParam, LPARAM) { Dropped(msg, wParam); })
{
}

TVxEventDispatch::~TVxEventDispatch()
{
    {
        std::lock_guard guard(FAsyncLock);
        FAsyncEventList.clear(); // their fires are dropped
    }
    for (const auto& item : FEventList)
        DebugMsg(kDebugEventBus, "一个事件被销毁了：类型(%s)", item->FEventType.c_str());
    FEventList.clear();
}

TVxEventDispatch::TVxEventItem* TVxEventDispatch::FindByType(const std::string& type)
{
    for (const auto& item : FEventList)
        if (SameTextAscii(item->FEventType, type))
            return item.get();
    return nullptr;
}

TVxEventDispatch::TVxEventItem* TVxEventDispatch::FindByHandle(std::int32_t handle)
{
    for (const auto& item : FEventList)
        if (item->FHandle == handle)
            return item.get();
    return nullptr;
}

std::int32_t TVxEventDispatch::Register(const WideString& type)
{
    // The narrow form of the path is the key under which events are stored and looked up.
    const std::string path = WideToAnsi(type);
    TVxEventItem* item = FindByType(path);
    if (!item) {
        auto created = std::make_unique<TVxEventItem>();
        created->FEventType = path;
        created->FHandle = ++FNextEventHandle;
        item = created.get();
        FEventList.push_back(std::move(created));
        DebugMsg(kDebugEventBus, "一个新的事件被创建了：类型(%s)", path.c_str());
    }
    // Publishers of one path share its handle. Two registrations leave a count of 2, and after one
    // RemoveEvent the event still fires.
    ++item->FRegisterCount;
    return item->FHandle;
}

HRESULT TVxEventDispatch::RegisterEvent(const WideString& EventType, std::int32_t* result)
{
    return SafeCall([&] {
        if (EventType.empty())
            return;
        *result = Register(EventType);
    });
}

HRESULT TVxEventDispatch::RemoveEvent(std::int32_t EventHandle)
{
    // Only the count drops. The item and its hooks stay, so a later registration of the path gets
    // the same handle and the old listeners.
    return SafeCall([&] {
        if (TVxEventItem* item = FindByHandle(EventHandle))
            --item->FRegisterCount;
    });
}

HRESULT TVxEventDispatch::HookEvent(const WideString& EventType, IDispatch* EventCallBack, std::int32_t valPrior,
                                    std::int32_t* result)
{
    return SafeCall([&] {
        *result = -1;
        const std::string path = WideToAnsi(EventType);
        TVxEventItem* item = FindByType(path);
        // Register counts a publisher, and the decrement takes that back. The count of 0 keeps
        // FireSync silent until a real publisher registers, who then receives this same handle.
        if (!item && !path.empty()) {
            // The path exists from now on, with no publisher.
            --FindByHandle(Register(EventType))->FRegisterCount;
            item = FindByType(path);
        }
        // Only an empty path is still without an item here, and `result` keeps its -1.
        if (!item)
            throw TVxException("Cannot hook an event without a path");
        if (!EventCallBack) {
            DebugMsg("事件回调不可以为空", kDebugError);
            *result = 0;
            return;
        }
        // Hook handles count up from 1, which keeps them apart from the 0 for a missing callback
        // and the -1 for a failure.
        THookItem hook{valPrior, ++FNextHookHandle, ComPtr<IDispatch>(EventCallBack)};
        DebugMsg(kDebugEventBus, "新增加了一个事件处理对象：类型(%s) 句柄(%08X)", item->FEventType.c_str(),
                 static_cast<unsigned>(hook.Handle));
        auto& hooks = item->FHookList;
        // After every hook of lower or equal priority.
        auto pos = std::find_if(hooks.rbegin(), hooks.rend(), [&](const THookItem& h) { return h.Prior <= valPrior; });
        // base() is the position just after the hook found. With priorities 1, 5, 9, a new 5 goes
        // in before the 9. FireSync walks from the back, so among equals the newest hook runs
        // first. If no hook qualifies, the new one goes to the front.
        hooks.insert(pos.base(), std::move(hook));
        *result = FNextHookHandle;
    });
}

HRESULT TVxEventDispatch::UnHookEvent(std::int32_t HookEventHandle)
{
    return SafeCall([&] {
        for (const auto& item : FEventList) {
            auto& hooks = item->FHookList;
            for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
                if (it->Handle != HookEventHandle)
                    continue;
                // Moved out first, so that the release, which may run the listener's own code,
                // comes after the vector has finished erasing.
                ComPtr<IDispatch> callback = std::move(it->EventObj);
                // A reverse iterator's base() lies one element further on, so it takes
                // next(it).base() to name the same hook.
                hooks.erase(std::next(it).base());
                DebugMsg(kDebugEventBus, "去掉了一个事件处理对象：类型(%s) 句柄(%08X)", item->FEventType.c_str(),
                         static_cast<unsigned>(HookEventHandle));
                return; // the callback reference goes with `callback`
            }
        }
    });
}

void TVxEventDispatch::FireSync(std::int32_t handle, const Variant& wParam, const Variant& lParam, Variant& result)
{
    // The item is held by unique_ptr, so this pointer stays good even if a callback registers new
    // paths and FEventList grows.
    TVxEventItem* item = FindByHandle(handle);
    if (!item || item->FRegisterCount == 0)
        return;
    // By position at every step: hooks added or removed by a callback count at once.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(item->FHookList.size()) - 1; i >= 0; --i) {
        // Callbacks removed hooks behind the position. If i is 2 and only one hook is left, i
        // drops to 1, is set to the size 1, and the loop's decrement goes on at 0. With an empty
        // list the loop ends.
        if (i >= static_cast<std::ptrdiff_t>(item->FHookList.size())) {
            i = static_cast<std::ptrdiff_t>(item->FHookList.size());
            continue;
        }
        // Copied out, because a callback that hooks or unhooks can move the vector's elements.
        const std::int32_t hookHandle = item->FHookList[static_cast<size_t>(i)].Handle;
        // Held for the call: the callback may unhook itself.
        const ComPtr<IDispatch> callback = item->FHookList[static_cast<size_t>(i)].EventObj;
        DebugMsg(kDebugEventBus, "触发了一个事件：类型(%s) 句柄(%d)", item->FEventType.c_str(), hookHandle);
        bool handled = false;
        try {
            // Callbacks with the typed interface are called directly, others by name through
            // IDispatch.
            if (ComPtr<IVxEventCallBack> typed = callback.As<IVxEventCallBack>()) {
                WordBool flag = VARIANT_FALSE;
                OleCheck(typed->OnEvent(hookHandle, wParam, lParam, &result, &flag));
                handled = flag != VARIANT_FALSE;
            } else {
                // A callback called by name gets references to these copies, so assigning to an
                // argument does not reach the next hook. `result` is the shared one: each hook
                // sees what earlier ones left in it.
                Variant hookArg(hookHandle), w(wParam), l(lParam);
                Variant args[] = {Variant::ByRef(&hookArg), Variant::ByRef(&w), Variant::ByRef(&l),
                                  Variant::ByRef(&result)};
                handled = DispatchInvokeByName(callback.Get(), u"OnEvent", args).ToBool();
            }
        } catch (const std::exception& e) {
            DebugMsg(kDebugError, "事件发生异常：类型(%s) %s", item->FEventType.c_str(), e.what());
            // Ends the round: hooks of lower priority are not called.
            throw;
        }
        if (handled)
            break;
    }
}

HRESULT TVxEventDispatch::FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam,
                                    Variant* pValResult, WordBool valSync)
{
    return SafeCall([&] {
        if (valSync) {
            // Stands in when the caller wants no result, since FireSync needs a variable to write
            // to.
            Variant local;
            FireSync(EventHandle, wParam, lParam, pValResult ? *pValResult : local);
            return;
        }
        std::int32_t id;
        {
            // The record is queued before the message is posted, or the window's thread could look
            // for an id that is not there yet. The message carries just the id. `pValResult` is
            // not written on this path.
            std::lock_guard guard(FAsyncLock);
            id = ++FNextAsyncID;
            FAsyncEventList.push_back(TAsyncEventItem{id, EventHandle, wParam, lParam});
        }
        if (!PostMessage(FMsgWindow.Handle(), WM_VX_ASYNC_EVENT, static_cast<WPARAM>(id), 0)) {
            // Nothing will deliver it: do not keep it queued.
            std::lock_guard guard(FAsyncLock);
            std::erase_if(FAsyncEventList, [&](const TAsyncEventItem& r) { return r.ID == id; });
            DebugMsg(kDebugError, "no message loop to deliver an event");
        }
    });
}

LRESULT TVxEventDispatch::WndProc(UINT msg, WPARAM wParam, LPARAM)
{
    if (msg != WM_VX_ASYNC_EVENT)
        return 0;
    // Moved out under the lock, but delivered after it is released: a hook may fire another
    // asynchronous event, which takes the same non-recursive mutex.
    std::optional<TAsyncEventItem> record;
    {
        std::lock_guard guard(FAsyncLock);
        auto it = std::find_if(FAsyncEventList.begin(), FAsyncEventList.end(),
                               [&](const TAsyncEventItem& r) { return r.ID == static_cast<std::int32_t>(wParam); });
        // The record is already gone, so there is nothing to deliver.
        if (it == FAsyncEventList.end())
            return 0;
        record = std::move(*it);
        FAsyncEventList.erase(it);
    }
    Variant outResult;
    // A hook's exception goes on into the loop's unhandled-exception handling.
    FireSync(record->EventHandle, record->wParam, record->lParam, outResult);
    return 0;
}

void TVxEventDispatch::Dropped(UINT msg, WPARAM wParam)
{
    if (msg != WM_VX_ASYNC_EVENT)
        return;
    // The loop ended before delivering it: what the event carries goes now,
    // not with the bus at the module's end.
    std::optional<TAsyncEventItem> record;
    {
        std::lock_guard guard(FAsyncLock);
        auto it = std::find_if(FAsyncEventList.begin(), FAsyncEventList.end(),
                               [&](const TAsyncEventItem& r) { return r.ID == static_cast<std::int32_t>(wParam); });
        if (it == FAsyncEventList.end())
            return;
        record = std::move(*it);
        FAsyncEventList.erase(it);
    }
    DebugMsg(kDebugEventBus, "an event was not delivered before the message loop ended: handle(%d)",
             record->EventHandle);
}

IVxEventDispatch* EventDispatchObject()
{
    // The static keeps its own reference and callers get a borrowed pointer. Its initialization is
    // thread-safe, so simultaneous first calls still make one bus.
    static const ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    return bus.Get();
}

} // namespace vx
