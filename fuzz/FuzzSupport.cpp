// Linked into every fuzz target: what LeakSanitizer is to pass over.
// Blocks GLib (pulled in by the system libraries) caches for the whole
// process, and the C library's per-thread dlerror() text, are no leaks of ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n"
           "leak:_dlerror_run\n";
}
