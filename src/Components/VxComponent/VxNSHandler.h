// The xmpp: URL handler of the chat views: picture requests of the form
// "xmpp:<jid>?recvfile;sid=<id>|protocol=<kind>" are served by one namespace
// loader per request, of the class the program installs (NamespaceLoaderClass);
// every other xmpp: request fails without running anything. Main thread only,
// except the base loader's Read and WriteData, which lock.
#pragma once

#include "VxCommon/VxComObj.h"

#include <QIODevice>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <mutex>
#include <vector>

class QWebEngineProfile;
class QWebEngineUrlRequestJob;

namespace vx {

inline constexpr std::uint32_t BSCF_INTERMEDIATEDATANOTIFICATION = 2;
inline constexpr std::uint32_t BSCF_LASTDATANOTIFICATION = 8;
inline constexpr HRESULT INET_E_USE_DEFAULT_PROTOCOLHANDLER = MakeHResult(0x800C0011);
inline constexpr HRESULT E_PENDING = MakeHResult(0x8000000A);

// What a request hears from its loader: bytes have come (flags 2, or 8 for the
// last), or the request ended (S_OK, or a failure / S_FALSE).
struct IVxProtocolSink : IUnknown {
    static constexpr GUID iid = "{6B0E3F52-95D1-4C1B-9C2F-3E8A7D5A1C40}"_guid;
    virtual HRESULT ReportData(std::uint32_t flags, std::uint64_t progress, std::uint64_t maximum) = 0;
    virtual HRESULT ReportResult(HRESULT result, std::uint32_t error, const WideString& text) = 0;
};

struct IVxNamespaceLoader : IDispatch {
    static constexpr GUID iid = "{E3867746-872C-4F55-9849-219939493ED9}"_guid;
    virtual HRESULT IsComplete(WordBool* result) = 0;
    // Takes the request (its URL, "|" decoded) and the sink; answers whether
    // data is coming. False (and no data reported) fails the request.
    virtual HRESULT Start(const WideString& url, IVxProtocolSink* sink, WordBool* result) = 0;
    virtual HRESULT Terminate() = 0;
    virtual HRESULT GetSink(IVxProtocolSink** result) = 0;
    virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
};

// Base of the program's namespace loader: a data stream sized to the file by
// the descendant (SetSize) and filled by WriteData, read by the request in the
// order written. Its IDispatch members answer E_NOTIMPL.
class TVxBaseNamespaceLoader : public VxImplementsUnknown<TVxInterfacedObject, IVxNamespaceLoader> {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                          DISPID* dispids) override;
    HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                   Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) override;

    // True when every byte of a non-empty stream was read, or the loader finished.
    HRESULT IsComplete(WordBool* result) override;
    // Base: keeps the URL and the sink, answers false.
    HRESULT Start(const WideString& url, IVxProtocolSink* sink, WordBool* result) override;
    // Base: releases the sink.
    HRESULT Terminate() override;
    HRESULT GetSink(IVxProtocolSink** result) override;
    // Hands over up to count bytes written since the last read.
    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override;

    const WideString& Url() const noexcept { return FUrl; }

protected:
    // Sizes the stream to the announced file size (before any WriteData).
    void SetSize(std::uint64_t size);
    // Writes at the position while it is below the size and tells the sink
    // (flags 2, the new position as progress, the size as maximum).
    void WriteData(const void* buffer, std::uint64_t count);
    // Ends the request: the done flag, and the result to the sink (S_OK when
    // all data came, S_FALSE or a failure otherwise).
    void FinishRequest(HRESULT result);

private:
    WideString FUrl;
    ComPtr<IVxProtocolSink> FSink;
    std::mutex FLock;
    std::vector<std::uint8_t> FData;
    std::uint64_t FPosition = 0;
    std::uint64_t FBytesRead = 0;
    bool FDone = false;
};

// The class of the loader each picture request gets; the loader's unit sets
// it at start. Null: every picture request fails.
using TVxNamespaceLoaderClass = ComPtr<IVxNamespaceLoader> (*)();
extern TVxNamespaceLoaderClass NamespaceLoaderClass;

// One xmpp: request: starts its loader and streams the loader's bytes into
// the engine's reply (it is the reply's device). Lives as long as the job.
class TVxNewNSHandler : public QIODevice {
public:
    explicit TVxNewNSHandler(QWebEngineUrlRequestJob* job);
    ~TVxNewNSHandler() override;

    // Answers the job: a picture request starts its loader, anything else fails.
    void Start();

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

    // From the sink.
    void DataReported(std::uint32_t flags);
    void ResultReported(HRESULT result);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void Pull();
    void Fail();

    QPointer<QWebEngineUrlRequestJob> FJob;
    ComPtr<IVxNamespaceLoader> FLoader;
    ComPtr<IVxProtocolSink> FSink;
    QByteArray FBuffer;
    bool FReplied = false;
    bool FFinished = false;
};

// The xmpp: scheme on the chat views' profile, from the main window's
// construction to its destruction.
void RegisterXmppNamespaceHandler();
void UnregisterXmppNamespaceHandler();
// Used by the profile when it is made.
void InstallXmppSchemeHandler(QWebEngineProfile* profile);

} // namespace vx
