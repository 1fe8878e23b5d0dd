// Tr: a text of the program in the user's language, as a QString. Main thread.
#pragma once

#include "kelvo/language/Language.h"

#include <QString>

namespace vx::host {

inline QString Tr(const char16_t* text) { return QString::fromStdU16String(TranslateText(text)); }

} // namespace vx::host
