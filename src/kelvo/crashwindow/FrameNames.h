// The frames of a crash report's stack that belong to the program's own
// modules, named from those modules' own symbols and line tables (elfutils'
// libdwfl): the handler that wrote the report could name only exported
// functions. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace vx::host {

// The report's text with every unnamed frame of a module found in one of
// `folders` (or its Plugins folder) followed by " = <function> (<file>:<line>)".
// A frame is a line as glibc writes it ("path/kelvo(+0x5777ef) [0x...]") or as
// the report's own stack writes it ("(005777ef){kelvo}"). Other lines, and
// frames of other modules, stay as they are.
std::string NameFrames(const std::string& text, const std::vector<std::string>& folders);

} // namespace vx::host
