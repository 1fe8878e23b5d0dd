/*
 * Runs an ordered list of listeners that may change while it is running. An invocation opens an
 * InvokeScope, walks the entries that were there at its start, and calls each one with the lock
 * released. Removals asked for meanwhile only mark the listener and join a queue, which the end of
 * the outermost scope empties through processChangeList. The dispatcher is told of added and freed
 * listeners so that its table of numbers stays in step.
 */
#include "REZAVoz/oxel/signals/Signal.h"

#include "REZAVoz/oxel/signals/SignalDispatcher.h"

#include <mutex>

namespace vx {

namespace {
int g_nextListenerId = 0; // main thread only
}

TSignalListener::TSignalListener() : cb_id(g_nextListenerId++) {}

std::string NormalizeEvent(const std::string& event)
{
    size_t b = 0;
    size_t e = event.size();
    // The cast keeps bytes above 127, the parts of UTF-8 letters, from counting as negative and
    // being trimmed as blanks.
    while (b < e && static_cast<unsigned char>(event[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(event[e - 1]) <= ' ')
        --e;
    std::string out = event.substr(b, e - b);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

TSignal::TSignal(std::string name) : _my_event(std::move(name)) {}

TSignal::~TSignal() = default;

int TSignal::Count() const
{
    std::lock_guard lock(const_cast<CriticalSection&>(FSync));
    return int(listeners_.size());
}

bool TSignal::addListener(const std::string& event, std::unique_ptr<TSignalListener> l)
{
    TSignalListener* raw = l.get();
    {
        std::lock_guard lock(FSync);
        listeners_.push_back({event, std::move(l)});
    }
    // Called after FSync is released: DeleteListener takes the dispatcher's lock before the
    // signal's, and the opposite order here could deadlock.
    if (Dispatcher)
        Dispatcher->AddListenerInfo(raw->cb_id, this, raw);
    return true;
}

bool TSignal::delListener(TSignalListener* l)
{
    // Declared outside the locked block so that the listener, with whatever its callback captured,
    // is destroyed after the lock is released and its number forgotten.
    std::unique_ptr<TSignalListener> doomed;
    {
        std::lock_guard lock(FSync);
        auto it = listeners_.begin();
        while (it != listeners_.end() && it->l.get() != l)
            ++it;
        if (it == listeners_.end())
            return false;
        if (_invoking > 0) {
            // Removed when the outermost invocation ends; until then skipped,
            // since its owner may already be gone.
            if (!l->removed) {
                l->removed = true;
                _change_list.push_back({l, {}, cl_delete, nullptr});
            }
            return false;
        }
        doomed = std::move(it->l);
        listeners_.erase(it);
    }
    if (Dispatcher)
        Dispatcher->RemoveListenerInfo(doomed->cb_id);
    return true;
}

void TSignal::processChangeList()
{
    while (true) {
        TChangeListEvent change;
        {
            std::lock_guard lock(FSync);
            if (_change_list.empty() || _invoking > 0)
                return;
            // Taken out one at a time, since delListener must run without this lock held. If a new
            // invocation has begun, the rest waits for its end.
            change = std::move(_change_list.front());
            _change_list.pop_front();
        }
        if (change.op == cl_delete)
            delListener(change.l);
        else if (change.owned)
            addListener(change.event, std::move(change.owned));
    }
}

TSignal::SnapshotRange TSignal::TakeSnapshot()
{
    std::lock_guard lock(FSync);
    // The count is fixed here: with three listeners at the start, a fourth added by a callback
    // first hears the next event.
    return {*this, listeners_.size()};
}

TSignal::Snapshot TSignal::SnapshotRange::Iterator::operator*() const
{
    std::lock_guard lock(s_->FSync);
    const Entry& e = s_->listeners_[i_];
    return {e.event, e.l.get()};
}

bool TSignal::Guarded(TSignalListener& l, const std::string& event, TXMLTag* tag, const std::function<void()>& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        if (Dispatcher)
            Dispatcher->handleException(*this, e, tag, event, l);
        return false;
    }
}

void TSignal::InvokeScope::End() noexcept
{
    // Makes a second End harmless, as the destructor calls it again after an explicit one.
    if (ended_)
        return;
    ended_ = true;
    --s_._invoking;
    if (s_._invoking == 0)
        s_.processChangeList();
}

void TSignal::Invoke(const std::string& event, TXMLTag* tag)
{
    // Only listeners with an event text of their own need the normalised event.
    std::string lowered;
    bool normalized = false;
    InvokeScope scope(*this);
    for (const Snapshot& s : TakeSnapshot()) {
        if (s.l->removed)
            continue;
        if (!s.event.empty() && !normalized) {
            lowered = NormalizeEvent(event);
            normalized = true;
        }
        // An empty text hears every event. Any other may occur anywhere in the event, so "session"
        // matches "/session/dns"; it is compared as stored and must therefore be in lower case.
        if (s.event.empty()) {
            Guarded(*s.l, event, tag, [&] {
                if (s.l->callback)
                    s.l->callback(event, tag);
            });
        } else if (lowered.find(s.event) != std::string::npos && s.l->callback) {
            // Not guarded: the exception reaches whoever fired the event.
            s.l->callback(event, tag);
        }
    }
}

} // namespace vx
