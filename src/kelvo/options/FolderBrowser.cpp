/*
 * Lets the user pick a folder in the desktop's chooser and returns it with the platform's own
 * separators.
 */
#include "kelvo/options/FolderBrowser.h"

#include <QFileDialog>

#include <filesystem>

namespace vx::host {

bool BrowseForFolder(const WideString& title, const WideString& root, QWidget* owner, WideString& path)
{
    // With an error code is_directory does not throw: a folder that cannot be examined counts as
    // missing, and the chooser starts at `root`.
    std::error_code ec;
    if (!path.empty() && !std::filesystem::is_directory(std::filesystem::path(path), ec))
        path.clear();
    const QString start = QString::fromStdU16String(path.empty() ? root : path);
    // Application-modal: every other window of the program waits for it.
    const QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdU16String(title), start,
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return false;
    path = QDir::toNativeSeparators(chosen).toStdU16String();
    return true;
}

} // namespace vx::host
