// The diagnostic text of a crash report and the facts of this machine it
// names: system, processor, memory, display, loaded modules, the stack.
// Any thread; the display and the focused control are read only on the Qt
// main thread.
#pragma once

#include <string>
#include <vector>

namespace vx::host {

// Facts of the operating system, from uname and /etc/os-release.
struct TSystemFacts {
    std::string Name;     // e.g. "Debian GNU/Linux 12 (bookworm)"
    std::string Machine;  // e.g. "x86_64"
    int Major = 0;        // of the kernel release
    int Minor = 0;
    int Build = 0;
    std::string Version;  // the kernel's build text
};
TSystemFacts ReadSystemFacts();
// The operating system's name and machine, and "major.minor, Build: n, "text"".
std::string OSNameText(const TSystemFacts& facts);
std::string OSVersionText(const TSystemFacts& facts);

// The return addresses of the calling thread's stack.
std::vector<void*> CaptureStack();
// One line per frame: "(offset){module} procedure + $offset".
std::vector<std::string> RenderStack(const std::vector<void*>& frames);

// Lines joined by CR LF: the message, the stack, system, processor, memory
// and display, the loaded modules and the focused controls, with
// separators between the blocks.
std::string BuildReportText(const std::string& message, const std::vector<void*>& frames);

} // namespace vx::host
