// Attaches the library's error text to a failure as the thread's error
// information.
#pragma once

#include "platform/com/Types.h"

namespace sharbox {

// For a code of the library's table: sets error information (source: the
// class's versioned ProgID, description: the code's English text). Other
// codes pass without it. Returns the code.
vx::HRESULT ReportError(const vx::GUID& clsid, vx::HRESULT code);

} // namespace sharbox
