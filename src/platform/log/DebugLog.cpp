#include "platform/log/DebugLog.h"

#include "platform/com/ModuleLoader.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace vx {

namespace {

struct DebugLibrary {
    void* handle = nullptr;
    DebugMsgFn msg = nullptr;
    DebugOptionFn option = nullptr;

    DebugLibrary()
    {
        const char* custom = std::getenv("KELVO_DEBUGLOG");
        const std::string name = custom && *custom ? custom : kDebugLogLibrary;
        const std::string beside = (ProgramDir() / name).string();
        handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        msg = reinterpret_cast<DebugMsgFn>(dlsym(handle, "DebugMsg"));
        option = reinterpret_cast<DebugOptionFn>(dlsym(handle, "DebugOption"));
    }
    DebugLibrary(const DebugLibrary&) = delete;
    DebugLibrary& operator=(const DebugLibrary&) = delete;
};

// Never unloaded: destructors of other static objects still log at exit,
// after this one would have been destroyed.
DebugLibrary& Library()
{
    static DebugLibrary& lib = *new DebugLibrary;
    return lib;
}

} // namespace

void DebugLogWrite(std::string_view text, std::uint8_t kind)
{
    DebugLibrary& lib = Library();
    if (!lib.msg)
        return;
    const std::string line(text);
    lib.msg(line.c_str(), kind);
}

void DebugLogOption(std::uint8_t option, std::int32_t value)
{
    if (DebugLibrary& lib = Library(); lib.option)
        lib.option(option, value);
}

bool DebugLogLoaded() { return Library().msg != nullptr; }

} // namespace vx
