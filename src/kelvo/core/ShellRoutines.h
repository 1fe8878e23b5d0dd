// Opening files and addresses with the desktop's handlers and showing files
// in the file manager. Main thread only; failures are silent.
#pragma once

#include "platform/text/WideString.h"

#include <string>

namespace vx::host {

// Opens a file (local path) or an address with its default handler.
void ShellOpen(const std::string& fileOrAddress);
void ShellOpenW(const WideString& fileOrAddress);
// An existing file is shown selected in the file manager
// (org.freedesktop.FileManager1 over D-Bus), else its folder is opened.
void ExplorerSelectFile(const std::string& path);
void ExplorerShowFile(const std::string& path);
void ShowInExplorer(const std::string& path);
// An existing file is opened; otherwise, and for a file that would run (an
// executable or a desktop entry), its folder is shown.
void OpenFileOrFolder(const std::string& path);
bool IsRunnableFile(const std::string& path);

} // namespace vx::host
