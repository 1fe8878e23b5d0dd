// Q and W: the program's wide strings to Qt's strings and back. Any thread.
#pragma once

#include "platform/text/WideString.h"

#include <QString>

namespace vx {

inline QString Q(const WideString& text) { return QString::fromStdU16String(text); }
inline WideString W(const QString& text) { return text.toStdU16String(); }

} // namespace vx
