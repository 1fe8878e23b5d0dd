// TParseThread: the reader-thread base of a transport. It cuts the received
// text into the stream header and complete stanzas, parses each into an
// element tree and queues it for the main thread, which it wakes: by a
// synchronised call for each element while the stream's Connected flag is
// clear (the reader then waits), afterwards by one posted WM_XML for all it
// queues from one push of received text (and for all queued until the main
// thread takes that wake-up), sent before it waits for room in the queue and
// before anything it reports after the elements. Connected, it queues what
// one push brings in batches of up to kWakeEvery elements, each under one
// lock of the queue. The main thread takes the
// entries in order (TXMLStream::DeliverQueued); an element's text for the
// data callback is built there, and only when someone listens. A transport
// may have the trees built on a second thread of the reader's (UseBuilder):
// connected, the reader then only reads and cuts what a flood brings, and
// hands each large read's cut over.
#pragma once

#include "REZAVoz/oxel/stream/ParseQueue.h"
#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"
#include "platform/sys/Thread.h"
#include "platform/text/WideString.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vx {

class TAwaitedAnswers;
class TXMLStream;
class TXMLTag;

class TParseThread : public Thread {
public:
    // Created by Thread::Create; the transport starts it.
    TParseThread(TXMLStream* stream, WideString rootName, std::size_t maxStanza,
                 TParseQueue::Limits queueLimits = {});
    ~TParseThread() override;

    // Reader thread: one piece of decoded received text. Raises EXMLStream
    // for text the stream cannot be (see TStreamCutter; also a fragment the
    // tag parser does not read as exactly one element); its condition is then
    // kept as StreamError. A stanza past the cutter's soft bounds is queued
    // as a note for the stream to answer (see TParsedItem). Returns false once
    // the stream's end tag has arrived (WM_COMMERROR has then been sent).
    bool Push(WideStringView text);
    // Reader thread: received bytes. A character cut by the end of the bytes
    // waits for the rest; bytes that are not UTF-8 raise EXMLStream after
    // the elements of the text before them were queued. (With a builder, see
    // UseBuilder, what a push cut may still be queued after it returns.)
    bool PushUtf8(std::string_view bytes);
    // What waits for the main thread.
    const TParseQueue& Queue() const noexcept { return queue_; }
    // Reader thread: characters held for a stanza not yet whole (see TStreamCutter::Pending).
    std::size_t Pending() const noexcept { return cutter_.Pending(); }
    // Main thread: a wake-up arrived; entries queued from now on send another.
    void WakeTaken() { queue_.WakeTaken(); }
    // Main thread: true when no wake-up is on its way; the caller sends one.
    bool MarkWake() { return queue_.MarkWake(); }
    // Main thread: the oldest entry; false when none.
    bool Take(TParsedItem& item) { return queue_.Take(item); }
    // Main thread: the element of the oldest entry, or none (a text before it is dropped).
    std::unique_ptr<TXMLTag> GetTag();
    // Main thread: the text of the oldest entry (an element's XML), or empty;
    // the entry is dropped.
    WideString GetData();
    // Queues a text for the data callback and wakes the main thread.
    void Debug(const WideString& text);
    // Hands an event code to the main thread (dropped once the stream is
    // inactive or gone).
    void doMessage(int code);
    // The dispatch step on the calling thread, without the active test.
    void doMessageSync(int code);
    // Any thread: the next Push parses with a new tag parser.
    void ResetParser() noexcept { resetParser_ = true; }
    // Main thread: the stream is going; nothing more is sent to it.
    void DetachStream();
    // The thread waits for the main thread to run one of its events.
    bool InSynchronize() const noexcept { return inSync_; }
    // Why the connection ended, for the stream's LastError.
    std::string ErrorText() const;
    // The stream error condition the received text called for; empty when none.
    std::string StreamError() const;

protected:
    // Connected, what PushUtf8 cut from a large read is handed to a builder
    // thread (started on the first such push), which builds the trees and
    // queues them in order while this thread reads on. What the reader reports of the connection
    // (its end, a failure) follows what it handed over: it waits for the
    // builder first (WaitBuilt, and at the end of Execute). Before Start.
    void UseBuilder() noexcept { useBuilder_ = true; }
    // Reader thread: waits until every cut handed over is built and queued
    // (or let go: the thread is terminated or the stream gone). Raises what
    // the builder raised.
    void WaitBuilt();
    // Runs the rounds, then lets the builder finish what it was handed.
    void Execute() override;
    void SetErrorText(std::string text);
    const WideString& RootTag() const noexcept { return _root_tag; }
    // Whether a stream still listens.
    bool Attached() const;
    // Whether a stream listens and is connected (elements then go by posted wake-ups).
    bool StreamConnected() const;

private:
    class Builder;

    bool Deliver(const TStreamCutter::Cut& cut);
    // Hands the cutter's last cut to the builder; false once it stopped
    // (the thread terminated or the stream gone).
    bool HandOver(const TStreamCutter::Cut& cut);
    // Queues an element (or the note of a dropped stanza): into the batch
    // while batching, else at once, waking the main thread (see Queued).
    // False once the queue is closed.
    // `source`: the element's text, kept for a request (see TXMLStream::ReceivedSource).
    bool Enqueue(std::unique_ptr<TXMLTag> tag, std::size_t sourceUnits, bool dropped = false, WideString source = {});
    // After an element was queued: wakes the main thread, or (connected)
    // holds the wake-up back until the push ends.
    void Queued();
    // Queues the batch and wakes the main thread for it. False once the
    // queue is closed.
    bool FlushBatch();
    // Sends the wake-up held back, if any.
    void FlushWake();
    void ParseTags(WideStringView fragment, std::span<const TMarkupSpan> spans);
    // A stream error's text is cut to the length of a heading; its condition stays.
    static void CutStreamErrorText(TXMLTag& error);
    void NewTagParser();
    // Queues the note of a stanza past the bounds for the stream to answer;
    // false once the queue is closed.
    bool QueueDropped(const TStreamCutter::Dropped& dropped);
    // Posts WM_XML unless one is on its way already.
    static void PostWake(TXMLStream& stream, TParseQueue& queue);
    [[noreturn]] void Refuse(const std::string& condition, const std::string& why);
    // Main thread: posts or handles the code, as the Connected flag says.
    void Dispatch(int code, bool activeTest);

    TParseQueue queue_;
    mutable std::mutex _lock;
    std::string errorText_;
    std::string streamError_;

    mutable std::mutex streamLock_;
    TXMLStream* _stream;
    std::atomic<bool> inSync_{false};
    // Cleared (with _stream) when the stream lets go: read without the lock.
    std::atomic<bool> attached_{true};

    // Reader thread only.
    std::shared_ptr<TAwaitedAnswers> awaited_;
    WideString _root_tag;
    TStreamCutter cutter_;
    std::unique_ptr<TXMLTagParser> _tag_parser;
    std::atomic<bool> resetParser_{false};
    // Elements queued since the last wake-up was sent.
    int heldWakes_ = 0;
    static constexpr int kWakeEvery = 256;
    // The push being delivered queues in batches (the stream was connected
    // as it began), and the elements parsed for the next one.
    bool batching_ = false;
    std::vector<TParsedItem> batch_;
    // Reads of fewer bytes are built on the reader thread (see PushUtf8).
    static constexpr std::size_t kHandOverFrom = 16 * 1024;
    bool useBuilder_ = false;
    std::unique_ptr<Builder> builder_;
};

// No reader thread outlives its stream for long: a stream waits for its
// thread when it goes (up to kReaderJoinLimit); a thread stuck past that (in
// a name look-up, say) is kept here and waited for at plugin unload and at
// exit, so none still frees its connection while the process ends.
inline constexpr std::chrono::milliseconds kReaderJoinLimit{2000};
// Main thread: keeps a terminated thread that has not ended yet (a reader,
// or a connection's last drain before it closes).
void KeepReaderThread(std::shared_ptr<Thread> thread);
// Main thread: waits up to `limit` for the kept threads and frees those that ended.
// True when none is left.
bool JoinReaderThreads(std::chrono::milliseconds limit);

} // namespace vx
