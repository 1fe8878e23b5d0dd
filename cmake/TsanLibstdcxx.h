// Included first in every C++ unit of the thread sanitizer build.
// libstdc++ locks its timed mutexes (std::timed_mutex, std::recursive_timed_mutex,
// std::shared_timed_mutex) against the steady clock with pthread_mutex_clocklock
// and pthread_rwlock_clock*lock, which GCC 12's sanitizer runtime does not
// intercept: it would miss those locks and report their unlocks, and the
// order they give. Without these two switches the same waits go through the
// realtime-clock calls, which it does intercept.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK
