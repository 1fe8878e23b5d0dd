// The languages the program knows, the one it speaks (chosen once at start
// from the gettext catalogues beside the program) and translation on request.
// Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <cstddef>
#include <string>

class QComboBox;
class QObject;

namespace vx::host {

struct TLanguageEntry {
    const char16_t* Code;
    const char16_t* Name; // in English
};

// Two-letter language codes with their English names, and the regional
// forms the program names; Chinese only as "zh-cn" and "zh-tw". Codes are
// compared exactly.
extern const TLanguageEntry LanguageTable[];
extern const std::size_t LanguageTableSize;

// Table index of the code, or -1.
int LanguageCodeIndex(WideStringView code);
// English name of the code, or an empty text.
WideString LanguageName(WideStringView code);

// Appends, for every language with a catalogue of the "default" domain in the
// locale folder (locale/<code>/LC_MESSAGES/default.mo) whose code the table
// names, its name with the table index as item data, in code order.
void FillLanguageList(QComboBox& list);

// Speaks that language from now on (an empty code: the system's, as the
// environment names it); called once at start with the configured code. It
// holds in the C locale as well.
void ApplyLanguage(const std::string& code);
// The code given to ApplyLanguage, else the system's language: the first of
// LANGUAGE, else the message locale's ("en" for the C locale).
std::string GetCurrentLanguageCode();

// Translates a window and everything in it through the domain's catalogue.
void TranslateControl(QObject* control, const char* textDomain = "default");
WideString TranslateText(WideStringView text);

} // namespace vx::host
