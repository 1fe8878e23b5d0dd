// Media trace lines: formatted once, sent to the debug log and the optional hook.
#include "REZAVoz/jingle2/media/MediaTrace.h"

#include "VxCommon/VxDebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vx {
namespace {

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& Hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

} // namespace

void MediaTrace(const char* pattern, ...)
{
    char line[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(line, sizeof line, pattern, args);
    va_end(args);
    DebugMsg(line);
    std::lock_guard lock(HookLock());
    if (Hook())
        Hook()(line);
}

void SetMediaTraceHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(HookLock());
    Hook() = std::move(hook);
}

} // namespace vx
