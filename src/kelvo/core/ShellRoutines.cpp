// Main thread only.
#include "kelvo/core/ShellRoutines.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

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

void OpenFileOrFolder(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        ShellOpen(path);
    else
        ShowInExplorer(path);
}

} // namespace vx::host
