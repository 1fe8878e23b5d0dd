#include "REZAVoz/oxel/stream/XMLStream.h"

#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/ReceivedElement.h"
#include "REZAVoz/oxel/stream/AwaitedAnswers.h"
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/log/DebugLog.h"
#include "platform/loop/MessageLoop.h"

#include <chrono>

namespace vx {

TXMLStream::TXMLStream(WideString rootName)
    : _root_tag(std::move(rootName)),
      awaited_(std::make_shared<TAwaitedAnswers>()),
      FHandle([this](UINT msg, WPARAM wParam, LPARAM lParam) { return MsgCallback(msg, wParam, lParam); })
{
}

TXMLStream::~TXMLStream()
{
    *alive_ = false;
    DetachThread();
}

void TXMLStream::JabberMessage(TJabberMsg&) {}

const TParseQueue* TXMLStream::ParseQueue() const noexcept { return _thread ? &_thread->Queue() : nullptr; }

bool TXMLStream::ReaderWaits() const noexcept { return _thread && _thread->InSynchronize(); }

LRESULT TXMLStream::MsgCallback(UINT msg, WPARAM, LPARAM lParam)
{
    if (msg != WM_JABBER)
        return 0;
    TJabberMsg jm{WM_JABBER, static_cast<std::int32_t>(lParam)};
    JabberMessage(jm);
    return 0;
}

void TXMLStream::DetachThread()
{
    if (!_thread)
        return;
    std::shared_ptr<TParseThread> thread = std::move(_thread);
    thread->DetachStream();
    thread->Terminate();
    // Joined here, so the thread frees its connection before the stream is
    // gone; one that does not end in time is waited for later. Inside one
    // of the thread's own synchronised events it cannot end before this
    // returns: it is kept and ends right after.
    if (thread->InSynchronize() || !thread->WaitFor(kReaderJoinLimit))
        KeepReaderThread(std::move(thread));
}

void TXMLStream::LetThreadFinish()
{
    if (!_thread)
        return;
    std::shared_ptr<TParseThread> thread = std::move(_thread);
    thread->DetachStream();
    thread->Terminate();
    KeepReaderThread(std::move(thread));
}

void TXMLStream::Deliver(int code)
{
    if (FConnected) {
        PostMessage(Handle(), WM_JABBER, 0, code);
        return;
    }
    TJabberMsg msg{WM_JABBER, code};
    JabberMessage(msg);
}

bool TXMLStream::DeliverRest()
{
    const std::shared_ptr<const bool> alive = alive_;
    DeliverItems(false);
    return *alive && _active;
}

void TXMLStream::DeliverItems(bool bounded)
{
    if (!_thread)
        return;
    const std::shared_ptr<TParseThread> thread = _thread;
    const std::shared_ptr<const bool> alive = alive_;
    // From here on the reader sends a new wake-up for what it queues: a
    // listener that pumps the loop (a synchronous request) still hears it.
    thread->WakeTaken();
    // A bounded batch per wake-up: under a flood the reader refills the queue
    // as fast as it is emptied, and the loop's other work (timers, posted
    // calls, the windows) must get its turn between two batches.
    const auto until = std::chrono::steady_clock::now() + kDeliverTime;
    TParsedItem item;
    for (std::size_t taken = 0; _active && _thread == thread; ++taken) {
        if (bounded && (taken >= kDeliverBatch || std::chrono::steady_clock::now() >= until)) {
            // The rest goes with the next wake-up, behind what is queued now;
            // one the reader sent meanwhile serves as well. Without a loop to
            // yield to, delivery goes on.
            if (!thread->MarkWake() || PostMessage(Handle(), WM_JABBER, 0, WM_XML))
                return;
            thread->WakeTaken();
        }
        if (!thread->Take(item))
            return;
        if (item.dropped) {
            {
                // A request kept past the depth bound comes with its text:
                // its answer may echo it (see ReceivedSource).
                const TXMLTag* const outer = delivering_;
                WideString outerSource = std::move(deliveringSource_);
                delivering_ = item.tag.get();
                deliveringSource_ = std::move(item.text);
                AnswerDropped(*item.tag);
                if (!*alive)
                    return;
                delivering_ = outer;
                deliveringSource_ = std::move(outerSource);
            }
            // An answer read past fails the request it answers.
            const WideStringView type = item.tag->AttributeView(u"type");
            if (*alive && item.tag->Name() == u"iq" && (type == u"result" || type == u"error"))
                DoCallbacks("dropped", item.tag.get());
            if (!*alive)
                return;
            continue;
        }
        if (!item.tag) {
            if (!item.text.empty())
                DoDataCallbacks(false, item.text);
        } else if (DataWanted()) {
            DoDataCallbacks(false, item.tag->XML());
        }
        if (!*alive)
            return;
        if (TXMLTag* const tag = item.tag.get()) {
            // A listener that keeps the element shares it; the next Take
            // hands it back to the reader to free unless it is still shared.
            const TReceivedElement received(item.tag, item.shared);
            // A request's text as it came, for an answer that echoes it (a
            // listener's nested loop may deliver others meanwhile).
            const TXMLTag* const outer = delivering_;
            WideString outerSource = std::move(deliveringSource_);
            delivering_ = tag;
            deliveringSource_ = std::move(item.text);
            DoCallbacks("xml", tag);
            if (!*alive)
                return;
            delivering_ = outer;
            deliveringSource_ = std::move(outerSource);
        }
    }
}

bool TXMLStream::DeliverOldestText()
{
    if (!_thread || !DataWanted())
        return true;
    const std::shared_ptr<const bool> alive = alive_;
    if (const WideString text = _thread->GetData(); !text.empty())
        DoDataCallbacks(false, text);
    return *alive;
}

bool TXMLStream::DataWanted() const { return OnData && (!OnDataWanted || OnDataWanted()); }

void TXMLStream::SendTag(const TXMLTag& tag) { Send(tag.XML()); }

void TXMLStream::TimeOut()
{
    TJabberMsg msg{WM_JABBER, WM_TIMEOUT};
    JabberMessage(msg);
}

std::unique_ptr<TXMLTag> TXMLStream::StreamErrorTag(const std::string& condition)
{
    auto tag = std::make_unique<TXMLTag>(u"stream:error");
    tag->AddTag(Utf8ToWide(condition))->setAttribute(u"xmlns", u"urn:ietf:params:xml:ns:xmpp-streams");
    return tag;
}

void TXMLStream::AnswerDropped(const TXMLTag& note)
{
    DebugLogWrite("Dropped a received <" + WideToUtf8(note.Name()) + "> stanza past the " +
                      WideToUtf8(note.GetAttribute(u"dropped")) + " bound (id \"" + WideToUtf8(note.GetAttribute(u"id")) +
                      "\", from \"" + WideToUtf8(note.GetAttribute(u"from")) + "\")",
                  0);
    // A request is never left waiting: it is refused as the policy's to refuse.
    const WideStringView type = note.AttributeView(u"type");
    if (note.Name() != u"iq" || (type != u"get" && type != u"set"))
        return;
    if (OnDroppedRequest) {
        const auto answer = OnDroppedRequest;
        answer(note);
        return;
    }
    SendTag(DroppedRequestAnswer(note));
}

TXMLTag TXMLStream::DroppedRequestAnswer(const TXMLTag& note)
{
    TXMLTag answer = IqErrorAnswer(note, u"modify", u"policy-violation");
    if (note.GetAttribute(u"from").empty())
        answer.removeAttribute(u"to");
    return answer;
}

void TXMLStream::MarkOwnStreamError(TXMLTag& error)
{
    error.setAttribute(u"origin", u"client");
}

bool TXMLStream::IsOwnStreamError(const TXMLTag& error)
{
    return error.AttributeView(u"origin") == u"client";
}

void TXMLStream::ResetParser()
{
    if (_thread)
        _thread->ResetParser();
}

void TXMLStream::RegisterStreamCallback(TSignalMethod<TSignalEvent> callback)
{
    auto listener = std::make_unique<TSignalListener>();
    listener->callback = std::move(callback.code);
    listener->classname = std::move(callback.classname);
    listener->methodname = std::move(callback.methodname);
    _callbacks.push_back(std::move(listener));
}

void TXMLStream::DoCallbacks(const std::string& event, std::unique_ptr<TXMLTag> tag)
{
    DoCallbacks(event, tag.get());
}

void TXMLStream::DoCallbacks(const std::string& event, TXMLTag* tag)
{
    const std::shared_ptr<const bool> alive = alive_;
    // By index: a listener may register another one meanwhile.
    for (std::size_t i = 0; i < _callbacks.size(); ++i) {
        const TSignalEvent callback = _callbacks[i]->callback;
        if (callback)
            callback(event, tag);
        if (!*alive)
            return;
    }
}

void TXMLStream::DoDataCallbacks(bool send, const WideString& text)
{
    if (OnData) {
        const TDataEvent handler = OnData;
        handler(send, text);
    }
}

} // namespace vx
