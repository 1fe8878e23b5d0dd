/*
 * Receives one offered file on its own thread. Accept sets up the bytestream, sends the acceptance
 * and starts the thread, whose Execute calls Run to wait for the connection and copy blocks into
 * the target stream. Failures leave Run as exceptions, and Execute turns them into the final
 * state. A cancel sets the stop flag first and then calls Interrupt, so a woken worker finds
 * Stopping true.
 */
#include "REZAVoz/transfer/VxFTRecvAsync2.h"

#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "REZAVoz/transfer/VxXMPPFileTransferRecv.h"
#include "platform/net/NetError.h"

#include <chrono>
#include <string>
#include <vector>

namespace vx {

TVxFTRecvAsync2::TVxFTRecvAsync2(TVxXMPPFileTransferRecv& offer) : FFileTransfer(&offer) {}

// Called here and not left to the base, because the cancel reaches this class's Interrupt only
// while this part of the object still exists.
TVxFTRecvAsync2::~TVxFTRecvAsync2() { CancelRunning(); }

void TVxFTRecvAsync2::Accept()
{
    SetState(VxasStarting);
    // Listening starts before the acceptance goes out, so the sender's
    // stream-host list cannot arrive unheard.
    auto stream = std::make_unique<TVxXMPPByteStreamRecv>(FFileTransfer->Session(), FFileTransfer->FFromJID,
                                                          FFileTransfer->FSessionID);
    FFileTransfer->SendAcceptance();
    FThread = Thread::Create<TVxFTRecvAsyncThread2>(*this, std::move(stream));
    // Set before Start, since the thread may already have finished by the time Start returns.
    FThread->SetFreeOnTerminate(true);
    FThread->Start();
}

void TVxFTRecvAsync2::Run(TVxFTRecvAsyncThread2& thread)
{
    TVxXMPPByteStreamRecv& stream = *thread.FByteStream;
    TVxXMPPFileTransferRecv& offer = *FFileTransfer;
    const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
    // A cancel leaves this loop without a state change. The copy loop below then ends at once, as
    // WaitWhilePaused returns false, and the check after it sets VxasCanced.
    while (!Stopping()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || stream.State() == XMPPbssDisconnected) {
            SetState(VxasFaild);
            return;
        }
        if (stream.State() == XMPPbssConnected) {
            SetState(VxasProcessing);
            break;
        }
        // Waits in short slices so that the deadline and the stop flag are looked at again about
        // ten times a second.
        stream.WaitWhileConnecting(std::chrono::milliseconds(100));
    }

    IVxStream* target = offer.FStream.Get();
    OleCheck(target->Set_Position(offer.FOffset));
    const std::int64_t size = offer.FFileSize;
    // A length of 0 means the rest of the file: size 1000 and offset 400 give 600 bytes.
    const std::int64_t max = offer.FLength != 0 ? offer.FLength : size - offer.FOffset;
    SetMax(max);
    // ProgressOf divides by the size, so an empty file must skip it.
    if (size != 0)
        SetProgress(ProgressOf(offer.FOffset, size));
    std::vector<char> buffer(kBlockSize);
    std::int64_t total = 0;
    while (total < max && WaitWhilePaused()) {
        // Recv fills the whole request, so it must not ask for more than is left. For 50000 bytes
        // the blocks are 20480, 20480 and 9040.
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, max - total));
        try {
            stream.Recv(buffer.data(), want);
        } catch (const ENetError& e) {
            // A sender that pauses past the read time-out, or stops answering,
            // is reported as such, not as a failing socket call.
            if (!e.TimedOut())
                throw;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TVxXMPPByteStreamRecv::kReadTimeout);
            throw Exception("the peer stalled: nothing arrived for " + std::to_string(seconds.count()) + " seconds");
        }
        std::int64_t written = 0;
        OleCheck(target->Write(buffer.data(), static_cast<std::int64_t>(want), &written));
        if (written != static_cast<std::int64_t>(want))
            throw Exception("Stream write error");
        total += static_cast<std::int64_t>(want);
        if (size != 0)
            SetProgress(ProgressOf(offer.FOffset + total, size));
    }
    if (Stopping()) {
        SetState(VxasCanced);
        return;
    }
    // A file of our own written to the offered end loses any older, longer tail.
    if (offer.FCutAtEnd && offer.FOffset + total == size)
        OleCheck(target->Set_Size(size));
    SetState(VxasCompleted);
    SetLastStatus(u"verify file");
    stream.Disconnect();
    offer.FStream = nullptr; // closes the file
}

TVxFTRecvAsyncThread2::TVxFTRecvAsyncThread2(TVxFTRecvAsync2& operation, std::unique_ptr<TVxXMPPByteStreamRecv> stream)
    : FRecvAsync(&operation), FByteStream(std::move(stream))
{
}

TVxFTRecvAsyncThread2::~TVxFTRecvAsyncThread2() = default;

void TVxFTRecvAsyncThread2::Execute()
{
    try {
        FRecvAsync->Run(*this);
    } catch (const std::exception& e) {
        FRecvAsync->SetLastError(Utf8ToWide(e.what()));
        // A cancel closes the connection under a waiting read.
        FRecvAsync->SetState(FRecvAsync->Stopping() ? VxasCanced : VxasFaild);
    }
    FRecvAsync->EndHandMark();
    // The bytestream goes before the operation, as the offer's stream did.
    std::unique_ptr<TVxXMPPByteStreamRecv> stream;
    {
        // Moved out under the lock but destroyed after it is released: Interrupt finds either a
        // live stream or none, and never waits for the destruction.
        std::lock_guard lock(FStreamLock);
        stream = std::move(FByteStream);
    }
    stream.reset();
    // This may release the last reference and destroy the operation, so nothing of it may be used
    // afterwards.
    FRecvAsync = nullptr;
}

void TVxFTRecvAsync2::Interrupt()
{
    // There is no thread before Accept, and a cancel then has nothing to wake.
    if (FThread)
        FThread->Interrupt();
}

void TVxFTRecvAsyncThread2::Interrupt()
{
    // Held through both calls so that the ending thread can't destroy the stream between them.
    std::lock_guard lock(FStreamLock);
    if (FByteStream) {
        FByteStream->Wake();
        FByteStream->Disconnect();
    }
}

} // namespace vx
