// Opening files and addresses with the desktop's handlers (through
// OpenWithDesktop: the judged xdg-open of the system's folders, which tells
// the user when there is none) and showing files in the file manager. Main
// thread only.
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
// A file that OpensDirectly, or a folder, is opened; any other file, and a
// missing one, is shown in its folder.
void OpenFileOrFolder(const std::string& path);
// Makes OpenFileOrFolder the opener of the file addresses OpenUrlChecked lets
// through (links in views and labels, addresses from servers); once at start.
void OpenFileLinksAsFiles();
bool IsRunnableFile(const std::string& path);
// A document, picture, sound, film or archive that cannot run (the MIME type's name).
bool IsViewableType(const std::string& mimeType);
// An existing regular file, not runnable, of a viewable type.
bool OpensDirectly(const std::string& path);

} // namespace vx::host
