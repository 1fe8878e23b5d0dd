// Escaping of XML text and attribute values.
#pragma once

#include "platform/text/WideString.h"

namespace vx {

// "&", "<", ">" always; the apostrophe and the double quote on request.
// Every other character is copied.
WideString HTML_EscapeChars(WideStringView text, bool DoAPOS, bool DoQUOT);

// As HTML_EscapeChars; in addition the characters that XML 1.0 forbids
// (C0 controls other than tab, line feed, carriage return; U+FFFE, U+FFFF)
// are left out, since they would make the stream ill-formed.
WideString XML_EscapeChars(WideStringView text, bool DoAPOS, bool DoQUOT);

// Appending forms used by the serialiser.
void AppendXMLEscaped(WideString& out, WideStringView text, bool DoAPOS, bool DoQUOT);
// The body of a CDATA section: forbidden characters left out, and every "]]>"
// split over two sections so that the text cannot end the section early.
void AppendCDataText(WideString& out, WideStringView text);

} // namespace vx
