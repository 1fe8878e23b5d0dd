// What the transfer windows share: Qt texts from the program's texts and
// translations, and running a handler so that a failure becomes an error box,
// never an exception through Qt's event dispatch. Main thread only.
#pragma once

#include "kelvo/language/Language.h"
#include "kelvo/transfer/TransferHost.h"

#include <QString>

#include <functional>
#include <string>

namespace vx::transfer {

inline QString Q(const WideString& text) { return QString::fromStdU16String(text); }
inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString T(WideStringView text) { return Q(host::TranslateText(text)); }

// Runs the action; a failure is logged under `where` and shown with the program's name.
void RunGuarded(const TVxTransferHost& program, const char* where, const std::function<void()>& action);

} // namespace vx::transfer
