// Small date and text functions of the roster's module (the legacy stamp's
// reader, JabberToDateTime, lives with the other stamps in XMLDateTime.h).
#pragma once

#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "platform/com/Errors.h"
#include "platform/text/WideString.h"

#include <vector>

namespace vx {

// The roster module's own reader of the legacy stamp "yyyymmddThh:nn:ss"
// (UTC) into local time, for callers that must tell an unreadable stamp from
// a missing one: fields that are not numbers, or a time part that cannot be
// read, raise EConvertError; a date or time that does not exist (month 13,
// day 32) gives the current local time. (The lenient reader in XMLDateTime.h
// gives the current local time for every failure.)
namespace JabberUtils {
TDateTime JabberToDateTime(WideStringView text);
}

// A text that is not the number or date it should be.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// "yyyymmddThh:nn:ss" of the value itself (no zone conversion).
WideString DateTimeToJabber(TDateTime value);
// Trims the text and appends each maximal run of characters that are not
// separators; empty pieces are never added.
void split(WideStringView text, std::vector<WideString>& list, WideStringView separators);

} // namespace vx
