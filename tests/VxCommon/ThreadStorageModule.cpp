// A module whose only thread-local storage is one small block, loaded with
// dlopen as the plugins are; each thread that touches it gets its own copy.
namespace {
thread_local char gBlock[40];
} // namespace

extern "C" __attribute__((visibility("default"))) char* ThreadStorageBlock()
{
    return gBlock;
}
