// Dates of the file format: the text that the Chinese (PRC) locale gives an
// OLE date ("2024/1/15 10:30:00", the date alone at midnight, the time alone
// on day 0), and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sharbox {

// The locale text, to the nearest second; empty for a value outside the
// calendar (years 100 to 9999).
std::string OleDateToText(double date);
// Reads "Y/M/D", "Y-M-D", "H:MM", "H:MM:SS" (with optional fractions of a
// second) or both, date first; also a plain day number. Nothing for any
// other text.
std::optional<double> OleDateFromText(std::string_view text);

} // namespace sharbox
