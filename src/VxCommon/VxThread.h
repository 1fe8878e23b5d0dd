// Common base of the library's worker threads (IQ workers, transfers, remote
// desktop): the platform's thread, made with Thread::Create<T>.
#pragma once

#include "platform/sys/Thread.h"

namespace vx {

class TVxThread : public Thread {
protected:
    TVxThread() = default;
};

} // namespace vx
