/*
 * Offers the clipboard's text as a service and tells the advised sinks when it changes. Qt's
 * change signal is the one trigger: it runs Changed, which reads the text and calls the sinks, so
 * Set_Text only writes and its text comes back by the same path. The registration object creates
 * the service, enters it in the service manager and takes it out again when destroyed. It needs a
 * running QGuiApplication, as the service connects to its clipboard at once.
 */
#include "kelvo/assistance/ClipboardService.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>

namespace vx::host {

TVxClipboardService::TVxClipboardService()
    : VxImplements(SERVICE_UI_CLIPBOARD.Type, SERVICE_UI_CLIPBOARD.Name, SERVICE_UI_CLIPBOARD.Description)
{
    // The connection has no receiver object to end it, so the destructor must cut it, or the
    // signal would reach a dead service.
    FConnection = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { Changed(); });
}

TVxClipboardService::~TVxClipboardService() { QObject::disconnect(FConnection); }

HRESULT TVxClipboardService::Get_Text(WideString* result)
{
    return SafeCall([&] { *result = QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdU16String(); });
}

HRESULT TVxClipboardService::Set_Text(const WideString& value)
{
    return SafeCall([&] {
        if (value.empty())
            return;
        const QString text = QString::fromStdU16String(value);
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The clipboard belongs to the main thread.
        if (QThread::currentThread() != clipboard->thread()) {
            // The queued call owns its copy of the text; the caller returns before the clipboard
            // has changed.
            QMetaObject::invokeMethod(clipboard, [clipboard, text] { clipboard->setText(text, QClipboard::Clipboard); },
                                      Qt::QueuedConnection);
            return;
        }
        clipboard->setText(text, QClipboard::Clipboard);
    });
}

HRESULT TVxClipboardService::Advise(IVxClipboardSink* sink, std::int32_t* result)
{
    return SafeCall([&] {
        if (!sink)
            RaiseHResult(E_POINTER);
        // Each call gets a new handle, so a sink advised twice is told twice and leaves one handle
        // at a time.
        FSinks.push_back({++FNextHandle, ComPtr<IVxClipboardSink>(sink)});
        *result = FNextHandle;
    });
}

HRESULT TVxClipboardService::Unadvise(std::int32_t handle)
{
    return SafeCall([&] {
        // An unknown handle removes nothing and is no error.
        std::erase_if(FSinks, [handle](const TAdvice& advice) { return advice.handle == handle; });
    });
}

void TVxClipboardService::Changed()
{
    const WideString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdU16String();
    if (text.empty())
        return; // cleared, or no text on it
    // A sink may leave (or another join) while the others hear of it.
    const std::vector<TAdvice> sinks = FSinks;
    for (const TAdvice& advice : sinks) {
        // A sink removed earlier in this round is skipped; one that joined hears of the next
        // change.
        if (std::none_of(FSinks.begin(), FSinks.end(), [&](const TAdvice& a) { return a.handle == advice.handle; }))
            continue;
        if (Failed(advice.sink->TextChanged(text)))
            DebugMsg("a clipboard listener failed", kDebugError);
    }
}

TVxClipboardRegistration::TVxClipboardRegistration() : FService(MakeCom<TVxClipboardService>())
{
    OleCheck(ServiceManagerObject()->RegisterService(SERVICE_UI_CLIPBOARD.Type,
                                                     static_cast<IVxService*>(FService.Get()), &FHandle));
}

TVxClipboardRegistration::~TVxClipboardRegistration()
{
    // A failure is only logged, as a destructor should not throw.
    if (FHandle && Failed(ServiceManagerObject()->RemoveService(FHandle)))
        DebugMsg("the clipboard service could not leave the registry", kDebugError);
}

} // namespace vx::host
