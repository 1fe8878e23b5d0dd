// X11 display check over xcb: one connection per call (or the caller's), the
// extension queries sent together and then answered.
#include "platform/sys/X11Display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace vx {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};

struct ReplyFree {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Extensions the X server offers: asked for all at once, then collected.
// A Wayland session serves its X11 clients through XWayland, which newer
// versions also announce as an extension.
bool InWaylandSession()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

constexpr const char* kXWayland =
    "the X11 display is XWayland, where the Wayland compositor keeps the keyboard and the screen";

X11DisplayCheck Check(xcb_connection_t* connection, std::initializer_list<std::string_view> extensions)
{
    if (InWaylandSession())
        return {false, kXWayland};
    std::vector<std::string_view> names{"XWAYLAND"};
    names.insert(names.end(), extensions.begin(), extensions.end());
    std::vector<xcb_query_extension_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const std::string_view name : names)
        cookies.push_back(xcb_query_extension(connection, static_cast<uint16_t>(name.size()), name.data()));

    X11DisplayCheck result{true, {}};
    for (size_t i = 0; i < names.size(); ++i) {
        std::unique_ptr<xcb_query_extension_reply_t, ReplyFree> reply(
            xcb_query_extension_reply(connection, cookies[i], nullptr));
        if (!reply) {
            // Collect the remaining replies all the same, so none stays queued.
            if (result.available)
                result = {false, "the X11 display stopped answering"};
            continue;
        }
        const bool present = reply->present != 0;
        if (!result.available)
            continue;
        if (i == 0 && present)
            result = {false, kXWayland};
        else if (i > 0 && !present)
            result = {false, "the X11 display lacks the extension " + std::string(names[i])};
    }
    return result;
}

} // namespace

X11DisplayCheck CheckX11Display(std::initializer_list<std::string_view> extensions)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return {false, "no X11 display (DISPLAY is not set)"};
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(display, nullptr));
    if (xcb_connection_has_error(connection.get()))
        return {false, std::string("cannot connect to the X11 display ") + display};
    return Check(connection.get(), extensions);
}

X11DisplayCheck CheckX11Display(xcb_connection_t* connection, std::initializer_list<std::string_view> extensions)
{
    if (!connection || xcb_connection_has_error(connection))
        return {false, "no X11 connection"};
    return Check(connection, extensions);
}

} // namespace vx
