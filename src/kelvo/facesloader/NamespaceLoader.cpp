// Main thread, except the IVxStream members (the session's worker thread
// writes through them under FStreamLock).
#include "kelvo/facesloader/NamespaceLoader.h"

#include "Components/VxComponent/VxUri.h"
#include "VxCommon/VxDebug.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/PublishFileCenter.h"
#include "platform/loop/MessageLoop.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace vx::host {

namespace {

// Delivers a chat view's picture from a local file or fetches it from its sender. StartRequest
// serves the file, follows another loader's fetch, or asks the sender and waits under a timer. A
// session attached by the centre then writes through the IVxStream members into a partial file and
// on to the view, until EndFetch checks that file, renames it into the store and tells the centre,
// which settles the followers. FState, guarded by FStreamLock like the partial file's fields,
// decides which calls still take effect.
constexpr const char16_t* kTerminateEvent = EVENT_XMPP_JINGLE_SESSION_TERMINATE;

// The value of one "name=value" pair of the parameters (split at "|").
WideString Param(const WideString& params, WideStringView name)
{
    // In "sid=ab|protocol=smiley" the first pair ends at 6 and the next starts at 7. The last pair
    // ends at the size, 22, so start becomes 23 and the loop stops.
    std::size_t start = 0;
    while (start <= params.size()) {
        std::size_t end = params.find(u'|', start);
        if (end == WideString::npos)
            end = params.size();
        const WideStringView pair = WideStringView(params).substr(start, end - start);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == u'=')
            return WideString(pair.substr(name.size() + 1));
        start = end + 1;
    }
    return {};
}

std::string Text(const WideString& text) { return WideToUtf8(text); }

} // namespace

// Without a centre the loader can still serve local files, but AskSender returns without asking
// anyone.
TVxNamespaceLoader::TVxNamespaceLoader() : FCenter(PublishFileCenter())
{
    if (FCenter)
        FCenter->AddLoader(this);
}

// Leaves the centre's list before anything is torn down, since the list holds plain pointers.
// FCenter is null here if the centre went first.
TVxNamespaceLoader::~TVxNamespaceLoader()
{
    if (FCenter)
        FCenter->RemoveLoader(this);
    DropPartial();
}

HRESULT TVxNamespaceLoader::Start(const WideString& url, IVxProtocolSink* sink, WordBool* result)
{
    // The base class goes first: StartRequest reads Url() and may deliver the whole picture before
    // this call returns.
    const HRESULT hr = TVxBaseNamespaceLoader::Start(url, sink, result);
    return Failed(hr) ? hr : StartRequest(result);
}

HRESULT TVxNamespaceLoader::Terminate()
{
    // The fetch ends before the base class terminates, because EndFetch still reports through
    // FinishRequest.
    const HRESULT hr = AbortRequest();
    TVxBaseNamespaceLoader::Terminate();
    return hr;
}

HRESULT TVxNamespaceLoader::StartRequest(WordBool* dataComing)
{
    return SafeCallGuard([&] {
        *dataComing = ToWordBool(false);
        WideString scheme, from, params, command, to;
        if (!ParseVxUri(Url(), scheme, from, params, command, to) || command != u"recvfile")
            return;
        FSid = Param(params, u"sid");
        FSender = to;
        if (FSid.empty())
            return;
        if (!IsSafeFaceId(FSid)) {
            // Nothing is looked up or asked for a name that could leave the folder.
            DebugMsg("a picture request with an invalid id: " + Text(FSid));
            return;
        }
        const WideString protocol = Param(params, u"protocol");
        std::string path;
        if (protocol == u"smiley")
            path = FindSmileyFile(FSid);
        else if (TVxCustomFaceDatabase* database = CustomFaceDatabase())
            path = database->FindFace(FSid);
        if (!path.empty()) {
            *dataComing = ToWordBool(ServeFile(path));
            return;
        }
        AskSender(protocol, dataComing);
    });
}

// Announces the size, then delivers the whole file in one WriteData call. On false the request has
// already been finished with S_FALSE.
bool TVxNamespaceLoader::ServeFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        FinishRequest(S_FALSE);
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        // An empty picture: the request ends at once.
        FinishRequest(S_FALSE);
        return false;
    }
    SetSize(static_cast<std::uint64_t>(bytes.size()));
    WriteData(bytes.constData(), static_cast<std::uint64_t>(bytes.size()));
    return true;
}

void TVxNamespaceLoader::AskSender(const WideString& protocol, WordBool* dataComing)
{
    // Hidden: the picture is not fetched from the sender, which would show the user there.
    if (!FCenter || FSender.empty() || UserHidden())
        return;
    if (FCenter->FindFetching(FSid, this)) {
        // Another view asked for this picture already: its fetch serves this one too.
        const std::lock_guard lock(FStreamLock);
        // A follower has no timer and no session of its own; it moves on through FetchEnded,
        // TakeOver or AbortRequest.
        FState = TState::Following;
        *dataComing = ToWordBool(true);
        return;
    }
    if (protocol == u"jingle") {
        const ComPtr<IVxJingleManager> manager = FCenter->Links().JingleManager();
        if (!manager)
            return;
        // A failure throws before the state becomes Waiting and before the timer exists, so no
        // half-started fetch is left behind.
        OleCheck(manager->RequestSession(FSid, FSender));
    } else {
        const ComPtr<IVxXMPPFileTransfer> transfer = FCenter->Links().FileTransfer();
        MessageLoop* loop = MessageLoop::Current();
        if (!transfer || !loop)
            return;
        // The request waits for the peer's answer while the loop runs: never
        // inside the view's call. An offered file has no road to this loader,
        // so a yes still ends in the time-out.
        ComPtr<TVxNamespaceLoader> self(this);
        (void)loop->QueueSync([self, transfer] {
            // By the time this runs the request may have been aborted or given a session, so a
            // refusal ends it only while it is still Waiting. The captured self keeps the loader
            // alive until then.
            WordBool accepted = ToWordBool(false);
            if ((Failed(transfer->Request(self->FSender, self->FSid, &accepted)) || !accepted) && self->IsWaiting())
                self->EndFetch(false);
        });
    }
    {
        const std::lock_guard lock(FStreamLock);
        FState = TState::Waiting;
    }
    FTimeout = std::make_unique<Timer>();
    FTimeout->SetInterval(kFaceRequestTimeout);
    FTimeout->SetOnTimer([this] { TimedOut(); });
    *dataComing = ToWordBool(true);
}

void TVxNamespaceLoader::TimedOut()
{
    // Switched off first so that the time-out is handled once; a request that is no longer Waiting
    // is left alone.
    FTimeout->SetEnabled(false);
    if (IsWaiting()) {
        DebugMsg("no session for the picture " + Text(FSid) + " from " + Text(FSender));
        EndFetch(false);
    }
}

bool TVxNamespaceLoader::IsWaiting() const
{
    const std::lock_guard lock(FStreamLock);
    return FState == TState::Waiting;
}

bool TVxNamespaceLoader::IsFetching() const
{
    const std::lock_guard lock(FStreamLock);
    // Attached counts too, so a view that wants the picture in mid-transfer follows it instead of
    // asking again.
    return FState == TState::Waiting || FState == TState::Attached;
}

void TVxNamespaceLoader::AttachFileSession(IVxJingleFileSession* session)
{
    // Only a Waiting request takes a session, so a second one for the same fetch is ignored.
    if (!session || !IsWaiting())
        return;
    ComPtr<TVxNamespaceLoader> self(this);
    FTimeout->SetEnabled(false);
    // Kept before the size is checked, so that EndFetch(false) has a session to terminate when the
    // offer is refused.
    FFileSession = session;
    std::int64_t size = 0;
    OleCheck(session->Get_FileSize(&size));
    TVxCustomFaceDatabase* database = CustomFaceDatabase();
    if (size <= 0 || size > kMaxFetchedFaceSize || !database) {
        DebugMsg("the picture " + Text(FSid) + " offered with " + std::to_string(size) + " bytes is refused");
        EndFetch(false);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(database->PartialFolder(), ec);
    std::string partial = database->PartialFolder() + "fetch-XXXXXX";
    // mkstemp replaces the X's in place, so partial then holds the real, unique name that EndFetch
    // renames or unlinks.
    const int fd = ::mkstemp(partial.data());
    if (fd < 0) {
        DebugMsg("cannot make a file for the picture " + Text(FSid) + ": " + std::strerror(errno));
        EndFetch(false);
        return;
    }
    {
        // The file, the size and the Attached state are set together before the session gets the
        // stream, because Write refuses data in any other state.
        const std::lock_guard lock(FStreamLock);
        FPartial = fd;
        FPartialPath = partial;
        FSize = size;
        FPosition = 0;
        FWritten = 0;
        FState = TState::Attached;
    }
    SetSize(static_cast<std::uint64_t>(size));
    OleCheck(session->Set_FileStream(static_cast<IVxStream*>(this)));
    // Hooked before Start, so that a termination during the start is not missed.
    FTerminateHook = HookEvent(kTerminateEvent, static_cast<IVxEventCallBack*>(this));
    const ComPtr<IVxJingleSession> jingle = ComPtr<IVxJingleFileSession>(session).As<IVxJingleSession>();
    if (!jingle || Failed(jingle->Start()))
        EndFetch(false);
}

HRESULT TVxNamespaceLoader::OnEvent(std::int32_t hookHandle, const Variant&, const Variant& lParam, Variant*,
                                    WordBool* handled)
{
    return SafeCallGuard([&] {
        *handled = ToWordBool(false);
        // The hook is compared and the session must still be held, so an event arriving after
        // EndFetch does nothing.
        if (hookHandle != FTerminateHook || !FFileSession)
            return;
        const ComPtr<IVxJingleSession> session = FFileSession.As<IVxJingleSession>();
        WideString sid;
        TVxJingleSessionState state = XMPPJssInitiate;
        // Another session under the same ID (one publishing it) is not ours.
        if (!session || Failed(session->Get_SessionID(&sid)) || sid != lParam.ToString() ||
            Failed(session->Get_State(&state)) || state != XMPPJssTerminate)
            return;
        // The session is over, so EndFetch must not terminate it again. Whether the picture is
        // kept depends on the bytes written, not on this event.
        EndFetch(true);
    });
}

// Ends a fetch exactly once, whichever of time-out, refusal, termination or abort comes first.
// `sessionEnded` says that the session needs no Terminate; `abandoned` says that the view gave up,
// which may pass the wait on to a follower.
void TVxNamespaceLoader::EndFetch(bool sessionEnded, bool abandoned)
{
    ComPtr<TVxNamespaceLoader> self(this); // the hook or the session may hold the last reference
    TState was;
    int fd;
    std::string partial;
    bool complete;
    {
        const std::lock_guard lock(FStreamLock);
        was = FState;
        if (was != TState::Waiting && was != TState::Attached)
            return;
        // Finishing and taking the descriptor in one locked step makes a later Write on the worker
        // thread fail with E_ACCESSDENIED instead of using a closed descriptor.
        FState = TState::Finished;
        fd = std::exchange(FPartial, -1);
        partial = std::exchange(FPartialPath, {});
        // With 1000 bytes offered and 999 written the picture is incomplete and will be dropped.
        complete = was == TState::Attached && FSize > 0 && FWritten == FSize;
    }
    if (FTimeout)
        FTimeout->SetEnabled(false);
    Unhook();
    bool stored = false;
    if (fd >= 0) {
        // The system calls stand left of the && so that both run even for an incomplete file; an
        // error in either one also drops the picture.
        complete = ::fdatasync(fd) == 0 && complete;
        complete = ::close(fd) == 0 && complete;
        TVxCustomFaceDatabase* database = CustomFaceDatabase();
        try {
            // For an ID that IsDigestFaceId accepts, the first 32 characters must equal the digest
            // of the received file. An exception while computing it counts as a mismatch.
            if (complete && IsDigestFaceId(FSid) && FaceFileDigest(partial) != Text(FSid.substr(0, 32))) {
                DebugMsg("the picture " + Text(FSid) + " from " + Text(FSender) + " does not match its id; dropped");
                complete = false;
            }
        } catch (const std::exception& e) {
            DebugMsg(e.what());
            complete = false;
        }
        // The rename puts the finished file under its ID in one step, so a half-written picture
        // never appears under that name.
        if (complete && database && ::rename(partial.c_str(), (database->Folder() + Text(FSid)).c_str()) == 0)
            stored = true;
        else
            ::unlink(partial.c_str());
    }
    // Moving the session out leaves FFileSession null for later events. Terminate is sent only if
    // the session is still open and the picture was not stored.
    if (const ComPtr<IVxJingleFileSession> file = std::move(FFileSession); file && !sessionEnded && !stored) {
        if (const ComPtr<IVxJingleSession> session = file.As<IVxJingleSession>())
            (void)session->Terminate();
    }
    FinishRequest(stored ? S_OK : S_FALSE);
    if (FCenter)
        FCenter->FetchEnded(FSid, stored, this, abandoned && was == TState::Waiting);
}

// Called by the centre when the leading fetch is over. The lock is released before the file is
// served, and without a stored file the request finishes with S_FALSE.
void TVxNamespaceLoader::FetchEnded(bool stored)
{
    {
        const std::lock_guard lock(FStreamLock);
        if (FState != TState::Following)
            return;
        FState = TState::Finished;
    }
    TVxCustomFaceDatabase* database = CustomFaceDatabase();
    const std::string path = stored && database ? database->FindFace(FSid) : std::string();
    if (path.empty() || !ServeFile(path))
        FinishRequest(S_FALSE);
}

// Nothing is sent to the sender again: the first loader's request still stands, and this one only
// waits for its session, with a full time-out of its own.
void TVxNamespaceLoader::TakeOver()
{
    {
        const std::lock_guard lock(FStreamLock);
        if (FState != TState::Following)
            return;
        FState = TState::Waiting;
    }
    FTimeout = std::make_unique<Timer>();
    FTimeout->SetInterval(kFaceRequestTimeout);
    FTimeout->SetOnTimer([this] { TimedOut(); });
}

HRESULT TVxNamespaceLoader::AbortRequest()
{
    return SafeCallGuard([&] {
        if (FAsync) {
            (void)FAsync->Cancel();
            FAsync = nullptr;
        }
        EndFetch(false, true);
        // EndFetch returns early for a follower, so it is finished here; a later FetchEnded or
        // TakeOver then finds it no longer Following.
        const std::lock_guard lock(FStreamLock);
        if (FState == TState::Following)
            FState = TState::Finished;
    });
}

void TVxNamespaceLoader::Unhook()
{
    if (FTerminateHook != 0) {
        // The handle is cleared before the call, so a repeated Unhook does nothing. An exception
        // is only logged, because EndFetch still has to settle the file and the request.
        const std::int32_t hook = std::exchange(FTerminateHook, 0);
        try {
            UnHookEvent(hook);
        } catch (const std::exception& e) {
            DebugMsg(e.what());
        }
    }
}

void TVxNamespaceLoader::DropPartial()
{
    // Acts only when no EndFetch has taken the descriptor; after one, FPartial is -1.
    const std::lock_guard lock(FStreamLock);
    if (FPartial >= 0) {
        ::close(std::exchange(FPartial, -1));
        ::unlink(FPartialPath.c_str());
    }
}

// From here on each FCenter test skips the centre, the destructor's included.
void TVxNamespaceLoader::CenterGone()
{
    FCenter = nullptr;
}

// ---- IVxStream -----------------------------------------------------------------

HRESULT TVxNamespaceLoader::Clear() { return Set_Size(0); }

HRESULT TVxNamespaceLoader::Seek(std::int64_t valOffset, TVxSeekOrigin valOrigin)
{
    const std::lock_guard lock(FStreamLock);
    // The target must lie within 0 and FSize. At position 40 of 100, an offset of 60 from the
    // current position is accepted and 61 is refused.
    const std::int64_t base = valOrigin == VxsoBeginning ? 0 : valOrigin == VxsoCurrent ? FPosition : FSize;
    if (base + valOffset < 0 || base + valOffset > FSize)
        return E_INVALIDARG;
    FPosition = base + valOffset;
    return S_OK;
}

HRESULT TVxNamespaceLoader::Read(void* valAddr, std::int64_t valCount, std::int64_t* result)
{
    std::uint32_t read = 0;
    // The base class takes a 32-bit count, so a negative count reads nothing and a larger one is
    // cut to 0x7FFFFFFF; the caller learns from the result how much was read.
    const HRESULT hr = TVxBaseNamespaceLoader::Read(
        valAddr, static_cast<std::uint32_t>(std::clamp<std::int64_t>(valCount, 0, 0x7FFFFFFF)), &read);
    *result = read;
    return hr;
}

HRESULT TVxNamespaceLoader::Write(void* valAddr, std::int64_t valCount, std::int64_t* result)
{
    *result = 0;
    // Held for the whole write, so EndFetch cannot close the descriptor halfway through.
    const std::lock_guard lock(FStreamLock);
    if (FState != TState::Attached || FPartial < 0)
        return E_ACCESSDENIED; // the request is over: the session stops here
    // Bytes beyond the offered size are not part of the picture.
    const std::int64_t n = std::clamp<std::int64_t>(valCount, 0, FSize - FPosition);
    // pwrite may take fewer bytes than asked, hence the loop. With 1000 bytes offered, 200 bytes
    // arriving at position 900 are cut to 100, and the result says 100.
    std::int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(FPartial, static_cast<const char*>(valAddr) + done, static_cast<std::size_t>(n - done),
                                   static_cast<off_t>(FPosition + done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            // The errno goes into the low 16 bits: ENOSPC, 28, becomes 0x8007001C. FPosition has
            // not moved yet.
            return MakeHResult(0x80070000u | (static_cast<unsigned>(errno) & 0xFFFFu));
        }
        done += w;
    }
    FPosition += n;
    // The furthest position reached, not a sum, so bytes written again after a Seek do not count
    // twice.
    FWritten = std::max(FWritten, FPosition);
    WriteData(valAddr, static_cast<std::uint64_t>(n));
    *result = n;
    return S_OK;
}

HRESULT TVxNamespaceLoader::Clone(IVxStream**) { return E_NOTIMPL; }
HRESULT TVxNamespaceLoader::Copy(IVxStream*, std::int64_t) { return E_NOTIMPL; }
HRESULT TVxNamespaceLoader::SaveToFile(const WideString&) { return E_NOTIMPL; }
HRESULT TVxNamespaceLoader::LoadFromFile(const WideString&) { return E_NOTIMPL; }

HRESULT TVxNamespaceLoader::Get_Size(std::int64_t* result)
{
    const std::lock_guard lock(FStreamLock);
    *result = FSize;
    return S_OK;
}

HRESULT TVxNamespaceLoader::Set_Size(std::int64_t value)
{
    const std::lock_guard lock(FStreamLock);
    if (value < 0 || value > kMaxFetchedFaceSize)
        return E_INVALIDARG;
    // The file is resized first, so a failure leaves the size and positions as they were.
    if (FPartial >= 0 && ::ftruncate(FPartial, static_cast<off_t>(value)) != 0)
        return MakeHResult(0x80070000u | (static_cast<unsigned>(errno) & 0xFFFFu));
    FSize = value;
    // Shrinking from 1000 to 600 after 800 written bytes pulls both back to 600; growing moves
    // neither, so EndFetch then expects more data.
    FPosition = std::min(FPosition, value);
    FWritten = std::min(FWritten, value);
    SetSize(static_cast<std::uint64_t>(value));
    return S_OK;
}

HRESULT TVxNamespaceLoader::Get_Position(std::int64_t* result)
{
    const std::lock_guard lock(FStreamLock);
    *result = FPosition;
    return S_OK;
}

HRESULT TVxNamespaceLoader::Set_Position(std::int64_t value) { return Seek(value, VxsoBeginning); }

ComPtr<IVxNamespaceLoader> NewNamespaceLoader()
{
    return ComPtr<IVxNamespaceLoader>(static_cast<IVxNamespaceLoader*>(MakeCom<TVxNamespaceLoader>().Get()));
}

// Makes NewNamespaceLoader the factory for the view's loaders; each one takes the centre that
// exists when it is constructed.
void InstallNamespaceLoader() { NamespaceLoaderClass = &NewNamespaceLoader; }

} // namespace vx::host
