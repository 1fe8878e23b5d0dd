// Whether this session has an X11 display with the extensions a feature needs
// (global hot keys, idle time, screen capture, desktop sharing), so that all of
// them give the same answer on XWayland and on machines without a display.
// Any thread; each call makes its own requests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

struct xcb_connection_t;

namespace vx {

struct X11DisplayCheck {
    bool available = false;
    // Why the display cannot be used, for a log line; empty when available.
    std::string reason;
};

// Connects to the display $DISPLAY names and asks for each extension by its
// protocol name ("XTEST", "DAMAGE", "MIT-SHM", ...). A display served by
// XWayland does not count: there the compositor keeps the keyboard and the
// screen to itself.
X11DisplayCheck CheckX11Display(std::initializer_list<std::string_view> extensions);
// The same on a connection the caller already holds (a toolkit's own).
X11DisplayCheck CheckX11Display(xcb_connection_t* connection, std::initializer_list<std::string_view> extensions);

} // namespace vx
