// The markup of one fragment as the stream cutter saw it while cutting it,
// for the tag parser to build its tree without reading the text again.
// Written and read on the reader thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// One piece of a fragment, in document order; offsets count from the
// fragment's "<". A start tag is followed by its attributes.
struct TMarkupSpan {
    enum Kind : std::uint8_t {
        kStartTag,  // at/length: the element's name; flag: it ends with "/>"
        kAttribute, // at/length: the name; value...: the value inside its quotes; flag: it holds a reference
        kEndTag,
        kText,      // flag: it holds a reference
        kCData,     // the text inside a CDATA section
    };
    Kind kind = kText;
    bool flag = false;
    std::size_t at = 0;
    std::size_t length = 0;
    std::size_t valueAt = 0;
    std::size_t valueLength = 0;
};

} // namespace vx
