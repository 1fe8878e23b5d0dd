// The base of every wrapper through which plugins reach one of the program's
// Qt objects (a widget, a menu, a menu item, an image list): its ID and
// description, its event sinks, its native window, and the walk that calls
// the sinks. The wrapped object is held weakly and cast again on every call:
// once it is gone (or half destroyed) the members that need it fail with
// VX_E_VCLOBJECT_DESTROYED. Calls from another thread than the one that made
// the wrapper (the main thread) fail with RPC_E_WRONG_THREAD; the last
// release on another thread leaves the wrapper's end to the main thread.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/pluginuiintf/VxVCLLibrary.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

class QEvent;
class QThread;
class QWidget;

namespace vx::host {

class TVxVCLComObject : public VxImplements<TVxDispatchObject, IVxVCLWindow, IVxVCLBaseObject> {
public:
    explicit TVxVCLComObject(QObject* control);
    ~TVxVCLComObject() override;

    // IVxVCLBaseObject: none of these needs the wrapped object.
    HRESULT HookEvent(IDispatch* valEvent) override;
    HRESULT UnHookEvent(IDispatch* valEvent) override;
    HRESULT Get_ID(WideString* result) override;
    HRESULT Set_ID(const WideString& value) override;
    HRESULT Get_Description(WideString* result) override;
    HRESULT Set_Description(const WideString& value) override;
    // IVxVCLWindow: the native window of a windowed control, made native on
    // this first request; 0 for anything else and once the object is gone.
    HRESULT Get_Hwnd(std::int32_t* result) override;

    int EventHookCount() const { return static_cast<int>(FSinks.size()); }
    // The wrapped object; none once it has gone or the factory orphaned the wrapper.
    QObject* Control() const { return FOrphan ? nullptr : FControl.data(); }
    // Called by the factory when the object is destroyed.
    void Orphan();

    // An event Qt has delivered to the wrapped object (see VxVCLEvents.h).
    virtual void AfterEvent(QEvent* event) { (void)event; }
    // ... with the object that received it: the wrapped object or its watched part.
    virtual void AfterEventOf(QObject* receiver, QEvent* event)
    {
        (void)receiver;
        AfterEvent(event);
    }

    // Calls `method` of the event interface E on every hooked sink that
    // offers E, in hook order, over a copy of the list: sinks hooked during
    // the walk wait for the next event, sinks unhooked during it are skipped.
    // The first failing sink ends the walk; its failure goes to the sink
    // error handler, never through Qt.
    template <class E, class... P, class... A>
    void Fire(HRESULT (E::*method)(P...), A&&... args)
    {
        FireEach<E>([&](E& sink) { return (sink.*method)(args...); });
    }

    // The same walk with a call of one's own per sink (for events whose
    // parameters change from one sink to the next); false when a sink failed.
    template <class E, class Call>
    bool FireEach(Call&& call)
    {
        // Nobody holds a wrapper whose deletion is posted: it fires nothing.
        const ComPtr<TVxVCLComObject> hold = FSinks.empty() ? nullptr : LiveRef(this);
        if (!hold)
            return true;
        const std::vector<ComPtr<IDispatch>> sinks = FSinks;
        for (const ComPtr<IDispatch>& sink : sinks) {
            if (!Hooked(sink.Get()))
                continue;
            const ComPtr<E> target = sink.template As<E>();
            if (!target)
                continue;
            const HRESULT hr = call(*target);
            if (Failed(hr)) {
                ReportSinkFailure(hr);
                return false;
            }
        }
        return true;
    }

protected:
    // Its watch of events and its connections are the main thread's: a last
    // release elsewhere posts its deletion there.
    bool DeletesOnMainThread() const noexcept override { return true; }

    // The wrapped object as Q; raises VX_E_VCLOBJECT_DESTROYED when it is
    // gone or no Q (any more).
    template <class Q>
    Q& ControlAs() const
    {
        Q* q = qobject_cast<Q*>(Control());
        if (!q)
            RaiseHResult(VX_E_VCLOBJECT_DESTROYED);
        return *q;
    }

    // Runs the body of a member: on the wrong thread RPC_E_WRONG_THREAD,
    // exceptions become the member's result.
    template <class Body>
    HRESULT Member(Body&& body) noexcept
    {
        if (!OnOwnThread())
            return RPC_E_WRONG_THREAD;
        return SafeCall(std::forward<Body>(body));
    }

    // Connects a signal of a Qt object to this wrapper; undone when the
    // wrapper goes (only this wrapper's own connections).
    template <class Sender, class Signal, class Slot>
    void Listen(Sender* sender, Signal signal, Slot&& slot)
    {
        FConnections.push_back(QObject::connect(sender, signal, std::forward<Slot>(slot)));
    }

    // Receives AfterEvent for the wrapped object from now on.
    void WatchEvents();
    // ... and for a part of it that receives its input (a scroll area's
    // viewport, an editable combo box's line edit). A new part replaces the
    // one watched before; none stops watching a part. A part that goes is no
    // longer watched; the control still is.
    void WatchPart(QObject* part);
    QObject* WatchedPart() const { return FWatchedPart; }

private:
    bool OnOwnThread() const;
    bool Hooked(IDispatch* sink) const;
    void ReportSinkFailure(HRESULT hr);
    void StopWatching();

    WideString FDescription;
    WideString FID;
    QPointer<QObject> FControl;
    QObject* FWatched = nullptr;
    QObject* FWatchedPart = nullptr;
    bool FOrphan = false;
    QThread* FThread;
    std::vector<ComPtr<IDispatch>> FSinks;
    std::vector<QMetaObject::Connection> FConnections;
};

// Where a sink's failure goes: the skin module's ShowOleError by default
// (a debug line without it, or for a code that has no text). Tests put their own in.
using TVxSinkErrorHandler = std::function<void(std::exception_ptr)>;
void SetSinkErrorHandler(TVxSinkErrorHandler handler);

// The native window id of a widget, made native on this request (only this
// widget, not its siblings); an id wider than 32 bits fails with DISP_E_OVERFLOW.
std::int32_t NativeWindowId(QWidget& widget);

} // namespace vx::host
