// One file being received, as an IVxAsynchronous the program polls: the
// acceptance goes out on the main thread, then the receiving thread waits for
// the bytestream and writes the offered bytes into the target stream. State,
// progress and texts are locked in the base; pause is a flag the thread
// checks between blocks.
#pragma once

#include "REZAVoz/transfer/VxFTAsync.h"

#include <memory>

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

private:
    friend class TVxFTRecvAsyncThread2;
    void Run(TVxFTRecvAsyncThread2& thread);

    ComPtr<TVxXMPPFileTransferRecv> FFileTransfer;
};

// The receiving thread; frees itself at its end and holds the operation until then.
class TVxFTRecvAsyncThread2 : public TVxThread {
public:
    TVxFTRecvAsyncThread2(TVxFTRecvAsync2& operation, std::unique_ptr<TVxXMPPByteStreamRecv> stream);
    ~TVxFTRecvAsyncThread2() override;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    friend class TVxFTRecvAsync2;
    ComPtr<TVxFTRecvAsync2> FRecvAsync;
    std::unique_ptr<TVxXMPPByteStreamRecv> FByteStream;
};

} // namespace vx
