/*
 * Routes escaped exceptions to one shared handler, or to the default when none is installed.
 */
#include "platform/loop/UnhandledException.h"

#include "platform/log/DebugLog.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace vx {

namespace {

std::mutex handlerMutex;
UnhandledExceptionHandler installed;

void DefaultHandler(std::exception_ptr e)
{
    const std::string line = "Unhandled exception: " + ExceptionMessage(e);
    DebugLogWrite(line, 2);
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

UnhandledExceptionHandler SetUnhandledExceptionHandler(UnhandledExceptionHandler handler)
{
    std::lock_guard lock(handlerMutex);
    return std::exchange(installed, std::move(handler));
}

void HandleException(std::exception_ptr e) noexcept
{
    try {
        // Copied under the lock and called outside it, so the handler may itself call
        // SetUnhandledExceptionHandler without a deadlock, and a replacement on another thread
        // doesn't destroy it mid-call.
        UnhandledExceptionHandler handler;
        {
            std::lock_guard lock(handlerMutex);
            handler = installed;
        }
        if (handler)
            handler(e);
        else
            DefaultHandler(e);
    } catch (...) {
        // A failing handler must not take the loop down with it.
    }
}

std::string ExceptionMessage(std::exception_ptr e)
{
    try {
        // An exception_ptr can't be looked into; raising it again lets the catch clauses sort it
        // by type. A null one must not be rethrown, hence the check.
        if (e)
            std::rethrow_exception(e);
        return "no exception";
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace vx
