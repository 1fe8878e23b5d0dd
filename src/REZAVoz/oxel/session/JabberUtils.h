// Small date and text functions of the roster's module (the legacy stamp's
// reader, JabberToDateTime, lives with the other stamps in XMLDateTime.h).
#pragma once

#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "platform/text/WideString.h"

#include <vector>

namespace vx {

// "yyyymmddThh:nn:ss" of the value itself (no zone conversion).
WideString DateTimeToJabber(TDateTime value);
// Trims the text and appends each maximal run of characters that are not
// separators; empty pieces are never added.
void split(WideStringView text, std::vector<WideString>& list, WideStringView separators);

} // namespace vx
