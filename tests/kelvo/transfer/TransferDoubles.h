// Doubles of the library's transfer objects (a Jingle file session, a
// stream-initiation offer and its receive) and of the program around the
// transfer panels, which journals what the panels ask of it. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/history/FakeMessage.h"
#include "kelvo/transfer/TransferHost.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vxtest {

using vx::HRESULT;
using vx::WideString;

// Plays the parts that the transfer panels talk to, with public fields that are both script and
// journal: a test writes the values the getters return, and reads back the counters and lists that
// the calls fill. The file session adds its file side to the plain session, and an offer hands out
// the receive object it owns. Nothing runs by itself: starting, ending or accepting leaves the
// states alone, and only Cancel on the receive changes one. Host() ties callbacks to the fields of
// the surrounding FakeProgram, so panel and test look at the same data.
class FakeJingle : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxJingleSession> {
public:
    // Initiator starts empty, so a test that cares who began the session has to fill it in. Sid
    // can also change from the other side, through Set_SessionID.
    WideString Initiator, Jid = u"peer@kelvo.local/pc", Sid = u"sid1";
    std::int32_t Used = 0;
    int Starts = 0, Terminates = 0;
    vx::TVxJingleSessionState State = vx::XMPPJssInitiate;

    // The comma operator counts the call and then yields S_OK. State stays as it was, so a test
    // that wants the session to move on sets State itself.
    HRESULT Start() override { return ++Starts, vx::S_OK; }
    HRESULT Terminate() override { return ++Terminates, vx::S_OK; }
    HRESULT Get_State(vx::TVxJingleSessionState* r) override { return *r = State, vx::S_OK; }
    HRESULT Get_Initiator(WideString* r) override { return *r = Initiator, vx::S_OK; }
    HRESULT Get_Responder(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Get_SessionID(WideString* r) override { return *r = Sid, vx::S_OK; }
    HRESULT Set_SessionID(const WideString& v) override { return Sid = v, vx::S_OK; }
    HRESULT Get_JID(WideString* r) override { return *r = Jid, vx::S_OK; }
    HRESULT Get_UsedTime(std::int32_t* r) override { return *r = Used, vx::S_OK; }
    HRESULT Get_LastError(std::int32_t* r) override { return *r = 0, vx::S_OK; }
};

// Deriving from FakeJingle gives one object both interfaces, so a State set by the test is seen
// whether the code holds it as a session or as a file session.
class FakeFileSession : public vx::VxImplements<FakeJingle, vx::IVxJingleFileSession> {
public:
    WideString Name = u"report.txt";
    // Size, Transferred and Progress are independent: with Transferred at 5000 of 10000, Progress
    // still reads 0 until the test sets it.
    std::int64_t Size = 10000, Transferred = 0;
    std::int32_t Progress = 0;
    bool Complete = false;
    std::vector<WideString> Inits;

    HRESULT Get_FileName(WideString* r) override { return *r = Name, vx::S_OK; }
    HRESULT Set_FileName(const WideString& v) override { return Name = v, vx::S_OK; }
    HRESULT Get_FileSize(std::int64_t* r) override { return *r = Size, vx::S_OK; }
    // The narrowing cast keeps the value only up to 2147483647; a test with a larger Size has to
    // look at the 64-bit getter.
    HRESULT Get_FileSize32(std::int32_t* r) override { return *r = static_cast<std::int32_t>(Size), vx::S_OK; }
    HRESULT Get_Description(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Set_Description(const WideString&) override { return vx::S_OK; }
    HRESULT Get_Progress(std::int32_t* r) override { return *r = Progress, vx::S_OK; }
    HRESULT Get_FileStream(vx::IVxStream** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    HRESULT Set_FileStream(vx::IVxStream*) override { return vx::E_NOTIMPL; }
    HRESULT Get_IsComplete(vx::WordBool* r) override
    {
        return *r = Complete ? vx::VARIANT_TRUE : vx::VARIANT_FALSE, vx::S_OK;
    }
    HRESULT Get_RangeOffset(std::int64_t* r) override { return *r = 0, vx::S_OK; }
    HRESULT Set_RangeOffset(std::int64_t) override { return vx::S_OK; }
    HRESULT Get_RangeLength(std::int64_t* r) override { return *r = 0, vx::S_OK; }
    HRESULT Set_RangeLength(std::int64_t) override { return vx::S_OK; }
    HRESULT Get_TransferSize(std::int64_t* r) override { return *r = Transferred, vx::S_OK; }
    // Keeps the path and touches no file, so a test that needs the file on disk creates it. A
    // second call adds a second entry instead of replacing the first.
    HRESULT Init(const WideString& path) override { return Inits.push_back(path), vx::S_OK; }
};

class FakeReceive : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxAsynchronous> {
public:
    // Start does not move this on; the test steps it through the states it wants the panel to see.
    vx::TVxAsynchronousState State = vx::VxasStarting;
    std::int32_t Progress = 0;
    std::int64_t Max = 0;
    WideString Status;
    int Cancels = 0;

    HRESULT Start() override { return vx::S_OK; }
    HRESULT Paush() override { return vx::S_OK; }
    // The state changes within the call, so the very next Get_State reports VxasCanced. A repeated
    // cancel still counts, which lets a test tell one from two.
    HRESULT Cancel() override { return ++Cancels, State = vx::VxasCanced, vx::S_OK; }
    HRESULT Get_Progress(std::int32_t* r) override { return *r = Progress, vx::S_OK; }
    HRESULT Get_LastStatus(WideString* r) override { return *r = Status, vx::S_OK; }
    HRESULT Get_LastError(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Get_State(vx::TVxAsynchronousState* r) override { return *r = State, vx::S_OK; }
    HRESULT Get_Max(std::int64_t* r) override { return *r = Max, vx::S_OK; }
    HRESULT Get_Max32(std::int32_t* r) override { return *r = static_cast<std::int32_t>(Max), vx::S_OK; }
};

class FakeOffer : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxXMPPFileTransferRecv> {
public:
    WideString From = u"peer@kelvo.local/pc", Name = u"photo.png";
    std::int64_t Size = 10000;
    struct Accepted {
        WideString path;
        std::int64_t offset, length;
    };
    std::vector<Accepted> Accepts;
    int Denies = 0;
    // Exists from the start, so a test can set its State or Progress before the offer is accepted.
    vx::ComPtr<FakeReceive> Receive = vx::MakeCom<FakeReceive>();

    HRESULT Accept(const WideString& path, std::int64_t offset, std::int64_t length,
                   vx::IVxAsynchronous** r) override
    {
        // The journal entry comes first, then the caller gets a reference of its own: Detach gives
        // up the temporary's count without releasing it, while Receive keeps the offer's.
        // Accepting twice leaves two entries but hands out the same receive object.
        Accepts.push_back({path, offset, length});
        *r = vx::ComPtr<vx::IVxAsynchronous>(Receive.Get()).Detach();
        return vx::S_OK;
    }
    HRESULT AcceptToStream(vx::IVxStream*, std::int64_t, std::int64_t, vx::IVxAsynchronous** r) override
    {
        // The out pointer is cleared along with the failure code, and nothing is added to Accepts,
        // so that list shows accepts to a path only.
        return *r = nullptr, vx::E_NOTIMPL;
    }
    HRESULT Deny() override { return ++Denies, vx::S_OK; }
    HRESULT Get_FromJID(WideString* r) override { return *r = From, vx::S_OK; }
    HRESULT Get_SessionID(WideString* r) override { return *r = u"si1", vx::S_OK; }
    HRESULT Get_FileName(WideString* r) override { return *r = Name, vx::S_OK; }
    HRESULT Get_Comment(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Get_ModifyDate(double* r) override { return *r = 0, vx::S_OK; }
    HRESULT Get_HashCode(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Get_MimeType(WideString* r) override { return r->clear(), vx::S_OK; }
    HRESULT Get_FileSize(std::int64_t* r) override { return *r = Size, vx::S_OK; }
    HRESULT Get_FileSize32(std::int32_t* r) override { return *r = static_cast<std::int32_t>(Size), vx::S_OK; }
};

// The program around the panels: the own JID, a connected session, the pool
// (kept with the outgoing flag), answers to questions and save dialogs, and a
// clock the test moves.
struct FakeProgram {
    WideString OwnFull = u"me@kelvo.local/Kelvo";
    // Gates NewMessage alone; the other callbacks work the same when it is false.
    bool Connected = true;
    struct Pooled {
        vx::ComPtr<FakeMessage> message;
        bool outgoing;
    };
    std::vector<Pooled> Pool;
    std::vector<WideString> Questions;
    // Used up from the front, one for each question. With {true} queued the first question gets
    // yes and the second, finding the queue empty, gets no.
    std::deque<bool> Answers;
    std::vector<std::pair<WideString, WideString>> Errors;
    struct SaveAsk {
        std::string name, filter;
        bool prompt;
    };
    std::vector<SaveAsk> SaveAsks;
    // Empty means that the save dialog yields no path. Unlike Answers it is not used up, so the
    // same answer serves every ask until the test changes it.
    std::optional<std::string> SaveAnswer;
    std::vector<std::string> Opened, Located;
    // Stands still until the test changes it, so time-dependent results do not hang on how fast
    // the test runs.
    std::int64_t Now = 100000;

    vx::transfer::TVxTransferHost Host()
    {
        // The callbacks hold a pointer to this object and read its fields when called. A change
        // made after Host() therefore takes effect, but the FakeProgram must outlive the host and
        // must not be moved meanwhile.
        vx::transfer::TVxTransferHost host;
        host.OwnFullJID = [this] { return OwnFull; };
        host.NewMessage = [this]() -> vx::ComPtr<vx::IVxXMPPMessage> {
            if (!Connected)
                return nullptr;
            // The outer ComPtr takes its own reference before the temporary from MakeCom drops its
            // one at the end of the statement.
            return vx::ComPtr<vx::IVxXMPPMessage>(vx::MakeCom<FakeMessage>().Get());
        };
        host.ProcessMessage = [this](vx::IVxXMPPMessage* m, bool outgoing) {
            // The cast is unchecked, so only messages that came from NewMessage, or other
            // FakeMessage objects, may be passed here. The ComPtr keeps the message alive for the
            // test after the panel lets go of it.
            Pool.push_back({vx::ComPtr<FakeMessage>(static_cast<FakeMessage*>(m)), outgoing});
        };
        host.Confirm = [this](const WideString& text) {
            Questions.push_back(text);
            // The emptiness test must come first, since front() on an empty deque is undefined.
            // The answer is copied before pop_front destroys the element.
            const bool answer = !Answers.empty() && Answers.front();
            if (!Answers.empty())
                Answers.pop_front();
            return answer;
        };
        host.ShowError = [this](const WideString& caption, const WideString& text) {
            Errors.emplace_back(caption, text);
        };
        host.AskSaveFile = [this](const std::string& name, const std::string& filter, bool prompt) {
            SaveAsks.push_back({name, filter, prompt});
            return SaveAnswer;
        };
        host.OpenFile = [this](const std::string& path) { Opened.push_back(path); };
        host.LocateFile = [this](const std::string& path) { Located.push_back(path); };
        host.Clock = [this] { return Now; };
        return host;
    }
};

} // namespace vxtest
