#include "REZAVoz/oxel/stream/ParseThread.h"

#include "REZAVoz/oxel/stream/AwaitedAnswers.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"
#include "platform/net/TlsIOHandler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace vx {

// The reader's builder: a thread that builds the trees of the cuts the
// reader hands it, in order, and queues them as the reader would, while the
// reader reads and cuts the next ones. At most kPending cuts wait: past that
// the reader waits for room, so a flood stays bounded here as in the queue.
// What building raises is kept and raised on the reader thread at its next
// hand-over or wait, and nothing handed over after it is built. A cut built
// comes back to the reader for its rooms (see TStreamCutter::Handover).
class TParseThread::Builder {
public:
    static constexpr std::size_t kPending = 4;
    // A cut whose text or spans grew past these (a large stanza, one of many
    // elements) is not kept for its room.
    static constexpr std::size_t kKeptText = 1 << 20;
    static constexpr std::size_t kKeptSpans = 1 << 16;

    explicit Builder(TParseThread& owner) : owner_(owner), thread_([this] { Run(); }) {}
    ~Builder() { Finish(); }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Reader thread: a cut to hand the next one over in.
    std::unique_ptr<TStreamCutter::Cut> Spare()
    {
        std::lock_guard lock(lock_);
        if (spare_.empty())
            return std::make_unique<TStreamCutter::Cut>();
        std::unique_ptr<TStreamCutter::Cut> cut = std::move(spare_.back());
        spare_.pop_back();
        return cut;
    }

    // Reader thread: queues the cut for building, waiting for room; false
    // once building stopped.
    bool Hand(std::unique_ptr<TStreamCutter::Cut> cut)
    {
        std::unique_lock lock(lock_);
        done_.wait(lock, [&] { return pending_.size() < kPending || stopped_ || failure_; });
        RaiseFailure();
        if (stopped_)
            return false;
        pending_.push_back(std::move(cut));
        work_.notify_one();
        return true;
    }

    // Reader thread: false once building stopped, without waiting.
    bool Going()
    {
        std::lock_guard lock(lock_);
        RaiseFailure();
        return !stopped_;
    }

    // Reader thread: waits until all handed over is built; false once building stopped.
    bool Wait()
    {
        std::unique_lock lock(lock_);
        done_.wait(lock, [&] { return (pending_.empty() && !busy_) || failure_; });
        RaiseFailure();
        return !stopped_;
    }

    // Builds what was handed over, then ends.
    void Finish() noexcept
    {
        {
            std::lock_guard lock(lock_);
            finishing_ = true;
        }
        work_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void RaiseFailure()
    {
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    void Run() noexcept
    {
        std::unique_lock lock(lock_);
        for (;;) {
            work_.wait(lock, [&] { return !pending_.empty() || finishing_; });
            if (pending_.empty())
                return;
            std::unique_ptr<TStreamCutter::Cut> cut = std::move(pending_.front());
            pending_.pop_front();
            // After a failure or a stop nothing more is built.
            bool building = !stopped_ && !failed_;
            busy_ = true;
            lock.unlock();
            std::exception_ptr failure;
            if (building) {
                try {
                    building = owner_.Deliver(*cut);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            const bool keep = cut->text.capacity() <= kKeptText && cut->spans.capacity() <= kKeptSpans;
            lock.lock();
            busy_ = false;
            stopped_ = stopped_ || !building;
            if (failure) {
                failed_ = true;
                failure_ = failure;
            }
            if (keep && spare_.size() < kPending)
                spare_.push_back(std::move(cut));
            done_.notify_all();
        }
    }

    TParseThread& owner_;
    std::mutex lock_;
    // The builder waits for work; the reader for room, or for all to be built.
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::unique_ptr<TStreamCutter::Cut>> pending_;
    std::vector<std::unique_ptr<TStreamCutter::Cut>> spare_;
    std::exception_ptr failure_;
    bool busy_ = false;
    bool stopped_ = false;
    bool failed_ = false;
    bool finishing_ = false;
    // Last: started once the rest is there.
    std::thread thread_;
};

TParseThread::TParseThread(TXMLStream* stream, WideString rootName, std::size_t maxStanza,
                           TParseQueue::Limits queueLimits)
    : queue_(queueLimits), _stream(stream), attached_(stream != nullptr), _root_tag(rootName),
      cutter_(std::move(rootName), maxStanza)
{
    if (stream)
        awaited_ = stream->Awaited();
    cutter_.SetKeepLarge([awaited = awaited_](const TStreamCutter::Dropped& start) {
        // (A stream error past the bound is read past like any stanza: its
        // note keeps its condition and the start of its text.)
        return awaited && awaited->Wants(start.name, start.type, start.id, start.from);
    });
    NewTagParser();
}

void TParseThread::NewTagParser()
{
    // As deep as the cutter lets a stanza through: deeper ones it drops.
    _tag_parser = std::make_unique<TXMLTagParser>();
    _tag_parser->SetMaxDepth(static_cast<int>(cutter_.Bounds().maxDepth));
}

TParseThread::~TParseThread() = default;

bool TParseThread::Push(WideStringView text)
{
    if (resetParser_.exchange(false))
        NewTagParser();
    return Deliver(cutter_.PushText(text));
}

bool TParseThread::PushUtf8(std::string_view bytes)
{
    if (resetParser_.exchange(false)) {
        WaitBuilt();
        NewTagParser();
    }
    const TStreamCutter::Cut& cut = cutter_.PushUtf8(bytes);
    // Connected, the builder takes a large read's cut that ends nothing. The
    // rest is delivered here, after all handed over before it: a small read
    // (a stanza or a few: handing it over would cost a wake-up of the builder
    // for each, and gain nothing), anything before the stream is connected
    // (the main thread must see each element before the next read), the
    // stream's end and a refusal.
    if (useBuilder_ && bytes.size() >= kHandOverFrom && cut.error.empty() && !cut.streamEnded && !cut.badNames &&
        StreamConnected())
        return HandOver(cut);
    WaitBuilt();
    return Deliver(cut);
}

bool TParseThread::HandOver(const TStreamCutter::Cut& cut)
{
    if (!builder_)
        builder_ = std::make_unique<Builder>(*this);
    // A read that finished no stanza leaves the text where it is (a large
    // stanza is not moved once per read).
    if (cut.fragments.empty() && cut.dropped.empty())
        return !Terminated() && Attached() && builder_->Going();
    std::unique_ptr<TStreamCutter::Cut> handed = builder_->Spare();
    cutter_.Handover(*handed);
    return builder_->Hand(std::move(handed));
}

void TParseThread::WaitBuilt()
{
    // Stopped building or not, what comes next tests the thread's state itself.
    if (builder_)
        builder_->Wait();
}

void TParseThread::Execute()
{
    // What the reader reports as it ends (an exception's report comes after
    // Execute) follows everything it handed over.
    struct Finish {
        TParseThread& thread;
        ~Finish()
        {
            if (thread.builder_)
                thread.builder_->Finish();
        }
    } finish{*this};
    Thread::Execute();
}

bool TParseThread::Deliver(const TStreamCutter::Cut& cut)
{
    // Connected as the push begins: its elements are queued in batches. The
    // flag clears only while the main thread handles an element after which
    // nothing more may be read the old way (compression starting); what this
    // read brought is parsed already either way.
    batching_ = StreamConnected();
    // Whatever ends the push (also a refusal), what was parsed is queued and
    // announced before anything that follows it.
    struct AtEnd {
        TParseThread& thread;
        ~AtEnd()
        {
            thread.batching_ = false;
            try {
                thread.FlushBatch();
                thread.FlushWake();
            } catch (...) {
                // No main thread to tell (the loop has ended).
            }
        }
    } atEnd{*this};
    // Stanzas past the bounds were read past; their notes go in their place.
    std::size_t dropped = 0;
    const auto notesUpTo = [&](std::size_t fragments) {
        for (; dropped < cut.dropped.size() && cut.dropped[dropped].after <= fragments; ++dropped)
            if (!QueueDropped(cut.dropped[dropped]))
                return false;
        return true;
    };
    for (std::size_t i = 0; i < cut.fragments.size(); ++i) {
        if (Terminated() || !Attached() || !notesUpTo(i))
            return false;
        ParseTags(cut.fragments[i], cut.Spans(i));
    }
    if (Terminated() || !Attached() || !notesUpTo(cut.fragments.size()))
        return false;
    if (!cut.error.empty())
        Refuse(cut.condition, cut.error);
    if (cut.streamEnded) {
        FlushBatch();
        FlushWake();
        SetErrorText("The server ended the stream");
        doMessage(WM_COMMERROR);
        return false;
    }
    return true;
}

bool TParseThread::Enqueue(std::unique_ptr<TXMLTag> tag, std::size_t sourceUnits, bool dropped, WideString source)
{
    if (batching_) {
        batch_.push_back({std::move(tag), nullptr, std::move(source), TParseQueue::ElementBytes(sourceUnits), dropped});
        return batch_.size() < static_cast<std::size_t>(kWakeEvery) || FlushBatch();
    }
    // Waits while the main thread is behind: the connection is not read meanwhile.
    TParsedItem item{std::move(tag), nullptr, std::move(source), TParseQueue::ElementBytes(sourceUnits), dropped};
    if (!queue_.PutAll(std::span(&item, 1), [this] { FlushWake(); }))
        return false;
    Queued();
    return true;
}

bool TParseThread::FlushBatch()
{
    if (batch_.empty())
        return true;
    // What was not queued (the queue closed) is freed here, on this thread.
    struct Clear {
        std::vector<TParsedItem>& batch;
        ~Clear() { batch.clear(); }
    } clear{batch_};
    // Before waiting for room the main thread hears of what is queued already.
    const bool queued = queue_.PutAll(batch_, [this] {
        heldWakes_ = 0;
        doMessage(WM_XML);
    });
    if (queued) {
        heldWakes_ = 0;
        doMessage(WM_XML);
    }
    return queued;
}

void TParseThread::FlushWake()
{
    if (heldWakes_ == 0)
        return;
    heldWakes_ = 0;
    doMessage(WM_XML);
}

void TParseThread::Queued()
{
    {
        std::lock_guard lock(streamLock_);
        if (!_stream || !_stream->Active())
            return;
        // Connected: one wake-up for the whole push (or for every
        // kWakeEvery elements of a long one), not one per element.
        if (_stream->Connected() && ++heldWakes_ < kWakeEvery)
            return;
    }
    heldWakes_ = 0;
    doMessage(WM_XML);
}

void TParseThread::Refuse(const std::string& condition, const std::string& why)
{
    {
        std::lock_guard lock(_lock);
        streamError_ = condition;
    }
    throw EXMLStream(condition, why);
}

void TParseThread::ParseTags(WideStringView fragment, std::span<const TMarkupSpan> spans)
{
    // Built from what the cutter saw: the fragment is not scanned again.
    std::unique_ptr<TXMLTag> tag = _tag_parser->BuildCut(fragment, spans, _root_tag);
    // Not XML names: the stream is broken, not just one stanza. (Depth
    // cannot be it: the cutter drops what is deeper.)
    if (_tag_parser->Rejected() > 0)
        Refuse(kNotWellFormed, "Element nested too deep or badly named");
    // The cutter's spans must make exactly one element.
    if (!tag)
        Refuse(kNotWellFormed, "Markup that is not one element");
    if (tag->Name() == u"stream:error")
        CutStreamErrorText(*tag);
    // A request keeps its text as it came: an answer that echoes it does so
    // as the server would, attribute order and all.
    WideString source;
    if (tag->Name() == u"iq") {
        const WideStringView type = tag->AttributeView(u"type");
        if (type == u"get" || type == u"set")
            source = WideString(fragment);
    }
    Enqueue(std::move(tag), fragment.size(), false, std::move(source));
}

void TParseThread::CutStreamErrorText(TXMLTag& error)
{
    // As long as a heading: the rest of a text no one reads whole is let go.
    constexpr std::size_t kShown = 1000;
    for (TXMLTag* text : error.QueryTags(u"text")) {
        WideString data = text->Data();
        if (data.size() <= kShown)
            continue;
        std::size_t keep = kShown;
        if (data[keep - 1] >= 0xD800 && data[keep - 1] <= 0xDBFF)
            --keep; // not half a character
        data.resize(keep);
        text->ClearCData();
        text->AddCData(data);
    }
}

bool TParseThread::QueueDropped(const TStreamCutter::Dropped& dropped)
{
    if (dropped.name == u"stream:error") {
        // The server's stream error says why the stream ends: it goes on as
        // the element of its condition and the heading of its text.
        auto error = std::make_unique<TXMLTag>(u"stream:error");
        const WideString condition = IsXmlName(dropped.condition) ? dropped.condition : u"undefined-condition";
        error->AddTag(condition)->setAttribute(u"xmlns", u"urn:ietf:params:xml:ns:xmpp-streams");
        WideString raw = dropped.text;
        if (!raw.empty() && raw.back() >= 0xD800 && raw.back() <= 0xDBFF)
            raw.pop_back(); // not half a character
        if (const auto text = CreateTagFromXML(u"<text>" + raw + u"</text>"); text && !text->Data().empty()) {
            TXMLTag* heading = error->AddTag(u"text");
            heading->setAttribute(u"xmlns", u"urn:ietf:params:xml:ns:xmpp-streams");
            heading->AddCData(text->Data());
            CutStreamErrorText(*error);
        }
        return Enqueue(std::move(error), 0);
    }
    auto note = std::make_unique<TXMLTag>(IsXmlName(dropped.name) ? dropped.name : WideString(u"unnamed"));
    const std::pair<const char16_t*, const WideString*> attributes[] = {
        {u"id", &dropped.id}, {u"from", &dropped.from}, {u"type", &dropped.type}};
    for (const auto& [name, value] : attributes)
        if (!value->empty())
            note->setAttribute(name, *value);
    note->setAttribute(u"dropped", Utf8ToWide(dropped.why));
    if (!dropped.lang.empty())
        note->setAttribute(u"xml:lang", dropped.lang);
    // A request kept past the depth bound goes with its text, for an answer
    // that echoes it.
    return Enqueue(std::move(note), dropped.source.size(), true, dropped.source);
}

std::unique_ptr<TXMLTag> TParseThread::GetTag()
{
    TParsedItem item;
    while (queue_.Take(item))
        if (item.tag && !item.dropped)
            return std::move(item.tag);
    return nullptr;
}

WideString TParseThread::GetData()
{
    TParsedItem item;
    while (queue_.Take(item))
        if (!item.dropped)
            return item.tag ? item.tag->XML() : std::move(item.text);
    return {};
}

void TParseThread::Debug(const WideString& text)
{
    queue_.PutText(text);
    doMessage(WM_SOCKET);
}

void TParseThread::PostWake(TXMLStream& stream, TParseQueue& queue)
{
    if (queue.MarkWake())
        PostMessage(stream.Handle(), WM_JABBER, 0, WM_XML);
}

void TParseThread::doMessage(int code)
{
    const bool queued = code == WM_XML || code == WM_SOCKET;
    {
        std::lock_guard lock(streamLock_);
        if (!_stream || !_stream->Active())
            return;
        if (_stream->Connected()) {
            // What is queued goes with one wake-up, however much it is.
            if (queued)
                PostWake(*_stream, queue_);
            else
                PostMessage(_stream->Handle(), WM_JABBER, 0, code);
            return;
        }
    }
    // The main thread handles it while this thread waits; there the stream
    // cannot go away between the test and the call.
    struct Waiting {
        std::atomic<bool>& flag;
        explicit Waiting(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting(inSync_);
    Synchronize([this, code, queued] { Dispatch(queued ? WM_XML : code, true); });
}

void TParseThread::doMessageSync(int code) { Dispatch(code, false); }

void TParseThread::Dispatch(int code, bool activeTest)
{
    TXMLStream* stream;
    {
        std::lock_guard lock(streamLock_);
        stream = _stream;
    }
    if (!stream || (activeTest && !stream->Active()))
        return;
    if (stream->Connected()) {
        if (code == WM_XML || code == WM_SOCKET)
            PostWake(*stream, queue_);
        else
            PostMessage(stream->Handle(), WM_JABBER, 0, code);
        return;
    }
    TJabberMsg msg{WM_JABBER, code};
    try {
        stream->JabberMessage(msg);
    } catch (...) {
        // As for a posted message: a listener's failure is not the reader's.
        HandleException(std::current_exception());
    }
}

void TParseThread::DetachStream()
{
    {
        std::lock_guard lock(streamLock_);
        _stream = nullptr;
        attached_ = false;
    }
    // A reader waiting for room goes on to its end.
    queue_.Close();
}

bool TParseThread::Attached() const { return attached_; }

bool TParseThread::StreamConnected() const
{
    std::lock_guard lock(streamLock_);
    return _stream && _stream->Active() && _stream->Connected();
}

std::string TParseThread::StreamError() const
{
    std::lock_guard lock(_lock);
    return streamError_;
}

std::string TParseThread::ErrorText() const
{
    std::lock_guard lock(_lock);
    return errorText_;
}

void TParseThread::SetErrorText(std::string text)
{
    std::lock_guard lock(_lock);
    errorText_ = std::move(text);
}

namespace {

std::mutex keptLock;
std::vector<std::shared_ptr<Thread>>& KeptThreads()
{
    static auto* kept = new std::vector<std::shared_ptr<Thread>>(); // outlives the exit handlers
    return *kept;
}

} // namespace

void KeepReaderThread(std::shared_ptr<Thread> thread)
{
    static const bool atExit = [] {
        // The TLS library first: its clean-up then runs after this wait. A
        // kept thread that ends after that clean-up leaves behind what the
        // library keeps for each thread (its error queue, its random
        // generators), as a reader freed with its stream mid-verdict would.
        TlsIOHandler::StartLibrary();
        std::atexit([] {
            if (!JoinReaderThreads(kReaderJoinLimit)) {
                // Still stuck: it must not free anything while the process ends.
                std::lock_guard lock(keptLock);
                for (auto& kept : KeptThreads())
                    new std::shared_ptr<Thread>(std::move(kept)); // left to the end of the process
                KeptThreads().clear();
            }
        });
        return true;
    }();
    (void)atExit;
    std::lock_guard lock(keptLock);
    std::erase_if(KeptThreads(), [](const auto& kept) { return kept->Finished(); });
    KeptThreads().push_back(std::move(thread));
}

bool JoinReaderThreads(std::chrono::milliseconds limit)
{
    std::vector<std::shared_ptr<Thread>> threads;
    {
        std::lock_guard lock(keptLock);
        threads.swap(KeptThreads());
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<Thread>> stuck;
    for (auto& thread : threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (thread->WaitFor(std::max(left, std::chrono::milliseconds(0))))
            thread.reset(); // joined and freed here
        else
            stuck.push_back(std::move(thread));
    }
    std::lock_guard lock(keptLock);
    const bool none = stuck.empty() && KeptThreads().empty();
    for (auto& thread : stuck)
        KeptThreads().push_back(std::move(thread));
    return none;
}

} // namespace vx
