/*
 * Moves a call-back and its two names into a new listener, gives that to the base signal and
 * returns a pointer the signal owns.
 */
#include "REZAVoz/oxel/signals/BasicSignal.h"

namespace vx {

TSignalListener* TBasicSignal::addListener(const std::string& event, TSignalMethod<TSignalEvent> callback)
{
    auto l = std::make_unique<TSignalListener>();
    l->callback = std::move(callback.code);
    l->classname = std::move(callback.classname);
    l->methodname = std::move(callback.methodname);
    TSignalListener* raw = l.get();
    TSignal::addListener(event, std::move(l));
    return raw;
}

} // namespace vx
