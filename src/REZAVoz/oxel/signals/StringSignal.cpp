/*
 * Passes a text to each listener beside the event and element, through strCallback rather than the
 * base callback, with the base class's snapshot and guard around each call.
 */
#include "REZAVoz/oxel/signals/StringSignal.h"

namespace vx {

TStringListener* TStringSignal::addListener(TSignalMethod<TStringEvent> callback)
{
    auto l = std::make_unique<TStringListener>();
    l->strCallback = std::move(callback.code);
    l->classname = std::move(callback.classname);
    l->methodname = std::move(callback.methodname);
    TStringListener* raw = l.get();
    TSignal::addListener(std::string(), std::move(l));
    return raw;
}

void TStringSignal::Invoke(const std::string& event, TXMLTag* tag, const WideString& text)
{
    InvokeScope scope(*this);
    for (const Snapshot& s : TakeSnapshot()) {
        // An earlier callback of this run may have removed this listener, whose entry stays until
        // the run ends.
        if (s.l->removed)
            continue;
        auto* sl = static_cast<TStringListener*>(s.l);
        Guarded(*s.l, event, tag, [&] {
            if (sl->strCallback)
                sl->strCallback(event, tag, text);
        });
    }
}

} // namespace vx
