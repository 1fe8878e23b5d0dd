// Listeners of the signal chain: a callback with its number and the names
// used in exception reports, plus the filter or extra value of each kind.
#pragma once

#include "REZAVoz/oxel/xml/XPLite.h"
#include "platform/text/WideString.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace vx {

class TXMLTag;

// (event, element); the element belongs to the sender and may be none. A
// received element is read-only: a listener may share it (ShareReceived).
using TSignalEvent = std::function<void(const std::string& event, TXMLTag* tag)>;
// (event, element, text): the raw stream text of the data signal.
using TStringEvent = std::function<void(const std::string& event, TXMLTag* tag, const WideString& text)>;

// A callback with the class and method names that exception reports show.
template <class Fn>
struct TSignalMethod {
    TSignalMethod() = default;
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, TSignalMethod>)
    TSignalMethod(F&& f, std::string cls = {}, std::string method = {}) // NOLINT: implicit from a callable
        : code(std::forward<F>(f)), classname(std::move(cls)), methodname(std::move(method))
    {
    }
    Fn code;
    std::string classname;
    std::string methodname;
};

class TSignalListener {
public:
    // Takes the next number of the library-wide counter.
    TSignalListener();
    virtual ~TSignalListener() = default;
    TSignalListener(const TSignalListener&) = delete;
    TSignalListener& operator=(const TSignalListener&) = delete;

    int cb_id;
    TSignalEvent callback;
    std::string classname;
    std::string methodname;
    // Its removal is queued: no invocation calls it any more.
    bool removed = false;
};

class TPacketListener : public TSignalListener {
public:
    TXPLite& XPLite() { return *xp; }
    std::unique_ptr<TXPLite> xp = std::make_unique<TXPLite>();
};

class TStringListener : public TSignalListener {
public:
    TStringEvent strCallback;
};

} // namespace vx
