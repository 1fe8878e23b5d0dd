// The file of a user's short sentences (shortsentence.xml): its text for a
// list of sentences, and the sentences read from such a text. No state.
#pragma once

#include "platform/text/WideString.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

// One sentence as the file holds it; the flags are -1 or 0.
struct TShortSentenceRecord {
    WideString Sentence;
    WideString JID;
    WideString Group;
    std::int32_t ShortCut = 0;
    std::int16_t SendDirect = 0;
    std::int16_t IsHtml = 0;

    bool operator==(const TShortSentenceRecord&) const = default;
};

// The sentences of the text in document order, or nothing when the text is
// not a list: not well-formed XML, no root element, or a value that cannot be
// read (a shortcut that is no 32-bit decimal, a flag that is neither a
// boolean name nor a number). A missing or empty child gives its default.
std::optional<std::vector<TShortSentenceRecord>> ParseShortSentences(std::string_view text);

// The whole file: declaration with the version only, root
// "ShortSentencelist", one indented element per line. Characters that XML
// cannot carry are left out of the texts.
std::string ShortSentencesText(const std::vector<TShortSentenceRecord>& list);

} // namespace vx::host
