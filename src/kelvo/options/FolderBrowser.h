// The folder browser of the options dialog's receive page: the desktop's
// folder chooser, modal over the whole program. Main thread only.
#pragma once

#include "platform/text/WideString.h"

class QWidget;

namespace vx::host {

// Offers folders only, starting at `root` when it is given and at `path` when
// that folder exists (a path that does not is cleared first). True with the
// chosen folder in `path`; false when cancelled.
bool BrowseForFolder(const WideString& title, const WideString& root, QWidget* owner, WideString& path);

} // namespace vx::host
