// A reproducible XMPP-like stream: messages, presences, roster and disco
// results, with mixed ASCII and CJK text.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

struct GeneratedStream {
    std::string text;      // UTF-8, stream header first, stream end last
    size_t stanzas = 0;    // top-level elements after the header
};

GeneratedStream GenerateStream(size_t approxBytes, unsigned seed = 1);

} // namespace bench
