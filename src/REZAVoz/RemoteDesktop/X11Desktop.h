// The sharing side's X11 ends: the screen through MIT-SHM with DAMAGE's raw
// rectangles as change notices (capture thread), and input replayed through
// XTEST (owner's thread). Each opens its own X connection on its own thread.
#pragma once

#include "REZAVoz/RemoteDesktop/RDDesktop.h"

#include <functional>
#include <memory>
#include <string>

namespace rd {

// True when this session may share its screen: $DISPLAY names an X server that
// is not XWayland, offers MIT-SHM, DAMAGE and XTEST, and no Wayland session is
// running (the platform's X11 check). `reason` says why not otherwise (empty
// when sharing is possible). Any thread.
bool X11SharingAvailable(std::string* reason = nullptr);

// Captures an area of the root window of $DISPLAY.
std::unique_ptr<IRDScreenSource> CreateX11ScreenSource();

// Replays pointer and keys on $DISPLAY (Windows virtual keys through the current
// keyboard map); clipboard text goes to `setClipboard` (the host owns the clipboard).
std::unique_ptr<IRDInputSink> CreateX11InputSink(std::function<void(const std::string& utf8)> setClipboard);

// The X key symbol for a Windows virtual-key code, 0 when there is none.
unsigned long VirtualKeyToKeysym(std::uint32_t virtualKey) noexcept;

} // namespace rd
