// A recursive lock in the style of a Windows critical section; also a
// standard Lockable, so std::lock_guard and std::scoped_lock take it.
#pragma once

#include <mutex>

namespace vx {

class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace vx
