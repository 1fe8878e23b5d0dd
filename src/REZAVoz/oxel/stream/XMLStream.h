// TXMLStream: the transport-independent half of a connection, the one the
// session talks to. A transport's reader thread (TParseThread) hands its
// events to the main thread through the stream's hidden window as WM_JABBER
// messages carrying an event code; the stream turns them into calls of its
// listeners: "xml" (with the element), "connected", "disconnected",
// "commerror", "commtimeout", "ssl-error" (with an "ssl" element) and
// "stream-error" (with the "stream:error" element the client ended the
// stream with, when the server sent what the stream may not carry) and
// "dropped" (with the note of an IQ answer read past without being kept).
#pragma once

#include "REZAVoz/oxel/prefs/ConnectionSettings.h"
#include "REZAVoz/oxel/signals/SignalListener.h"
#include "platform/loop/MessageTarget.h"
#include "platform/text/WideString.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx {

class TAwaitedAnswers;
class TParseQueue;
class TParseThread;
class TXMLTag;

// The window message and the event codes it carries in its LPARAM.
constexpr UINT WM_JABBER = 6246;
enum TJabberEvent : int {
    WM_XML = 8025,          // parsed elements wait in the reader's queue
    WM_HTTPPROXY = 8026,    // defined, never sent
    WM_COMMERROR = 8027,    // the connection failed or the server ended the stream
    WM_DROPPED = 8028,      // defined, never sent
    WM_CONNECTED = 8030,    // the transport is connected
    WM_DISCONNECTED = 8031, // the connection is closed
    WM_DEBUG = 8032,        // defined, never sent
    WM_SOCKET = 8034,       // a text waits in the reader's queue
    WM_TIMEOUT = 8035,      // the connection timed out
};

struct TJabberMsg {
    UINT msg = WM_JABBER;
    std::int32_t lparam = 0;
};

// Sees every text sent (send true) and received.
using TDataEvent = std::function<void(bool send, const WideString& text)>;
// Whether the data event wants the received text now (building it costs).
using TDataWanted = std::function<bool()>;

class TXMLStream {
public:
    virtual ~TXMLStream();
    TXMLStream(const TXMLStream&) = delete;
    TXMLStream& operator=(const TXMLStream&) = delete;

    // Handles one event code on the main thread; the base ignores them all.
    virtual void JabberMessage(TJabberMsg& msg);
    // Starts connecting; returns at once.
    virtual void Connect(const TConnectionSettings& settings) = 0;
    virtual void Send(const WideString& xml) = 0;
    // Ends the connection or the attempt without blocking. Before Connected
    // is set the listeners hear the end before this returns, and may free the
    // stream then; afterwards they hear it from the message queue.
    virtual void Disconnect() = 0;
    // TLS can still be started on this connection.
    virtual bool isSSLCapable() = 0;
    // STARTTLS after the server's "proceed": the handshake runs on the calling
    // thread; failures are raised, also when TLS cannot be started here.
    virtual void EnableSSL() = 0;
    // Stream compression after the server's "compressed".
    virtual void EnableCompression() = 0;

    // Ends the connection or the attempt as timed out: our end tag when the
    // stream is open, then "commtimeout" and "disconnected".
    void TimeOut();
    // Send of the element's XML; the caller keeps the element.
    void SendTag(const TXMLTag& tag);
    // A new stream on the same connection: the next received text is parsed
    // by a new tag parser.
    void ResetParser();
    void RegisterStreamCallback(TSignalMethod<TSignalEvent> callback);
    // The "stream:error" element with the condition (RFC 6120 stream errors).
    static std::unique_ptr<TXMLTag> StreamErrorTag(const std::string& condition);
    // A stream error we sent (the server's text broke the stream) is marked
    // so after it went out, before the listeners see it: for them the server
    // did not end the session, the connection was lost.
    static void MarkOwnStreamError(TXMLTag& error);
    // A stanza read past because it was past the stream's bounds (its note
    // carries its name, id, from and type): logged, and a request among
    // them answered: by OnDroppedRequest when set (the session, whose gate
    // every answer passes), else with a policy-violation error.
    void AnswerDropped(const TXMLTag& note);
    // The error the stream gives a request it read past.
    static TXMLTag DroppedRequestAnswer(const TXMLTag& note);
    static bool IsOwnStreamError(const TXMLTag& error);

    // Calls every listener in order, then frees the element. Stops when a
    // listener frees the stream.
    void DoCallbacks(const std::string& event, std::unique_ptr<TXMLTag> tag);
    // Calls every listener in order; the element stays the caller's.
    void DoCallbacks(const std::string& event, TXMLTag* tag);
    void DoDataCallbacks(bool send, const WideString& text);
    // OnData is set and OnDataWanted, when set, says yes.
    bool DataWanted() const;

    // Set by the session once authentication starts: from then on the reader
    // thread posts its events instead of waiting for the main thread.
    bool Connected() const noexcept { return FConnected; }
    void SetConnected(bool connected) noexcept { FConnected = connected; }
    HWND Handle() const noexcept { return FHandle.Handle(); }
    // From Connect until the connection ends; events are dropped otherwise.
    bool Active() const noexcept { return _active; }
    const WideString& LocalIP() const noexcept { return _local_ip; }
    // Why the last connection attempt or connection ended; empty when it
    // ended on request or by the server's graceful close.
    const std::string& LastError() const noexcept { return _last_error; }
    // What the reader thread has parsed and the main thread not yet taken;
    // none without a reader thread.
    const TParseQueue* ParseQueue() const noexcept;
    // The reader thread waits for the main thread to take one of its events
    // (before Connected is set: "connected" with its certificate verdict, an
    // element).
    bool ReaderWaits() const noexcept;
    // The answers to our own requests that may be past the soft size bound;
    // shared with the reader thread.
    const std::shared_ptr<TAwaitedAnswers>& Awaited() const noexcept { return awaited_; }

    TDataEvent OnData;
    TDataWanted OnDataWanted;
    // Answers a request read past (its note); the stream sends nothing itself.
    std::function<void(const TXMLTag& note)> OnDroppedRequest;
    // The text of the element the listeners are handling now, as it was
    // received, when it is a request (an IQ get or set), or of the request
    // being answered as read past (kept when only its depth was past the
    // bound); empty otherwise.
    WideStringView ReceivedSource(const TXMLTag& tag) const noexcept
    {
        return &tag == delivering_ ? WideStringView(deliveringSource_) : WideStringView();
    }

    // The most entries, and the longest time, one wake-up hands over.
    static constexpr std::size_t kDeliverBatch = 64;
    static constexpr std::chrono::milliseconds kDeliverTime{15};

protected:
    explicit TXMLStream(WideString rootName);

    // False once the stream is destroyed; kept by callers whose listeners may
    // free the stream.
    std::shared_ptr<const bool> Liveness() const { return alive_; }
    // Ends the reader thread and waits for it (see kReaderJoinLimit); nothing
    // more reaches this stream.
    void DetachThread();
    // Ends the reader thread without waiting: it finishes what it does (a
    // last post) on its own and is waited for at unload and exit.
    void LetThreadFinish();
    // Handles an event code the way the reader thread would: directly before
    // Connected is set, else through the message queue.
    void Deliver(int code);
    // Main thread, on WM_XML or WM_SOCKET: hands over everything the reader
    // thread has queued, in order: a text to the data event; an element's
    // XML text to the data event (when it is wanted), then the element to
    // the listeners ("xml"), who may share it (ShareReceived) but not change
    // it. Stops once the stream is inactive, its thread changed or a
    // listener freed it, and after kDeliverBatch entries or kDeliverTime:
    // the rest then follows from a new wake-up, behind the work already
    // queued in the loop.
    void DeliverQueued() { DeliverItems(true); }
    // Main thread, as the connection ends and before the end is reported:
    // hands over all the reader thread queued, without yielding, so nothing
    // read before the end is lost or comes after it. False when a listener
    // freed the stream or ended the connection itself.
    bool DeliverRest();
    // Main thread: the text of the oldest queued entry to the data event.
    // False when a listener freed the stream.
    bool DeliverOldestText();

    std::atomic<bool> FConnected{false};
    std::atomic<bool> _active{false};
    WideString _root_tag;
    WideString _local_ip;
    std::string _last_error;
    std::shared_ptr<TParseThread> _thread;
    std::shared_ptr<TAwaitedAnswers> awaited_;

private:
    LRESULT MsgCallback(UINT msg, WPARAM wParam, LPARAM lParam);
    void DeliverItems(bool bounded);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::unique_ptr<TSignalListener>> _callbacks;
    const TXMLTag* delivering_ = nullptr;
    WideString deliveringSource_;
    MessageTarget FHandle;
};

} // namespace vx
