// The chat windows' file page shows the transfer list: each file page gets a
// TfrmFileTransfer, whose rows show its tab and whose last row's end hides it.
// Installed once at program start. Main thread only.
#pragma once

namespace vx::transfer {

void InstallFilePage();

} // namespace vx::transfer
