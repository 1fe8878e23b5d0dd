// One file being sent, as an IVxAsynchronous the program polls: the offer and
// its answer on the main thread, then the sending thread that negotiates the
// bytestream and writes the file. State, progress and texts are locked in the
// base; pause is a flag the thread checks between blocks.
#pragma once

#include "REZAVoz/transfer/TransferSession.h"
#include "REZAVoz/transfer/VxFTAsync.h"
#include "VxCommon/VxThread.h"
#include "VxCommon/VxThread.h"

#include <memory>
#include <mutex>

namespace vx {

class TVxFTSendAsyncThread;

class TVxFTSendAsync : public TVxFTAsync {
public:
    // Files below this size carry an MD5 hash in the offer.
    static constexpr std::int64_t kHashLimit = 10485760;

    TVxFTSendAsync();
    explicit TVxFTSendAsync(TTransferSession session);
    ~TVxFTSendAsync() override;

    // Also writes the debug line of a cancel.
    HRESULT Cancel() override;

    // Main thread: reads size and hash of the file and sends the offer; raises
    // when the file cannot be read.
    void SendOffer(const WideString& target, const WideString& path, const WideString& comment,
                   const WideString& sessionID);

    WideString FilePath() const { return FFilePath; }
    std::int64_t Length() const { return FLength; }
    std::int64_t Offset() const { return FOffset; }
    WideString SessionID() const { return FStreamID; }
    WideString TargetJID() const { return FTargetJID; }

protected:
    void Interrupt() override;

private:
    friend class TVxFTSendAsyncThread;
    void OfferAnswer(const std::string& event, TXMLTag* tag);
    // On the sending thread.
    void Run(TVxFTSendAsyncThread& thread);
    void SendFile(class TVxXMPPByteStreamSend& stream);
    void Fail(const WideString& text);

    TTransferSession FSession;
    WideString FFilePath;
    std::int64_t FLength = 0;
    std::int64_t FOffset = 0;
    WideString FStreamID;
    WideString FTargetJID;
    std::shared_ptr<TVxFTSendAsyncThread> FThread; // main thread
};

// The sending thread; frees itself at its end and holds the operation until then.
class TVxFTSendAsyncThread : public TVxThread {
public:
    explicit TVxFTSendAsyncThread(TVxFTSendAsync& operation);

    // Wakes the negotiation wait and ends a blocked write. Any thread.
    void Interrupt();

protected:
    void Execute() override;

private:
    friend class TVxFTSendAsync;
    ComPtr<TVxFTSendAsync> FSendAsync;
    std::mutex FStreamLock;
    ComPtr<class TVxXMPPByteStreamSend> FStream; // while negotiating and sending
};

} // namespace vx
