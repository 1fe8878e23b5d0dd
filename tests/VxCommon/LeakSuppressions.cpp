// LeakSanitizer runs with use_tls=0 (see scripts/test.sh), so it cannot see
// blocks that are reachable only from thread-local storage: the caches where
// GLib, loaded with QtCore, keeps what its start-up constructor allocates, and
// the C library's per-thread dlerror() text after a failed dlopen. Neither is
// a leak of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n"
           "leak:_dlerror_run\n";
}
