// The loader of one picture request of a chat view ("xmpp:<sender>?recvfile;
// sid=<id>|protocol=<kind>"): served from the custom-face store or the
// smiley packs when the picture is there, else asked of its sender and
// streamed in as a Jingle file session delivers it. A fetched picture is
// written to a partial file and stored under its ID only when complete (and,
// for an ID that names its content, only when the bytes match it).
// Main thread, except the IVxStream members a session's worker thread calls.
#pragma once

#include "Components/VxComponent/VxNSHandler.h"
#include "kelvo/faces/PublishFileCenter.h"
#include "kelvo/faces/SmileyLookup.h"
#include "platform/loop/Timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vx::host {

// The largest picture a peer may send; a larger offer ends its session.
inline constexpr std::int64_t kMaxFetchedFaceSize = 16 * 1024 * 1024;
// How long a request waits for its sender's session.
inline constexpr std::uint32_t kFaceRequestTimeout = 5000;

class TVxNamespaceLoader : public VxImplements<TVxBaseNamespaceLoader, IVxStream, IVxEventCallBack, IVxFaceRequest> {
public:
    // Registers with the publishing centre, when there is one.
    TVxNamespaceLoader();
    ~TVxNamespaceLoader() override;

    // The view's request: answers whether data will come.
    HRESULT StartRequest(WordBool* dataComing);
    // The view gave the request up.
    HRESULT AbortRequest();

    // IVxNamespaceLoader, as the view's handler calls them.
    HRESULT Start(const WideString& url, IVxProtocolSink* sink, WordBool* result) override;
    HRESULT Terminate() override;
    using TVxBaseNamespaceLoader::Read;

    // IVxEventCallBack: the end of the attached session.
    HRESULT OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result,
                    WordBool* handled) override;

    // IVxStream: what the attached session writes. Any thread.
    HRESULT Clear() override;
    HRESULT Seek(std::int64_t valOffset, TVxSeekOrigin valOrigin) override;
    HRESULT Read(void* valAddr, std::int64_t valCount, std::int64_t* result) override;
    HRESULT Write(void* valAddr, std::int64_t valCount, std::int64_t* result) override;
    HRESULT Clone(IVxStream** result) override;
    HRESULT Copy(IVxStream* pValStream, std::int64_t valSize) override;
    HRESULT SaveToFile(const WideString& valFilePath) override;
    HRESULT LoadFromFile(const WideString& valFilePath) override;
    HRESULT Get_Size(std::int64_t* result) override;
    HRESULT Set_Size(std::int64_t value) override;
    HRESULT Get_Position(std::int64_t* result) override;
    HRESULT Set_Position(std::int64_t value) override;

    // IVxFaceRequest. A session offering more than kMaxFetchedFaceSize
    // bytes is terminated and the request ends.
    const WideString& Sid() const override { return FSid; }
    const WideString& Sender() const override { return FSender; }
    bool IsWaiting() const override;
    bool IsFetching() const override;
    void AttachFileSession(IVxJingleFileSession* session) override;
    void FetchEnded(bool stored) override;
    void TakeOver() override;
    void CenterGone() override;
    bool TryAddRef() noexcept override { return TVxBaseNamespaceLoader::TryAddRef(); }

private:
    enum class TState { Idle, Waiting, Following, Attached, Finished };

    // Local file: the whole picture at once; false when nothing came.
    bool ServeFile(const std::string& path);
    void AskSender(const WideString& protocol, WordBool* dataComing);
    void TimedOut();
    // Ends a fetch: stores a complete, matching picture, drops anything else,
    // tells the view and the followers.
    // `abandoned`: the view gave the request up.
    void EndFetch(bool sessionEnded, bool abandoned = false);
    void DropPartial();
    void Unhook();

    WideString FSid;
    WideString FSender;
    ComPtr<IVxAsynchronous> FAsync; // never set here: cancelled on abort when set
    std::int32_t FTerminateHook = 0;
    ComPtr<IVxJingleFileSession> FFileSession;
    std::unique_ptr<Timer> FTimeout;
    TVxPublishFileCenter* FCenter = nullptr;

    // Shared with the session's worker thread.
    mutable std::mutex FStreamLock;
    TState FState = TState::Idle;
    int FPartial = -1; // the partial file while attached
    std::string FPartialPath;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
    std::int64_t FWritten = 0; // the end of what was written
};

// The class the chat views' handler makes per picture request.
ComPtr<IVxNamespaceLoader> NewNamespaceLoader();
// Makes it the class of the chat views' picture requests (NamespaceLoaderClass).
void InstallNamespaceLoader();

} // namespace vx::host
