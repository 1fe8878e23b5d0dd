// TSignal: one named signal of the session's chain, an ordered list of
// listeners. Changes asked for while the signal runs are applied when the
// outermost invocation ends.
#pragma once

#include "REZAVoz/oxel/signals/SignalListener.h"
#include "platform/sys/CriticalSection.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {

class TSignalDispatcher;
class TXMLTag;

enum TChangeListOps { cl_add = 0, cl_delete = 1 };

struct TChangeListEvent {
    TSignalListener* l = nullptr;
    std::string event;
    TChangeListOps op = cl_add;
    std::unique_ptr<TSignalListener> owned; // the listener of a queued add
};

class TSignal {
public:
    explicit TSignal(std::string name);
    virtual ~TSignal();
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;

    const std::string& Event() const noexcept { return _my_event; }
    // For reports ("Signal Class: ").
    virtual const char* ClassName() const noexcept { return "TSignal"; }

    // Appends the listener under the event text and records its number with
    // the dispatcher. Running invocations do not call it.
    virtual bool addListener(const std::string& event, std::unique_ptr<TSignalListener> l);
    // False when the listener is not here, or when the signal is running (the
    // removal is then queued and the listener is no longer called).
    bool delListener(TSignalListener* l);
    virtual void Invoke(const std::string& event, TXMLTag* tag);
    void processChangeList();

    int Count() const;
    bool Invoking() const noexcept { return _invoking > 0; }
    TSignalDispatcher* Dispatcher = nullptr;

protected:
    struct Entry {
        std::string event;
        std::unique_ptr<TSignalListener> l;
    };
    struct Snapshot {
        const std::string& event;
        TSignalListener* l;
    };
    // The listeners present when an invocation begins, in order, read one
    // at a time under the lock without copying them. Listeners added while it
    // runs come after them (an entry keeps its place: appending to a deque
    // moves no element, and removals wait for the outermost invocation).
    // Only inside an InvokeScope.
    class SnapshotRange {
    public:
        class Iterator {
        public:
            Iterator(TSignal& s, std::size_t i) : s_(&s), i_(i) {}
            Snapshot operator*() const;
            Iterator& operator++() noexcept
            {
                ++i_;
                return *this;
            }
            bool operator!=(const Iterator& other) const noexcept { return i_ != other.i_; }

        private:
            TSignal* s_;
            std::size_t i_;
        };
        Iterator begin() const noexcept { return {s_, 0}; }
        Iterator end() const noexcept { return {s_, n_}; }

    private:
        friend class TSignal;
        SnapshotRange(TSignal& s, std::size_t n) : s_(s), n_(n) {}
        TSignal& s_;
        std::size_t n_;
    };
    SnapshotRange TakeSnapshot();
    // Runs `call`; an exception of the std::exception family goes to the
    // dispatcher's handler. False when the call raised.
    bool Guarded(TSignalListener& l, const std::string& event, TXMLTag* tag, const std::function<void()>& call);

    // Counts a running invocation; the outermost end applies queued changes,
    // also when a listener's exception ends the invocation early.
    class InvokeScope {
    public:
        explicit InvokeScope(TSignal& s) : s_(s) { ++s_._invoking; }
        ~InvokeScope() { End(); }
        InvokeScope(const InvokeScope&) = delete;
        InvokeScope& operator=(const InvokeScope&) = delete;
        void End() noexcept;

    private:
        TSignal& s_;
        bool ended_ = false;
    };

    std::string _my_event;
    CriticalSection FSync;
    std::deque<Entry> listeners_;
    std::deque<TChangeListEvent> _change_list;
    int _invoking = 0;
};

// Lower-cases A..Z and trims blanks, for matching event texts.
std::string NormalizeEvent(const std::string& event);

} // namespace vx
