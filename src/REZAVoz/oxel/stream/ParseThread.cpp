#include "REZAVoz/oxel/stream/ParseThread.h"

#include "REZAVoz/oxel/stream/AwaitedAnswers.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XmlChars.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vx {

TParseThread::TParseThread(TXMLStream* stream, WideString rootName, std::size_t maxStanza,
                           TParseQueue::Limits queueLimits)
    : queue_(queueLimits), _stream(stream), attached_(stream != nullptr), _root_tag(rootName),
      cutter_(std::move(rootName), maxStanza)
{
    if (stream)
        awaited_ = stream->Awaited();
    cutter_.SetKeepLarge([awaited = awaited_](const TStreamCutter::Dropped& start) {
        // The server's stream error is kept whatever its text's size: its
        // condition says why the stream ends (the text is cut once parsed).
        return start.name == u"stream:error" ||
               (awaited && awaited->Wants(start.name, start.type, start.id, start.from));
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
    if (resetParser_.exchange(false))
        NewTagParser();
    return Deliver(cutter_.PushUtf8(bytes));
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

bool TParseThread::Enqueue(std::unique_ptr<TXMLTag> tag, std::size_t sourceUnits, bool dropped)
{
    if (batching_) {
        batch_.push_back({std::move(tag), nullptr, {}, TParseQueue::ElementBytes(sourceUnits), dropped});
        return batch_.size() < static_cast<std::size_t>(kWakeEvery) || FlushBatch();
    }
    // Waits while the main thread is behind: the connection is not read meanwhile.
    if (!queue_.Put(std::move(tag), sourceUnits, [this] { FlushWake(); }, dropped))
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
    Enqueue(std::move(tag), fragment.size());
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
    auto note = std::make_unique<TXMLTag>(IsXmlName(dropped.name) ? dropped.name : WideString(u"unnamed"));
    const std::pair<const char16_t*, const WideString*> attributes[] = {
        {u"id", &dropped.id}, {u"from", &dropped.from}, {u"type", &dropped.type}};
    for (const auto& [name, value] : attributes)
        if (!value->empty())
            note->setAttribute(name, *value);
    note->setAttribute(u"dropped", Utf8ToWide(dropped.why));
    return Enqueue(std::move(note), 0, true);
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
