// Splitting of the program's command URIs (command line, own URL protocols,
// links in the chat view) into their five parts. Pure function, any thread.
#pragma once

#include "platform/text/WideString.h"

#include <cstddef>
#include <string>

namespace vx {

// Two forms are understood, the first match anywhere in the text counting:
//   scheme "://" From ["/" To] ["?" Command [";" Params]]   (From a bare address)
//   scheme ":" To ["?" Command [";" Params]]
// All five outputs are emptied first; Protocol is the text before the first
// ":" and stays set when nothing matches. False when there is no ":" or no match.
// Params is returned whole; callers split it themselves ("&" or "|").
bool ParseVxUri(WideStringView uri, WideString& protocol, WideString& from, WideString& params,
                WideString& command, WideString& to);

// Where ParseVxUri finds Params in the text: their first unit and their
// length. False when it finds none (no match, or no parameters).
bool FindVxUriParams(WideStringView uri, std::size_t& start, std::size_t& length);

// The expression (Perl dialect) by which a JID is matched above; other
// matchers of addresses in links and picture URLs use the same one.
std::string VxJidPattern();

} // namespace vx
