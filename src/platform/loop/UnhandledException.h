// Where an exception goes that escapes a window procedure, a timer or a
// worker thread without a handler of its own. The host installs its handler;
// the default writes the message to the debug log and standard error.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace vx {

using UnhandledExceptionHandler = std::function<void(std::exception_ptr)>;

// Installs a handler (an empty one restores the default); returns the one it
// replaces. The handler may be called on any thread.
UnhandledExceptionHandler SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);

// Passes the exception to the installed handler; never throws.
void HandleException(std::exception_ptr e) noexcept;

// Runs the body; an exception it lets escape goes to the installed handler.
template <class F>
void Guarded(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

// The message of an exception, for logs.
std::string ExceptionMessage(std::exception_ptr e);

} // namespace vx
