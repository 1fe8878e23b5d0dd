// TSignalDispatcher: the named signals of a session and the table of listener
// numbers; routes an event to every signal whose name begins it.
#pragma once

#include "REZAVoz/oxel/signals/Signal.h"
#include "platform/sys/CriticalSection.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vx {

// Receives the lines of an exception report.
using TSignalExceptionHandler = std::function<void(const std::vector<WideString>& report)>;

struct TListenerInfo {
    int lid;
    TSignal* sig;
    TSignalListener* l;
};

class TSignalDispatcher {
public:
    TSignalDispatcher() = default;
    ~TSignalDispatcher();
    TSignalDispatcher(const TSignalDispatcher&) = delete;
    TSignalDispatcher& operator=(const TSignalDispatcher&) = delete;

    // Appends the signal under its name; the dispatcher owns it.
    template <class S>
    S* AddSignal(std::unique_ptr<S> signal)
    {
        S* raw = signal.get();
        AddSignalImpl(std::move(signal));
        return raw;
    }
    // The signal of that name (letter case ignored), or none.
    TSignal* FindSignal(const std::string& name) const;
    int Count() const noexcept { return int(signals_.size()); }

    // Invokes every signal whose name is a prefix of the event (case ignored),
    // from the last added to the first.
    void DispatchSignal(const std::string& event, TXMLTag* tag);

    void AddListenerInfo(int lid, TSignal* sig, TSignalListener* l);
    // Removes the listener with that number; an unknown number does nothing.
    void DeleteListener(int lid);
    // Forgets a number whose listener its signal freed.
    void RemoveListenerInfo(int lid);

    void handleException(const TSignal& sig, const std::exception& e, TXMLTag* tag, const std::string& event,
                         const TSignalListener& l);
    TSignalExceptionHandler ExceptionHandler;

private:
    void AddSignalImpl(std::unique_ptr<TSignal> signal);

    CriticalSection FSync;
    std::map<int, TListenerInfo> _lid_info;
    std::vector<std::pair<std::string, std::unique_ptr<TSignal>>> signals_;
};

} // namespace vx
