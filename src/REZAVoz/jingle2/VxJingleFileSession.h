// Jingle file sessions: the holder (initiator) sends a file, or a range of it,
// to the peer over the UDT stream of the session's worker thread. The session
// lives on the main thread; its thread moves the bytes and reports progress.
#pragma once

#include "REZAVoz/jingle2/VxJingleSession.h"
#include "REZAVoz/jingle2/VxJingleThread.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vx {

class TVxJingleFileSession : public VxImplements<TVxJingleSession, IVxJingleFileSession> {
public:
    explicit TVxJingleFileSession(TVxJingleManager& manager);
    ~TVxJingleFileSession() override;

    HRESULT Get_FileName(WideString* pVal) override;
    HRESULT Set_FileName(const WideString& pVal) override;
    HRESULT Get_FileSize(std::int64_t* pVal) override;
    HRESULT Get_FileSize32(std::int32_t* pVal) override;
    HRESULT Get_Description(WideString* pVal) override;
    HRESULT Set_Description(const WideString& pVal) override;
    HRESULT Get_Progress(std::int32_t* pVal) override;
    HRESULT Get_FileStream(IVxStream** pVal) override;
    HRESULT Set_FileStream(IVxStream* pVal) override;
    HRESULT Get_IsComplete(WordBool* pVal) override;
    HRESULT Get_RangeOffset(std::int64_t* pVal) override;
    HRESULT Set_RangeOffset(std::int64_t pVal) override;
    HRESULT Get_RangeLength(std::int64_t* pVal) override;
    HRESULT Set_RangeLength(std::int64_t pVal) override;
    HRESULT Get_TransferSize(std::int64_t* pVal) override;
    HRESULT Init(const WideString& valLocalFile) override;

    void FillLocalDescInfo() override;
    void StartTransfer() override;
    void AcceptRemoteSession(TVxJingleXMLSession& stanza) override;
    void ProcessXML(TVxJingleXMLSession& stanza) override;
    // Once it returns, no received byte reaches the file any more: the end is
    // announced with the file as it stays.
    void DoTerminate() override;

    // An incoming offer's name (reduced to a plain base name), size and text.
    void TakeOffer(TVxJingleXMLDescInfo& desc);

    // For the file thread.
    IVxStream* Stream() const { return FStream.Get(); }
    std::int64_t FileSize() const { return FFileSize; }
    std::int64_t RangeOffset() const { return FRangeOffset; }
    std::int64_t RangeLength() const { return FRangeLength; }
    void AddTransferred(std::int64_t bytes) { FTransferSize += bytes; }
    // Writes received bytes to the file; false, writing nothing, once the
    // session has ended.
    bool WriteReceived(char* data, std::int64_t count);
    // Progress from the stream's position; fires the change event.
    void RefreshProgress();
    // The first time only: complete, and the event fires.
    void SetIsComplete();

private:
    WideString FFileName;
    std::atomic<std::int64_t> FFileSize{0};
    WideString FDescription;
    ComPtr<IVxStream> FStream;
    // FStream is the session's own memory stream (no file bound, no stream
    // given by the host): what it may hold is bounded.
    bool FMemoryStream = true;
    std::atomic<std::int64_t> FRangeOffset{0};
    std::atomic<std::int64_t> FRangeLength{0};
    std::atomic<std::int64_t> FTransferSize{0};
    std::atomic<std::int32_t> FProgress{0};
    std::atomic<bool> FIsComplete{false};
    std::int32_t FEHChange = 0;
    std::int32_t FEHFileComplete = 0;
    std::mutex FWriteLock;     // a write of the thread against the session's end
    bool FWritesEnded = false; // under FWriteLock
};

class TVxJingleFileThread : public TVxJingleThread {
public:
    explicit TVxJingleFileThread(TVxJingleFileSession& session);

protected:
    void BeforeExectue() override;
    void AfterExectue() override;
    void Connected() override;
    void Run() override;

private:
    TVxJingleFileSession& File() const { return static_cast<TVxJingleFileSession&>(Session()); }
    void RunSender();
    void RunReceiver();

    std::vector<char> FFileBuffer;
    std::int32_t FFileBufferPosition = 0;
    std::int64_t FTransferSize = 0; // still to move
    std::int64_t FStartTime = 0;
    bool FSender = false;
};

} // namespace vx
