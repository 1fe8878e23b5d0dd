/*
 * Sends or receives one file over a Jingle session; the initiator of the session is the sender.
 * The host binds a stream with Init or Set_FileStream, the two sides exchange name, size and
 * wanted range in their descriptions, and StartTransfer starts the worker thread. There Connected
 * works out how many bytes are owed, and each Run moves at most one chunk between stream and
 * network. The session and its thread share the stream, the range and the progress; FWriteLock and
 * FWritesEnded make sure that no received data is written once the session has ended. Events for
 * the host are posted to the main thread.
 */
#include "REZAVoz/jingle2/VxJingleFileSession.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxStream.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/com/Errors.h"
#include "platform/sys/WriteOpen.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <utility>

namespace vx {

namespace {

// The size in bytes of the thread's buffer, and so the most that one read or one write of the
// stream moves.
constexpr std::int32_t kChunk = 512000;
// What a receive into the session's own memory stream may hold (a picture);
// anything larger belongs in a file the host binds.
constexpr std::int64_t kMaxMemoryReceive = 16 * 1024 * 1024;

// For measuring intervals: the steady clock does not jump when the system time is changed.
std::int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The last path element of a peer's name: no folder, no "." or "..".
WideString PlainBaseName(const WideString& name)
{
    // Both separators count, whichever system the peer runs: "a\b/c.txt" gives "c.txt", and
    // "pics/" gives an empty name.
    const std::size_t cut = name.find_last_of(u"/\\");
    WideString base = cut == WideString::npos ? name : name.substr(cut + 1);
    if (base == u"." || base == u"..")
        base.clear();
    std::erase(base, u'\0');
    return base;
}

// Turns a failed stream call into an exception. Success codes other than S_OK are not negative and
// pass.
void Check(HRESULT hr)
{
    if (hr < 0)
        RaiseHResult(hr);
}

} // namespace

TVxJingleFileSession::TVxJingleFileSession(TVxJingleManager& manager) : VxImplements(manager)
{
    // Lets a session receive into memory when the host binds no stream of its own.
    FStream = MakeCom<TVxStream>().As<IVxStream>();
    RegisterEvent(EVENT_XMPP_JINGLE_FILE_PROGRESS_CHANGE, &FEHChange);
    RegisterEvent(EVENT_XMPP_JINGLE_FILE_COMPLETE, &FEHFileComplete);
}

TVxJingleFileSession::~TVxJingleFileSession()
{
    {
        // Waits for a write in progress; the inner block releases the lock before the events are
        // removed.
        const std::lock_guard lock(FWriteLock);
        FWritesEnded = true;
    }
    RemoveEvent(FEHChange);
    RemoveEvent(FEHFileComplete);
}

void TVxJingleFileSession::TakeOffer(TVxJingleXMLDescInfo& desc)
{
    TVxJingleXMLFileOffer* offer = desc.FileOfferIfAny();
    if (!offer)
        return;
    FFileName = PlainBaseName(offer->FileName());
    // A negative or unreadable size becomes 0, which the rest of the code treats as an empty file.
    FFileSize = std::max<std::int64_t>(0, offer->FileSize());
    FDescription = offer->Description();
}

void TVxJingleFileSession::FillLocalDescInfo()
{
    std::lock_guard lock(FLock);
    auto desc = std::make_unique<TVxJingleXMLDescInfo>();
    desc->SetNameSapce(kNsJingleFile);
    desc->SetMedia(u"file");
    TVxJingleXMLFileOffer* offer = desc->FileOffer();
    offer->SetFileName(FFileName);
    offer->SetFileSize(FFileSize);
    offer->SetDescription(FDescription);
    // The receiver alone names a range, as it knows what it already has. A length of 0 is left
    // out; the sender reads the missing attribute as 0 and sends up to the end of the file.
    if (!IsInitiator()) {
        offer->SetRangeOffset(FRangeOffset);
        if (FRangeLength > 0)
            offer->SetRangeLength(FRangeLength);
    }
    FLocalContent->SetDescInfo(std::move(desc));
}

void TVxJingleFileSession::AcceptRemoteSession(TVxJingleXMLSession& stanza)
{
    TVxJingleSession::AcceptRemoteSession(stanza);
    if (!IsInitiator())
        return;
    // The acceptance names the range wanted; it stays within the offered file.
    TVxJingleXMLDescInfo* desc = stanza.Content()->DescInfo();
    // A parsed content may lack a description, and a description may lack an offer. Both cases
    // mean offset 0 and length 0, the whole file.
    TVxJingleXMLFileOffer* offer = desc ? desc->FileOfferIfAny() : nullptr;
    const std::int64_t size = FFileSize;
    // With a file of 1000 bytes, a request for offset 300 and length 900 becomes 300 and 700;
    // offset 1200 becomes 1000 with length 0. Clamping the offset first keeps size - offset from
    // going negative, which the second clamp needs for its bounds.
    const std::int64_t offset = offer ? std::clamp<std::int64_t>(offer->RangeOffset(), 0, size) : 0;
    const std::int64_t length = offer ? std::clamp<std::int64_t>(offer->RangeLength(), 0, size - offset) : 0;
    FRangeOffset = offset;
    FRangeLength = length;
}

void TVxJingleFileSession::ProcessXML(TVxJingleXMLSession& stanza)
{
    // A session-info from the peer never starts the session: an offer is
    // taken only by the host's Start (the user's yes, or the program's own
    // picture fetch), never by the peer that made it.
    TVxJingleSession::ProcessXML(stanza);
}

void TVxJingleFileSession::DoTerminate()
{
    // The base class goes first because the state tested next is the one it leaves behind.
    TVxJingleSession::DoTerminate();
    if (State() != XMPPJssTerminate)
        return;
    // A chunk being written is finished first; none follows.
    const std::lock_guard lock(FWriteLock);
    FWritesEnded = true;
}

// Returns false when the data was not kept, which tells the receiving thread to stop. Stream
// failures are raised instead.
bool TVxJingleFileSession::WriteReceived(char* data, std::int64_t count)
{
    const std::lock_guard lock(FWriteLock);
    if (FWritesEnded)
        return false;
    if (FMemoryStream) {
        std::int64_t position = 0;
        Check(FStream->Get_Position(&position));
        // Subtracting from the limit avoids a sum that could overflow. From an empty stream, 32
        // full chunks (16384000 bytes) fit under 16777216; 393216 bytes are then left, so a 33rd
        // full chunk is refused, and FWritesEnded refuses whatever follows.
        if (count > kMaxMemoryReceive - position) {
            DebugMsg(kDebugError, "jingle file %s: more than a memory receive may hold, refused",
                     WideToUtf8(FFileName).c_str());
            FWritesEnded = true;
            return false;
        }
    }
    std::int64_t written = 0;
    Check(FStream->Write(data, count, &written));
    return true;
}

void TVxJingleFileSession::StartTransfer()
{
    RunThread(Thread::Create<TVxJingleFileThread>(*this));
}

// Progress runs from 0 to 10000 and comes from the stream position: 1000 of 3000 bytes gives 3333.
// A continued file therefore starts at the share it already has, not at 0.
void TVxJingleFileSession::RefreshProgress()
{
    std::int64_t position = 0;
    if (FStream)
        Check(FStream->Get_Position(&position));
    const std::int64_t size = FFileSize;
    // An empty file is all there.
    const std::int32_t progress =
        size <= 0 ? 10000
                  : static_cast<std::int32_t>(std::clamp<double>(
                        std::round(static_cast<double>(position) / static_cast<double>(size) * 10000.0), 0, 10000));
    // Run calls this after each step, often with nothing moved; the event is posted only when the
    // value differs from the last one.
    if (FProgress.exchange(progress) == progress)
        return;
    const std::int32_t handle = FEHChange;
    // The posted call holds a reference, so the session is still alive when the main thread gets
    // to it.
    ComPtr<TVxJingleFileSession> self(this);
    PostToMainThread([handle, self, progress] {
        FireAsyncNoResultEvent(handle, Variant(static_cast<IDispatch*>(self.As<IVxJingleFileSession>().Get())),
                               Variant(progress));
    });
}

void TVxJingleFileSession::SetIsComplete()
{
    // The exchange lets the first caller through, so the completion event is posted once at most.
    if (FIsComplete.exchange(true))
        return;
    const std::int32_t handle = FEHFileComplete;
    ComPtr<TVxJingleFileSession> self(this);
    PostToMainThread([handle, self] {
        FireAsyncNoResultEvent(handle, Variant(static_cast<IDispatch*>(self.As<IVxJingleFileSession>().Get())),
                               Variant());
    });
}

HRESULT TVxJingleFileSession::Get_FileName(WideString* pVal)
{
    return SafeCall([&] { *pVal = FFileName; });
}
HRESULT TVxJingleFileSession::Set_FileName(const WideString& pVal)
{
    return SafeCall([&] { FFileName = pVal; });
}
HRESULT TVxJingleFileSession::Get_FileSize(std::int64_t* pVal)
{
    return SafeCall([&] { *pVal = FFileSize; });
}
HRESULT TVxJingleFileSession::Get_FileSize32(std::int32_t* pVal)
{
    // The low 32 bits, for callers without 64-bit integers: 4294967301 reads as 5, and 3221225472
    // reads as -1073741824. Get_FileSize gives the full value.
    return SafeCall([&] { *pVal = static_cast<std::int32_t>(static_cast<std::uint32_t>(FFileSize & 0xFFFFFFFF)); });
}
HRESULT TVxJingleFileSession::Get_Description(WideString* pVal)
{
    return SafeCall([&] { *pVal = FDescription; });
}
HRESULT TVxJingleFileSession::Set_Description(const WideString& pVal)
{
    return SafeCall([&] { FDescription = pVal; });
}
HRESULT TVxJingleFileSession::Get_Progress(std::int32_t* pVal)
{
    return SafeCall([&] { *pVal = FProgress; });
}
HRESULT TVxJingleFileSession::Get_FileStream(IVxStream** pVal)
{
    // The temporary ComPtr adds a reference and Detach hands it to the caller, who must release
    // it.
    return SafeCall([&] { *pVal = ComPtr<IVxStream>(FStream).Detach(); });
}
HRESULT TVxJingleFileSession::Set_FileStream(IVxStream* pVal)
{
    return SafeCall([&] {
        FStream = pVal;
        FMemoryStream = false;
        // Only the sender takes the size from the stream. A receiver's stream is still to be
        // filled, so the offered size stands.
        if (pVal && IsInitiator()) {
            std::int64_t size = 0;
            Check(pVal->Get_Size(&size));
            FFileSize = size;
        }
    });
}
HRESULT TVxJingleFileSession::Get_IsComplete(WordBool* pVal)
{
    return SafeCall([&] { *pVal = FIsComplete ? VARIANT_TRUE : VARIANT_FALSE; });
}
HRESULT TVxJingleFileSession::Get_RangeOffset(std::int64_t* pVal)
{
    return SafeCall([&] { *pVal = FRangeOffset; });
}
HRESULT TVxJingleFileSession::Set_RangeOffset(std::int64_t pVal)
{
    // Only negative values are corrected here; the transfer size is held within the file size in
    // Connected.
    return SafeCall([&] { FRangeOffset = std::max<std::int64_t>(0, pVal); });
}
HRESULT TVxJingleFileSession::Get_RangeLength(std::int64_t* pVal)
{
    return SafeCall([&] { *pVal = FRangeLength; });
}
HRESULT TVxJingleFileSession::Set_RangeLength(std::int64_t pVal)
{
    return SafeCall([&] { FRangeLength = std::max<std::int64_t>(0, pVal); });
}
HRESULT TVxJingleFileSession::Get_TransferSize(std::int64_t* pVal)
{
    return SafeCall([&] { *pVal = FTransferSize; });
}

// For the sender the path is the file to read, for the receiver the file to write. A receiver
// calls this after the offer is taken, since FFileSize is compared below, and before
// FillLocalDescInfo, which sends the resulting offset.
HRESULT TVxJingleFileSession::Init(const WideString& valLocalFile)
{
    return SafeCall([&] {
        const std::string path = WideToUtf8(valLocalFile);
        FMemoryStream = false;
        if (IsInitiator()) {
            auto stream = MakeCom<TVxStream>(path, fmOpenRead | fmShareDenyNone);
            Check(stream->Set_Position(0));
            std::int64_t size = 0;
            Check(stream->Get_Size(&size));
            FStream = stream.As<IVxStream>();
            FFileSize = size;
            // The peer is told the name without the local folders.
            FFileName = Utf8ToWide(std::filesystem::path(path).filename().string());
        } else {
            // Opened once, never through a link: a file there is continued,
            // else a new one is made.
            WriteOpened opened = OpenForWriting(path, WriteOpen::Keep, 0666, true);
            if (opened.Error != 0)
                throw Exception("Cannot write \"" + path + "\": " + opened.Why());
            const bool created = opened.Created;
            auto stream = MakeCom<TVxStream>(std::move(opened.File));
            if (!created) {
                std::int64_t size = 0;
                Check(stream->Get_Size(&size));
                // A file longer than the offer is not its beginning: continuing
                // into it would report the file received with nothing received.
                if (size > FFileSize)
                    throw Exception("the file there is longer than the file offered");
                // With 400 of 1000 bytes there, writing goes on at 400 and the acceptance asks for
                // offset 400 up to the end. A file already complete gives offset 1000, so nothing
                // is owed and Connected finishes at once.
                Check(stream->Set_Position(size));
                FRangeOffset = size;
                FRangeLength = 0;
            }
            FStream = stream.As<IVxStream>();
        }
    });
}

// --- thread ---

TVxJingleFileThread::TVxJingleFileThread(TVxJingleFileSession& session) : TVxJingleThread(session)
{
    FOPTSockType = 1;
    FOPTMaxPacketSize = 1052;
    FOPTSendBufferSize = 1048576;
    FOPTRecvBufferSize = 1048576;
    FOPTLiner = true;
}

void TVxJingleFileThread::BeforeExectue()
{
    FStartTime = SteadyNowMs();
    // Sized in full rather than reserved, because reads and receives write straight into data().
    FFileBuffer.assign(kChunk, 0);
    FFileBufferPosition = 0;
    FSender = Session().IsInitiator();
}

void TVxJingleFileThread::AfterExectue() { FFileBuffer = {}; }

void TVxJingleFileThread::Connected()
{
    TVxJingleThread::Connected();
    TVxJingleFileSession& s = File();
    IVxStream* stream = s.Stream();
    if (!stream)
        throw Exception("no stream to transfer");
    const std::int64_t size = s.FileSize();
    std::int64_t amount = 0;
    // Both ends must reach the same amount, as the receiver stops by count. For 1000 bytes with
    // offset 400 and no length, the sender gets 1000 - 400 = 600 from its stream and the receiver
    // 600 from the offered size.
    if (FSender) {
        Check(stream->Set_Position(s.RangeOffset()));
        std::int64_t streamSize = 0;
        Check(stream->Get_Size(&streamSize));
        amount = s.RangeLength() > 0 ? s.RangeLength() : streamSize - s.RangeOffset();
    } else if (s.RangeLength() > 0) {
        amount = s.RangeLength();
    } else if (s.RangeOffset() > 0) {
        Check(stream->Set_Position(s.RangeOffset()));
        amount = size - s.RangeOffset();
    } else {
        amount = size;
    }
    // From here on this is the number of bytes still owed, and it falls to 0 as chunks go through.
    FTransferSize = std::clamp<std::int64_t>(amount, 0, size);
    s.RefreshProgress();
    DebugMsg(kDebugNormal, "transfer size %s", std::to_string(FTransferSize).c_str());
    // An empty file, or one the receiver already has in full. The receiver ends the session; the
    // sender stays up until the peer does so.
    if (FTransferSize == 0) {
        s.SetIsComplete();
        if (!FSender)
            Terminate();
    }
}

void TVxJingleFileThread::Run()
{
    if (FSender)
        RunSender();
    else
        RunReceiver();
    // Comes after the step, so on the last one the completion is posted before the final progress
    // change.
    File().RefreshProgress();
}

void TVxJingleFileThread::RunSender()
{
    TVxJingleFileSession& s = File();
    if (FTransferSize <= 0) {
        // Everything is out: wait for the peer to end the session.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    // The last chunk is the remainder: 1200000 bytes go out as 512000, 512000 and 176000.
    const std::int64_t want = std::min<std::int64_t>(kChunk, FTransferSize);
    std::int64_t got = 0;
    Check(s.Stream()->Read(FFileBuffer.data(), want, &got));
    // Without this a file cut short during the transfer would leave FTransferSize above 0 and the
    // thread reading nothing over and over.
    if (got <= 0)
        throw Exception("the file ended before the offered size");
    std::int64_t sent = 0;
    // A send may take only part of the buffer, so it goes on from where it stopped. The count
    // below uses sent, not got, since termination can break the loop early.
    while (sent < got && !Terminated())
        sent += UDTSend(FFileBuffer.data() + sent, static_cast<std::int32_t>(got - sent));
    FTransferSize -= sent;
    s.AddTransferred(sent);
    // Checks the network about every 15 seconds of sending. The clock restarts after the check, so
    // the time it takes is not counted.
    if (SteadyNowMs() - FStartTime > 15000) {
        CheckNetWork();
        FStartTime = SteadyNowMs();
    }
    if (FTransferSize <= 0)
        s.SetIsComplete();
}

void TVxJingleFileThread::RunReceiver()
{
    TVxJingleFileSession& s = File();
    if (!UDTWaitForData(10))
        return;
    // Never more than is still owed: bytes beyond the range are not ours.
    const std::int64_t room = std::min<std::int64_t>(kChunk - FFileBufferPosition, FTransferSize - FFileBufferPosition);
    if (room <= 0)
        return;
    FFileBufferPosition += UDTRecv(FFileBuffer.data() + FFileBufferPosition, static_cast<std::int32_t>(room));
    // Data is written when the buffer is full or holds all that is owed: 600000 bytes go out as
    // writes of 512000 and 88000. A session that ends in between loses the buffered part, so a
    // later Init continues from the last write.
    if (FFileBufferPosition >= kChunk || FFileBufferPosition >= FTransferSize) {
        if (!s.WriteReceived(FFileBuffer.data(), FFileBufferPosition)) {
            Terminate(); // the session ended: the rest is not kept
            return;
        }
        FTransferSize -= FFileBufferPosition;
        s.AddTransferred(FFileBufferPosition);
        FFileBufferPosition = 0;
        if (FTransferSize <= 0) {
            // Reported after the write, so the stream already holds the whole range when the host
            // hears of it.
            s.SetIsComplete();
            Terminate();
        }
    }
}

} // namespace vx
