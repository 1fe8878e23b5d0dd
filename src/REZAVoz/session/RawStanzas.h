// XML text a host hands the session to send as it is: found well-formed as
// a whole before any of it goes, and cut into its top-level stanzas. Pure
// functions; any thread.
#pragma once

#include "platform/text/WideString.h"

#include <vector>

namespace vx {

// The deepest nesting of a stanza taken: the tag parser's bound, past which
// it would build nothing of it.
inline constexpr std::size_t kRawStanzaMaxDepth = 256;

// The top-level elements of the text, in order, as views of it. Raises
// EOleSysError with E_INVALIDARG, naming the first fault and where it lies,
// when the text is anything but whole, well-formed elements between blanks,
// or holds what an XMPP stream may not carry: comments, processing
// instructions, declarations, references other than the predefined entities
// and character references of allowed characters, characters XML forbids
// (and surrogates out of pairs), a repeated attribute, nesting past
// kRawStanzaMaxDepth. Linear in the text; it keeps only the open elements'
// names' places and the cuts.
std::vector<WideStringView> CutRawStanzas(WideStringView text);

} // namespace vx
