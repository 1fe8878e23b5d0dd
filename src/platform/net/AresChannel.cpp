/*
 * Opens a c-ares channel for the object's lifetime, after initialising the library on first use.
 */
#include "platform/net/AresChannel.h"

#include "platform/net/NetError.h"

#include <mutex>

namespace vx {

AresChannel::AresChannel(std::chrono::milliseconds timeout)
{
    static std::once_flag once;
    // Kept after the one call, so that later constructors fail too if it failed.
    static int initResult = ARES_SUCCESS;
    std::call_once(once, [] { initResult = ares_library_init(ARES_LIB_INIT_ALL); });
    if (initResult != ARES_SUCCESS)
        throw ENetError(std::string("DNS resolver: ") + ares_strerror(initResult));

    ares_options options{};
    // c-ares reads only the option fields the mask names; at 0 its own settings hold.
    int mask = 0;
    if (timeout.count() > 0) {
        options.timeout = static_cast<int>(timeout.count());
        options.tries = 1;
        mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    }
    const int r = ares_init_options(&channel_, &options, mask);
    if (r != ARES_SUCCESS)
        throw ENetError(std::string("DNS resolver: ") + ares_strerror(r));
}

AresChannel::~AresChannel()
{
    if (channel_)
        ares_destroy(channel_);
}

} // namespace vx
