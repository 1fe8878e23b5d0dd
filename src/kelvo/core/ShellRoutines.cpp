// Main thread only.
#include "kelvo/core/ShellRoutines.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

#include <cctype>
#include <filesystem>

namespace vx::host {

namespace {

QUrl UrlOf(const std::string& target)
{
    std::error_code ec;
    if (!target.empty() && target.front() == '/')
        return QUrl::fromLocalFile(QString::fromStdString(target));
    if (std::filesystem::exists(target, ec))
        return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(target, ec).string()));
    return QUrl::fromUserInput(QString::fromStdString(target));
}

bool FileManagerShows(const std::string& file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{UrlOf(file).toString()} << QString();
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

void ShellOpen(const std::string& fileOrAddress)
{
    if (!fileOrAddress.empty())
        QDesktopServices::openUrl(UrlOf(fileOrAddress));
}

void ShellOpenW(const WideString& fileOrAddress) { ShellOpen(WideToUtf8(fileOrAddress)); }

void ExplorerSelectFile(const std::string& path) { ShowInExplorer(path); }

void ExplorerShowFile(const std::string& path) { ShowInExplorer(path); }

void ShowInExplorer(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && FileManagerShows(path))
        return;
    ShellOpen(std::filesystem::path(path).parent_path().string());
}

bool IsRunnableFile(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status))
        return false;
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if ((status.permissions() & exec) != fs::perms::none)
        return true;
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".desktop";
}

void OpenFileOrFolder(const std::string& path)
{
    std::error_code ec;
    // A received program or desktop entry is never started from here.
    if (std::filesystem::exists(path, ec) && !IsRunnableFile(path))
        ShellOpen(path);
    else
        ShowInExplorer(path);
}

} // namespace vx::host
