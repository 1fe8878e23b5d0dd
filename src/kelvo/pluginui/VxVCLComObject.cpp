// Main thread only (members called on another thread refuse).
#include "kelvo/pluginui/VxVCLComObject.h"

#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLEvents.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/com/VxMainLibrary.h"
#include "kelvo/skin/ModSkin.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <unordered_map>

namespace vx::host {

namespace {

TVxSinkErrorHandler& SinkErrorHandler()
{
    static TVxSinkErrorHandler handler;
    return handler;
}

// The wrappers that hear the events of each object, in the order they began to.
std::unordered_map<QObject*, std::vector<TVxVCLComObject*>>& Watchers()
{
    static auto& watchers = *new std::unordered_map<QObject*, std::vector<TVxVCLComObject*>>;
    return watchers;
}

} // namespace

void SetSinkErrorHandler(TVxSinkErrorHandler handler) { SinkErrorHandler() = std::move(handler); }

void DeliverToWatchers(QObject* receiver, QEvent* event)
{
    auto& watchers = Watchers();
    const auto it = watchers.find(receiver);
    if (it == watchers.end())
        return;
    // A watcher may stop watching (or be released) while it handles the event.
    const std::vector<TVxVCLComObject*> now = it->second;
    for (TVxVCLComObject* wrapper : now) {
        const auto again = watchers.find(receiver);
        if (again == watchers.end())
            return;
        if (std::find(again->second.begin(), again->second.end(), wrapper) == again->second.end())
            continue;
        // A wrapper whose last reference went on a worker waits here for
        // its deletion on this thread: it hears nothing more.
        const ComPtr<TVxVCLComObject> hold = LiveRef(wrapper);
        if (hold)
            wrapper->AfterEventOf(receiver, event);
    }
}

TVxVCLComObject::TVxVCLComObject(QObject* control) : FControl(control), FThread(QThread::currentThread())
{
    InstallMainTypeLibrary();
}

TVxVCLComObject::~TVxVCLComObject()
{
    StopWatching();
    for (const QMetaObject::Connection& c : FConnections)
        QObject::disconnect(c);
}

bool TVxVCLComObject::OnOwnThread() const { return QThread::currentThread() == FThread; }

void TVxVCLComObject::Orphan()
{
    FOrphan = true;
    StopWatching();
}

void TVxVCLComObject::WatchEvents()
{
    if (FWatched || !Control())
        return;
    FWatched = Control();
    Watchers()[FWatched].push_back(this);
    // Wrappers the factory did not make are never orphaned: they stop here.
    Listen(FWatched, &QObject::destroyed, [this] { StopWatching(); });
    InstallEventForwarding();
}

namespace {

void Unwatch(QObject* object, TVxVCLComObject* wrapper)
{
    auto& watchers = Watchers();
    if (const auto it = watchers.find(object); it != watchers.end()) {
        std::erase(it->second, wrapper);
        if (it->second.empty())
            watchers.erase(it);
    }
}

} // namespace

void TVxVCLComObject::WatchPart(QObject* part)
{
    if (!FWatched || FWatchedPart == part)
        return;
    if (FWatchedPart)
        Unwatch(FWatchedPart, this);
    FWatchedPart = part;
    if (!part)
        return;
    Watchers()[part].push_back(this);
    Listen(part, &QObject::destroyed, [this, part] {
        if (FWatchedPart != part)
            return;
        Unwatch(part, this);
        FWatchedPart = nullptr;
    });
}

void TVxVCLComObject::StopWatching()
{
    if (FWatchedPart)
        Unwatch(FWatchedPart, this);
    FWatchedPart = nullptr;
    if (!FWatched)
        return;
    Unwatch(FWatched, this);
    FWatched = nullptr;
}

bool TVxVCLComObject::Hooked(IDispatch* sink) const
{
    return std::any_of(FSinks.begin(), FSinks.end(), [&](const ComPtr<IDispatch>& s) { return s.Get() == sink; });
}

void TVxVCLComObject::ReportSinkFailure(HRESULT hr)
{
    std::exception_ptr error;
    try {
        OleCheck(hr);
    } catch (...) {
        error = std::current_exception();
    }
    if (const TVxSinkErrorHandler& handler = SinkErrorHandler()) {
        handler(error);
        return;
    }
    // A code without a text of its own is not shown: the program goes on, the log keeps it.
    if (TmodSkin* skin = modSkin(); skin && skin->ShowOleError(error))
        return;
    DebugMsg(kDebugNormal, "plugin event sink failed: 0x%08X", static_cast<unsigned>(hr));
}

HRESULT TVxVCLComObject::HookEvent(IDispatch* valEvent)
{
    return Member([&] {
        if (!valEvent)
            RaiseHResult(E_POINTER);
        if (!Hooked(valEvent))
            FSinks.emplace_back(valEvent);
    });
}

HRESULT TVxVCLComObject::UnHookEvent(IDispatch* valEvent)
{
    return Member([&] {
        const auto it = std::find_if(FSinks.begin(), FSinks.end(),
                                     [&](const ComPtr<IDispatch>& s) { return s.Get() == valEvent; });
        if (it == FSinks.end())
            return;
        // The sink may be released here, and with it code of a plugin may run.
        const ComPtr<IDispatch> keep = *it;
        FSinks.erase(it);
    });
}

HRESULT TVxVCLComObject::Get_ID(WideString* result)
{
    if (!result)
        return E_POINTER;
    result->clear();
    return Member([&] { *result = FID; });
}

HRESULT TVxVCLComObject::Set_ID(const WideString& value)
{
    return Member([&] { FID = value; });
}

HRESULT TVxVCLComObject::Get_Description(WideString* result)
{
    if (!result)
        return E_POINTER;
    result->clear();
    return Member([&] { *result = FDescription; });
}

HRESULT TVxVCLComObject::Set_Description(const WideString& value)
{
    return Member([&] { FDescription = value; });
}

HRESULT TVxVCLComObject::Get_Hwnd(std::int32_t* result)
{
    if (!result)
        return E_POINTER;
    *result = 0;
    return Member([&] {
        auto* widget = qobject_cast<QWidget*>(Control());
        if (!widget || !VCLComObjectFactory().IsWindowed(widget))
            return;
        *result = NativeWindowId(*widget);
    });
}

std::int32_t NativeWindowId(QWidget& widget)
{
    // Only this widget becomes native, not its siblings.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    const WId id = widget.winId();
    if (id > 0xFFFFFFFFu)
        throw EOleSysError("The window id does not fit in 32 bits", DISP_E_OVERFLOW);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
}

} // namespace vx::host
