// The xmpp: scheme handler, its per-request object and the base loader.
#include "Components/VxComponent/VxNSHandler.h"

#include "Components/VxComponent/VxPictureName.h"
#include "Components/VxComponent/VxUri.h"
#include "VxCommon/VxDebug.h"

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <algorithm>
#include <cstring>

namespace vx {

// Answers the web engine's xmpp: picture requests with bytes streamed from a pluggable loader. The
// scheme handler makes one request object per job; that object checks the URL, makes a loader
// through NamespaceLoaderClass (while it is null, requests fail) and hands it a sink. The loader
// fills its buffer and reports to the sink, which passes the report to the request on the main
// thread. The request then pulls the bytes with Read and serves them to the job as a QIODevice.
// FLock guards the loader's buffer, counters and sink.
TVxNamespaceLoaderClass NamespaceLoaderClass = nullptr;

// ---- base loader ----------------------------------------------------------

HRESULT TVxBaseNamespaceLoader::GetTypeInfoCount(std::uint32_t*) { return E_NOTIMPL; }
HRESULT TVxBaseNamespaceLoader::GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT TVxBaseNamespaceLoader::GetIDsOfNames(const IID&, const WideString*, std::uint32_t, LCID, DISPID*)
{
    return E_NOTIMPL;
}
HRESULT TVxBaseNamespaceLoader::Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, Variant*, EXCEPINFO*,
                                       std::uint32_t*)
{
    return E_NOTIMPL;
}

HRESULT TVxBaseNamespaceLoader::IsComplete(WordBool* result)
{
    // An empty buffer does not count as complete by itself: before SetSize both counts are 0 and
    // would match.
    const std::lock_guard lock(FLock);
    *result = ToWordBool(FDone || (!FData.empty() && FBytesRead == FData.size()));
    return S_OK;
}

// Only stores the URL and the sink and answers false, which the request takes as a failure; a
// loader that will deliver data must answer true.
HRESULT TVxBaseNamespaceLoader::Start(const WideString& url, IVxProtocolSink* sink, WordBool* result)
{
    FUrl = url;
    {
        const std::lock_guard lock(FLock);
        FSink = sink;
    }
    *result = ToWordBool(false);
    return S_OK;
}

HRESULT TVxBaseNamespaceLoader::Terminate()
{
    // Declared before the lock, so it is destroyed after the unlock: the sink's last release never
    // runs under FLock.
    ComPtr<IVxProtocolSink> released;
    const std::lock_guard lock(FLock);
    released = std::move(FSink);
    return S_OK;
}

HRESULT TVxBaseNamespaceLoader::GetSink(IVxProtocolSink** result)
{
    const std::lock_guard lock(FLock);
    *result = ComPtr<IVxProtocolSink>(FSink).Detach();
    return S_OK;
}

// Hands out only bytes already written, those below FPosition; a count of 0 means nothing new yet,
// and IsComplete tells whether more is to come.
HRESULT TVxBaseNamespaceLoader::Read(void* buffer, std::uint32_t count, std::uint32_t* read)
{
    return SafeCallGuard([&] {
        *read = 0;
        const std::lock_guard lock(FLock);
        if (FBytesRead >= FPosition)
            return;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, FPosition - FBytesRead));
        std::memcpy(buffer, FData.data() + FBytesRead, n);
        FBytesRead += n;
        *read = n;
    });
}

// Must come before WriteData, which drops whatever does not fit. Shrinking pulls both counters
// back, keeping FBytesRead <= FPosition <= the buffer's size.
void TVxBaseNamespaceLoader::SetSize(std::uint64_t size)
{
    const std::lock_guard lock(FLock);
    FData.resize(size);
    FPosition = std::min(FPosition, size);
    FBytesRead = std::min(FBytesRead, FPosition);
}

void TVxBaseNamespaceLoader::WriteData(const void* buffer, std::uint64_t count)
{
    std::uint64_t position = 0, size = 0;
    ComPtr<IVxProtocolSink> sink; // held for the call: Terminate may release ours meanwhile
    {
        const std::lock_guard lock(FLock);
        if (FPosition >= FData.size())
            return;
        sink = FSink;
        // With a size of 10 and 8 bytes written, a block of 5 gives n = 2; the report then says 10
        // of 10 and carries the last-data flag.
        const std::uint64_t n = std::min<std::uint64_t>(count, FData.size() - FPosition);
        std::memcpy(FData.data() + FPosition, buffer, n);
        FPosition += n;
        position = FPosition;
        size = FData.size();
    }
    // Reported after the unlock, because the sink may call back into Read, which takes the same
    // lock.
    if (sink)
        sink->ReportData(position == size ? BSCF_LASTDATANOTIFICATION : BSCF_INTERMEDIATEDATANOTIFICATION,
                          position, size);
}

void TVxBaseNamespaceLoader::FinishRequest(HRESULT result)
{
    ComPtr<IVxProtocolSink> sink;
    {
        const std::lock_guard lock(FLock);
        // Set before the report, so that IsComplete already answers true when the sink asks during
        // it.
        FDone = true;
        sink = FSink;
    }
    if (sink)
        sink->ReportResult(result, 0, {});
}

// ---- one request ------------------------------------------------------------

namespace {

// The loader's sink; forwards to the request while it lives. A loader may
// write from a worker thread: its reports then reach the request through the
// main thread's loop.
class TVxRequestSink : public VxImplementsUnknown<TVxInterfacedObject, IVxProtocolSink> {
public:
    explicit TVxRequestSink(TVxNewNSHandler* request) : FRequest(request) {}
    HRESULT ReportData(std::uint32_t flags, std::uint64_t, std::uint64_t) override
    {
        Deliver([flags](TVxNewNSHandler* r) { r->DataReported(flags); });
        return S_OK;
    }
    HRESULT ReportResult(HRESULT result, std::uint32_t, const WideString&) override
    {
        Deliver([result](TVxNewNSHandler* r) { r->ResultReported(result); });
        return S_OK;
    }

private:
    template <class F> void Deliver(F f)
    {
        if (QThread::currentThread() == qApp->thread()) {
            if (FRequest)
                f(FRequest.data());
            return;
        }
        // The QPointer is tested again when the call runs, as the request may be deleted while the
        // report waits in the queue.
        QMetaObject::invokeMethod(qApp, [request = FRequest, f] {
            if (request)
                f(request.data());
        }, Qt::QueuedConnection);
    }

    QPointer<TVxNewNSHandler> FRequest;
};

bool Registered = false;

class TVxXmppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    // Not leaked: the request is a child of the job and is deleted with it.
    void requestStarted(QWebEngineUrlRequestJob* job) override { (new TVxNewNSHandler(job))->Start(); }
};

TVxXmppSchemeHandler* SchemeHandler(QWebEngineProfile* profile)
{
    // Becomes null when the profile that owns the handler is destroyed; the next call then makes a
    // new one.
    static QPointer<TVxXmppSchemeHandler> handler;
    if (!handler)
        handler = new TVxXmppSchemeHandler(profile);
    return handler;
}

} // namespace

TVxNewNSHandler::TVxNewNSHandler(QWebEngineUrlRequestJob* job) : QIODevice(job), FJob(job)
{
    open(QIODevice::ReadOnly);
}

TVxNewNSHandler::~TVxNewNSHandler()
{
    // Makes the base loader drop its sink, so it reports nothing more to a request that is gone.
    if (FLoader)
        FLoader->Terminate();
}

void TVxNewNSHandler::Start()
{
    const WideString url = PictureUrlText(FJob->requestUrl());
    WideString protocol, from, params, command, to;
    if (!Registered || !NamespaceLoaderClass || !ParseVxUri(url, protocol, from, params, command, to) || command != u"recvfile" ||
        PictureSid(params).empty()) {
        // Command URLs never run from a picture; they run on a click only.
        Fail();
        return;
    }
    FLoader = NamespaceLoaderClass();
    if (!FLoader) {
        Fail();
        return;
    }
    FSink = MakeCom<TVxRequestSink>(this);
    WordBool coming = ToWordBool(false);
    // The loader may report from inside this call, and on the main thread such reports arrive at
    // once; hence the look at the flags before the answer is judged.
    const HRESULT hr = FLoader->Start(url, FSink.Get(), &coming);
    if (FFinished || FReplied)
        return; // answered while starting
    if (Failed(hr) || !coming)
        Fail();
}

// Empties the loader into FBuffer: 40000 waiting bytes come as 16384, 16384 and 7232, then a read
// of 0 ends the loop. Completion is asked only afterwards, since the base loader may count as
// complete only once its bytes are read.
void TVxNewNSHandler::Pull()
{
    char chunk[16384];
    std::uint32_t n = 0;
    while (Succeeded(FLoader->Read(chunk, sizeof chunk, &n)) && n > 0)
        FBuffer.append(chunk, static_cast<qsizetype>(n));
    WordBool complete = ToWordBool(false);
    FLoader->IsComplete(&complete);
    if (complete)
        FFinished = true;
}

void TVxNewNSHandler::DataReported(std::uint32_t)
{
    if (!FLoader || !FJob)
        return;
    // Reports may still arrive after the last byte was pulled; the earlier state keeps
    // readChannelFinished from being sent twice.
    const bool wasFinished = FFinished;
    Pull();
    // The reply needs a content type up front, so it waits for the first bytes and takes the type
    // from them, not from the URL.
    if (!FReplied && !FBuffer.isEmpty()) {
        FReplied = true;
        const QString type = QMimeDatabase().mimeTypeForData(FBuffer).name();
        FJob->reply(type.toUtf8(), this);
    }
    if (FReplied) {
        Q_EMIT readyRead();
        if (FFinished && !wasFinished)
            Q_EMIT readChannelFinished();
    }
}

void TVxNewNSHandler::ResultReported(HRESULT result)
{
    if (!FLoader || FFinished)
        return;
    if (FReplied) {
        // What came is what the picture has; the reply ends here.
        FFinished = true;
        Q_EMIT readChannelFinished();
        return;
    }
    // Success without an earlier reply: whatever the loader holds is served now, and a success
    // without a single byte fails like an error.
    if (result == S_OK) {
        Pull();
        if (!FBuffer.isEmpty()) {
            DataReported(BSCF_LASTDATANOTIFICATION);
            return;
        }
    }
    Fail();
}

void TVxNewNSHandler::Fail()
{
    // Also makes ResultReported ignore a result that comes later.
    FFinished = true;
    if (FJob)
        FJob->fail(QWebEngineUrlRequestJob::RequestFailed);
}

qint64 TVxNewNSHandler::bytesAvailable() const { return FBuffer.size() + QIODevice::bytesAvailable(); }

// An empty buffer alone is not the end, as more bytes may still come from the loader.
bool TVxNewNSHandler::atEnd() const { return FFinished && FBuffer.isEmpty() && QIODevice::atEnd(); }

qint64 TVxNewNSHandler::readData(char* data, qint64 maxSize)
{
    // For a QIODevice 0 means nothing at the moment and -1 the end of the data.
    if (FBuffer.isEmpty())
        return FFinished ? -1 : 0;
    const qint64 n = std::min<qint64>(maxSize, FBuffer.size());
    std::memcpy(data, FBuffer.constData(), static_cast<std::size_t>(n));
    FBuffer.remove(0, n);
    return n;
}

// ---- registration -------------------------------------------------------------

// The handler stays on the profile for good, so the engine never takes the
// scheme for an outside program's; while unregistered it fails every request.
void InstallXmppSchemeHandler(QWebEngineProfile* profile)
{
    profile->installUrlSchemeHandler("xmpp", SchemeHandler(profile));
}

// Only the flag changes; Start reads it once per request, so requests already running are not
// touched.
void RegisterXmppNamespaceHandler() { Registered = true; }

void UnregisterXmppNamespaceHandler() { Registered = false; }

} // namespace vx
