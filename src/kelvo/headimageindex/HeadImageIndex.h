// The index file "HeadImages.xml" of a head-picture list: its entries read
// from and written to text. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::host {

// One index entry as read: file name (already a plain name) and description.
using THeadImageIndexEntry = std::pair<std::string, WideString>;

// The entries of an index text, in document order. An "image" element
// lacking either attribute is left out, and so is one whose file name is no
// plain name once reduced (ReduceHeadImageName). Text that is no index
// gives none.
std::vector<THeadImageIndexEntry> ParseHeadImageIndex(std::string_view text);
// Whether the text is an index (a document whose root is the list), even one
// of no entries: a text that is not is a damaged index.
bool IsHeadImageIndex(std::string_view text);
// The index text of the entries (UTF-8, with its declaration).
std::string HeadImageIndexText(const std::vector<THeadImageIndexEntry>& entries);
// The last part of a path (after "/" or "\"); empty for "", "." and "..".
// Names from an index never leave the list's folder.
std::string ReduceHeadImageName(std::string_view name);

} // namespace vx::host
