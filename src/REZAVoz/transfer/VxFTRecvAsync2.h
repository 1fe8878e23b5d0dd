// One file being received, as an IVxAsynchronous the program polls: the
// acceptance goes out on the main thread, then the receiving thread waits for
// the bytestream and writes the offered bytes into the target stream. State,
// progress and texts are locked in the base; pause is a flag the thread
// checks between blocks.
#pragma once

#include "REZAVoz/transfer/VxFTAsync.h"
#include "VxCommon/VxThread.h"

#include <memory>
#include <mutex>

namespace vx {

class TVxXMPPFileTransferRecv;
class TVxXMPPByteStreamRecv;
class TVxFTRecvAsyncThread2;

class TVxFTRecvAsync2 : public TVxFTAsync {
public:
    static constexpr std::chrono::milliseconds kConnectWait{20000};

    explicit TVxFTRecvAsync2(TVxXMPPFileTransferRecv& offer);
    ~TVxFTRecvAsync2() override;

    // Main thread: starts listening for the stream hosts, accepts the offer
    // and starts the receiving thread.
    void Accept();

protected:
    void Interrupt() override;

private:
    friend class TVxFTRecvAsyncThread2;
    void Run(TVxFTRecvAsyncThread2& thread);

    ComPtr<TVxXMPPFileTransferRecv> FFileTransfer;
    std::shared_ptr<TVxFTRecvAsyncThread2> FThread; // main thread
};

// The receiving thread; frees itself at its end and holds the operation until then.
class TVxFTRecvAsyncThread2 : public TVxThread {
public:
    TVxFTRecvAsyncThread2(TVxFTRecvAsync2& operation, std::unique_ptr<TVxXMPPByteStreamRecv> stream);
    ~TVxFTRecvAsyncThread2() override;

    // Wakes the wait for the bytestream and ends a blocked read. Any thread.
    void Interrupt();

protected:
    void Execute() override;

private:
    friend class TVxFTRecvAsync2;
    ComPtr<TVxFTRecvAsync2> FRecvAsync;
    std::mutex FStreamLock; // FByteStream goes at the thread's end
    std::unique_ptr<TVxXMPPByteStreamRecv> FByteStream;
};

} // namespace vx
