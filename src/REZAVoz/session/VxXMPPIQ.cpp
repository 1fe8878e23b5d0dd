#include "REZAVoz/session/VxXMPPIQ.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"

#include <chrono>

namespace vx {

namespace {

bool CoreActive() { return MainSession && MainSession->GetActive(); }

} // namespace

TVxXMPPIQ::TVxXMPPIQ() : FQueryTag(std::make_unique<TXMLTag>(u"query"))
{
    if (MainSession)
        FID = MainSession->generateID();
}

TVxXMPPIQ::~TVxXMPPIQ() = default;

void TVxXMPPIQ::SetXMLNS(const WideString& ns)
{
    FXMLNS = ns;
    FQueryTag->setAttribute(u"xmlns", ns);
}

void TVxXMPPIQ::SendAsync(TCallback callback)
{
    if (FIQType < XMPPiqGet || FIQType > XMPPiqError)
        RaiseHResult(E_INVALIDARG);
    TJabberSession& core = CoreSession();
    auto iq = std::make_unique<TJabberIQ>(core, FTimeOut,
                                          TSignalMethod<TSignalEvent>(std::move(callback), "TVxXMPPIQ", "Callback"),
                                          FID.empty() ? core.generateID() : FID);
    iq->iqType = VxXMPPIQTypeArray[FIQType];
    iq->toJid = FToJID;
    if (!FXMLNS.empty())
        iq->setNamespace(FXMLNS);
    iq->qTag->ClearAll();
    iq->qTag->AssignTag(*FQueryTag);
    TJabberIQ::Send(std::move(iq));
}

TXMLTag* TVxXMPPIQ::SendSync()
{
    MessageLoop* loop = MessageLoop::Current();
    if (!loop || !loop->IsMainThread())
        throw Exception("A synchronous IQ waits on the main thread's loop");
    // Shared with the callback, which may come after this object is gone.
    struct TWait {
        bool done = false;
        std::unique_ptr<TXMLTag> answer;
    };
    auto wait = std::make_shared<TWait>();
    FResultTag.reset();
    SendAsync([wait](const std::string& event, TXMLTag* tag) {
        if (wait->done)
            return;
        wait->done = true;
        if (event == "xml" && tag)
            wait->answer = std::make_unique<TXMLTag>(*tag);
    });
    // The core counts the time-out; the pump ends with the callback, when the
    // connection goes or when the application is told to end.
    loop->PumpUntil([&] { return wait->done || loop->Terminated() || !CoreActive(); }, std::chrono::hours(24));
    if (loop->Terminated())
        loop->Quit(); // the outer loop ends as well
    if (wait->answer) {
        FResultTag = std::move(wait->answer);
        return FResultTag.get();
    }
    wait->done = true; // a late answer is dropped
    RaiseHResult(CoreActive() ? XMPP_E_TIMEOUT : XMPP_E_NOT_CONNECTED);
}

} // namespace vx
