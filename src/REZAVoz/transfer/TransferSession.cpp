/*
 * Gives transfer code on any thread a way to use the session that lives on the main thread.
 * Everything goes through Call, which runs a function there with the session that Get confirms and
 * brings its exceptions back. SendIQ builds on Call, and SendIQWait turns its callback into a
 * blocking wait.
 */
#include "REZAVoz/transfer/TransferSession.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "platform/loop/MessageLoop.h"

#include <condition_variable>
#include <mutex>

namespace vx {

TTransferSession::TTransferSession() : FSession(MainSession), FOnMainSession(true) {}

TTransferSession::TTransferSession(TJabberSessionLink& session) : FSession(&session), FOnMainSession(false) {}

TJabberSessionLink* TTransferSession::Get() const
{
    if (!FSession)
        return nullptr;
    // Only the pointers are compared, so a main session that has been destroyed or replaced is
    // detected without touching the old object.
    if (FOnMainSession && static_cast<TJabberSessionLink*>(MainSession) != FSession)
        return nullptr;
    return FSession;
}

void TTransferSession::Call(const std::function<void(TJabberSessionLink&)>& call) const
{
    // Carries an exception of the call over to the calling thread. Caught inside run, it can't be
    // mistaken below for the failure of Synchronize that means the loop has ended.
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            if (TJabberSessionLink* session = Get())
                call(*session);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (!MessageLoop::Current()) {
        run(); // a host without a loop calls from its one thread
    } else {
        try {
            Synchronize(run);
        } catch (const std::exception&) {
            return; // the loop has ended, and the session with it
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

WideString TTransferSession::FullJid() const
{
    WideString jid;
    Call([&](TJabberSessionLink& session) { jid = session.GetFullJid(); });
    return jid;
}

void TTransferSession::SendIQ(const WideString& type, const WideString& to, std::unique_ptr<TXMLTag> child,
                              int seconds, TAnswer answer) const
{
    bool sent = false;
    // Shared because both the IQ's handler and the fallback at the end may need the callback. The
    // fallback runs on the calling thread, when Call found no session or the loop had ended.
    auto shared = std::make_shared<TAnswer>(std::move(answer));
    Call([&](TJabberSessionLink& session) {
        auto iq = std::make_unique<TJabberIQ>(
            session, seconds,
            TSignalMethod<TSignalEvent>([shared](const std::string& event, TXMLTag* tag) { (*shared)(event, tag); },
                                        "TTransferSession", "SendIQ"),
            session.generateID());
        iq->iqType = type;
        iq->toJid = to;
        // The request's child takes the place of the default query element.
        if (child) {
            iq->RemoveTag(iq->qTag);
            iq->qTag = iq->AddTag(std::move(child));
        }
        sent = true;
        TJabberIQ::Send(std::move(iq));
    });
    if (!sent)
        (*shared)("/session/disconnected", nullptr);
}

std::unique_ptr<TXMLTag> TTransferSession::SendIQWait(const WideString& type, const WideString& to,
                                                      std::unique_ptr<TXMLTag> child, int seconds) const
{
    struct Wait {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::unique_ptr<TXMLTag> answer;
    };
    // The handler holds its own reference, so an answer that comes after the wait has run out
    // still finds a live lock to take.
    auto wait = std::make_shared<Wait>();
    SendIQ(type, to, std::move(child), seconds, [wait](const std::string& event, TXMLTag* tag) {
        std::lock_guard lock(wait->lock);
        // The answer is rebuilt from its XML so that the waiter owns a tree independent of tag's
        // lifetime. Any other event leaves it null and still ends the wait.
        if (event == "xml" && tag)
            wait->answer = CreateTagFromXML(tag->XML());
        wait->done = true;
        wait->cv.notify_all();
    });
    MessageLoop* loop = MessageLoop::Current();
    // The answer is delivered on the main thread, so blocking that thread would keep it from
    // arriving; it pumps messages instead. With seconds = 5 either branch gives up after 7.
    if (loop && loop->IsMainThread()) {
        loop->PumpUntil(
            [&] {
                std::lock_guard lock(wait->lock);
                return wait->done;
            },
            std::chrono::seconds(seconds + 2));
    } else {
        std::unique_lock lock(wait->lock);
        // The IQ's own timer ends the wait; the margin covers a main thread
        // that stops pumping.
        wait->cv.wait_for(lock, std::chrono::seconds(seconds + 2), [&] { return wait->done; });
    }
    std::lock_guard lock(wait->lock);
    return std::move(wait->answer);
}

void TTransferSession::SendElement(std::unique_ptr<TXMLTag> tag) const
{
    Call([&](TJabberSessionLink& session) {
        if (session.GetActive())
            session.SendElement(*tag);
    });
}

} // namespace vx
