// The trace routine of the media units (packets, sound, video, the media
// thread): one short line to the debug log. Any thread.
#pragma once

#include <functional>
#include <string>

namespace vx {

// printf-style; the line goes to the debug log and to the hook when one is set.
void MediaTrace(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Also hands every trace line to the hook (tests watch the lines this way);
// an empty function removes it. Set it while no media thread runs.
void SetMediaTraceHook(std::function<void(const std::string&)> hook);

} // namespace vx
