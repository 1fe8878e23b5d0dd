// LeakSanitizer runs with use_tls=0 (see scripts/test.sh), so it cannot see
// the thread-local caches where GLib, loaded with QtCore, keeps what its
// start-up constructor allocates; those blocks are not leaks of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}
