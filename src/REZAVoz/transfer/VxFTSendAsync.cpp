/*
 * Sends one file to a peer in two stages. First an offer goes out with the file's name, size and,
 * for smaller files, a hash; the answer may narrow it to a byte range. An accepted offer starts a
 * thread that negotiates a bytestream and writes the file block by block. Range and stream id are
 * stored before that thread starts, so it reads them without a lock. Whichever stage ends the
 * exchange must set the end mark: the answer handler if no thread was started, otherwise the
 * thread.
 */
#include "REZAVoz/transfer/VxFTSendAsync.h"

#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "REZAVoz/transfer/VxXMPPByteStream.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace vx {

namespace {

constexpr const char16_t* Con_Plugin_FileTransferTimeout = u"filetransfer\\timeout";
// In seconds; SendOffer passes it on as the time limit for the peer's answer.
constexpr std::int32_t Con_Plugin_FileTransferTimeout_Default = 500;

// Gives 0 for a missing range and for text that is not wholly a number: "12abc" parses as 12 but
// uses 2 of 5 characters, so it yields 0. Empty or overflowing text makes stoll throw, which also
// yields 0. Negative values pass through and are refused in SendFile.
std::int64_t ReadRangeValue(const TXMLTag* range, WideStringView name)
{
    if (!range)
        return 0;
    const std::string text = WideToUtf8(range->GetAttribute(name));
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        return used == text.size() ? value : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

TVxFTSendAsync::TVxFTSendAsync() : TVxFTSendAsync(TTransferSession()) {}

TVxFTSendAsync::TVxFTSendAsync(TTransferSession session) : FSession(session) {}

TVxFTSendAsync::~TVxFTSendAsync() { CancelRunning(); }

void TVxFTSendAsync::SendOffer(const WideString& target, const WideString& path, const WideString& comment,
                               const WideString& sessionID)
{
    FTargetJID = target;
    FFilePath = path;
    FStreamID = sessionID;
    const std::filesystem::path file(WideToUtf8(path));
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Exception("Cannot open file \"" + file.string() + "\"");
    in.seekg(0, std::ios::end);
    const std::int64_t size = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);

    auto si = std::make_unique<TXMLTag>(u"si");
    si->setAttribute(u"xmlns", kNsStreamInitiation);
    si->setAttribute(u"id", sessionID);
    si->setAttribute(u"mime-type", u"binary/octet-stream");
    si->setAttribute(u"profile", kNsFileTransferProfile);
    TXMLTag* fileTag = si->AddTagNS(u"file", kNsFileTransferProfile);
    // Hashing reads the file on the calling thread. A file of 10485759 bytes still gets a hash,
    // one of 10485760 does not.
    if (size < kHashLimit)
        fileTag->setAttribute(u"hash", Utf8ToWide(MD5File(in)));
    fileTag->setAttribute(u"name", Utf8ToWide(file.filename().string()));
    fileTag->setAttribute(u"size", Utf8ToWide(std::to_string(size)));
    fileTag->AddTag(u"range"); // the receiver may ask for a part only
    si->AddTag(u"url");
    si->AddBasicTag(u"desc", comment);
    TXMLTag* x = si->AddTagNS(u"feature", kNsFeatureNeg)->AddTagNS(u"x", u"jabber:x:data");
    TXMLTag* field = x->AddTag(u"field");
    field->setAttribute(u"type", u"list-single");
    field->setAttribute(u"var", u"stream-method");
    field->AddTag(u"option")->AddBasicTag(u"value", kNsByteStreams);

    const int seconds = GetConfigInt(Con_Plugin_FileTransferTimeout, Con_Plugin_FileTransferTimeout_Default);
    // Set before the request goes out, so that it cannot overwrite a state set by the answer.
    SetState(VxasStarting);
    ComPtr<TVxFTSendAsync> self(this); // the pending answer's reference
    FSession.SendIQ(u"set", target, std::move(si), seconds, [self](const std::string& event, TXMLTag* tag) {
        self->OfferAnswer(event, tag);
        DebugMsg("Callback _Release: ");
    });
}

void TVxFTSendAsync::OfferAnswer(const std::string& event, TXMLTag* tag)
{
    // An offer that was refused or not answered ends the exchange.
    struct EndUnlessSending {
        TVxFTSendAsync& self;
        // Runs on every return below. Once FThread is set, the thread's Execute sets the end mark
        // instead.
        ~EndUnlessSending()
        {
            if (!self.FThread)
                self.EndHandMark();
        }
    } end{*this};
    if (State() == VxasCanced)
        return;
    if (event == "timeout") {
        SetLastError(u"timeout");
        SetState(VxasFaild);
        return;
    }
    if (event != "xml" || !tag) {
        SetState(VxasFaild);
        return;
    }
    const WideStringView type = tag->AttributeView(u"type");
    if (type == u"error") {
        const TXMLTag* error = tag->GetFirstTag(u"error");
        WideString text = error ? error->Data() : WideString();
        // An error without text still leaves the user something to read: its raw XML.
        if (text.empty() && error)
            text = error->XML();
        SetLastError(text);
        SetState(VxasFaild);
        return;
    }
    if (type != u"result")
        return;
    // The range sits under si; old peers put it under file.
    const TXMLTag* si = tag->GetFirstTag(u"si");
    const TXMLTag* range = si ? si->GetFirstTag(u"range") : nullptr;
    if (!range && si)
        if (const TXMLTag* file = si->GetFirstTag(u"file"))
            range = file->GetFirstTag(u"range");
    // Both values must be in place before Start, because SendFile reads them on the new thread. 0
    // for the length means up to the end of the file.
    FOffset = ReadRangeValue(range, u"offset");
    FLength = ReadRangeValue(range, u"length");
    FThread = Thread::Create<TVxFTSendAsyncThread>(*this);
    FThread->SetFreeOnTerminate(true);
    FThread->Start();
}

void TVxFTSendAsync::Fail(const WideString& text)
{
    // The text goes in before the state, so a poller that sees the failure also finds its reason.
    SetLastError(text);
    SetState(VxasFaild);
}

void TVxFTSendAsync::Run(TVxFTSendAsyncThread& thread)
{
    auto stream = MakeCom<TVxXMPPByteStreamSend>(FSession);
    {
        // Published before connecting, so that Interrupt can reach the stream during the
        // negotiation too.
        std::lock_guard lock(thread.FStreamLock);
        thread.FStream = stream;
    }
    // Replaces the id the stream made for itself. Both setters must precede DoConnect, which
    // builds the connection hash from them.
    stream->SetSessionID(FStreamID);
    stream->SetTargetJID(FTargetJID);
    try {
        stream->DoConnect();
        // Each wait is capped at one second, so Stopping() is looked at again even if the state
        // does not change.
        while (!Stopping() && stream->State() == XMPPbssConnecting)
            stream->WaitWhileConnecting(std::chrono::milliseconds(1000));
        if (Stopping() || stream->State() != XMPPbssConnected) {
            stream->DoDisconnect();
            SetState(VxasFaild);
            return;
        }
        SendFile(*stream);
    } catch (const std::exception& e) {
        stream->DoDisconnect();
        // A cancel closes the connection under a blocked write.
        if (Stopping()) {
            SetState(VxasCanced);
            return;
        }
        Fail(Utf8ToWide(e.what()));
    }
}

void TVxFTSendAsync::SendFile(TVxXMPPByteStreamSend& stream)
{
    std::ifstream in(std::filesystem::path(WideToUtf8(FFilePath)), std::ios::binary);
    if (!in)
        throw Exception("Cannot open file \"" + WideToUtf8(FFilePath) + "\"");
    in.seekg(0, std::ios::end);
    const std::int64_t size = static_cast<std::int64_t>(in.tellg());
    // The file is measured again here, as it may have changed since the offer. Comparing the
    // length with size - FOffset avoids the overflow that FOffset + FLength could run into.
    if (FOffset < 0 || FLength < 0 || FOffset > size || FLength > size - FOffset) {
        stream.DoDisconnect();
        Fail(u"invalid range");
        return;
    }
    in.seekg(FOffset);
    SetState(VxasProcessing);
    // With size 1000 and offset 200, length 0 sends 800 bytes and length 300 sends 300. Progress
    // below is measured by the position in the whole file, so it starts at 200 of 1000.
    const std::int64_t max = FLength != 0 ? FLength : size - FOffset;
    SetMax(max);
    std::int64_t position = FOffset;
    if (size != 0)
        SetProgress(ProgressOf(position, size));
    std::vector<char> buffer(kBlockSize);
    std::int64_t sent = 0;
    while (sent < max && WaitWhilePaused()) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockSize, max - sent));
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break; // the file ended early
        stream.SendBytes(buffer.data(), got);
        sent += static_cast<std::int64_t>(got);
        position += static_cast<std::int64_t>(got);
        if (size != 0)
            SetProgress(ProgressOf(position, size));
    }
    if (!Stopping() && sent < max) {
        // The file shrank under us: the receiver waits for bytes that never
        // come, so this is no success here either.
        stream.DoDisconnect();
        Fail(u"file ended early");
        return;
    }
    // A stop that arrives after the last block still counts as a cancel.
    SetState(Stopping() ? VxasCanced : VxasCompleted);
    stream.DoDisconnect();
}

HRESULT TVxFTSendAsync::Cancel()
{
    DebugMsg("user canceled filetransfer");
    return TVxFTAsync::Cancel();
}

TVxFTSendAsyncThread::TVxFTSendAsyncThread(TVxFTSendAsync& operation) : FSendAsync(&operation) {}

void TVxFTSendAsyncThread::Execute()
{
    // Catches what Run lets through, such as a failure to create the stream, which happens outside
    // its own try block.
    try {
        FSendAsync->Run(*this);
    } catch (const std::exception& e) {
        FSendAsync->Fail(Utf8ToWide(e.what()));
    }
    FSendAsync->EndHandMark();
    {
        std::lock_guard lock(FStreamLock);
        FStream = nullptr;
    }
    // Operation and thread point at each other; clearing this ends the circle. It must stay last,
    // since the calls above need the operation.
    FSendAsync = nullptr;
}

void TVxFTSendAsync::Interrupt()
{
    if (FThread)
        FThread->Interrupt();
}

void TVxFTSendAsyncThread::Interrupt()
{
    // Held throughout, so Execute cannot clear the stream between the test and the calls.
    std::lock_guard lock(FStreamLock);
    if (FStream) {
        FStream->Wake();
        // A write blocked on a peer that stopped reading ends at once.
        if (FStream->State() == XMPPbssConnected)
            FStream->DoDisconnect();
    }
}

} // namespace vx
