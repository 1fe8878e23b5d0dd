#include "platform/log/DebugLog.h"

#include "platform/com/ModuleLoader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
        // Code like every module: loaded only when nobody but this user or
        // the system can change it (ModuleLoader), and only from the file
        // named, never from wherever a search of library folders finds one.
        const char* custom = std::getenv("KELVO_DEBUGLOG");
        const std::filesystem::path name = custom && *custom ? custom : kDebugLogLibrary;
        std::error_code ec;
        const std::filesystem::path file = !name.has_parent_path() ? ProgramDir() / name
                                           : name.is_absolute()    ? name
                                                                   : std::filesystem::absolute(name, ec);
        std::error_code exists;
        if (ec || !std::filesystem::exists(file, exists))
            return;
        handle = ModuleLoader::Instance().Load(file);
        if (!handle) {
            std::fprintf(stderr, "%s\n", ModuleLoader::Instance().LastError().c_str());
            return;
        }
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
