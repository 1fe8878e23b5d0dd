// Main thread only.
#include "kelvo/core/ShellRoutines.h"

#include "Components/VxComponent/VxUrlOpen.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMimeDatabase>
#include <QUrl>

#include <cctype>
#include <filesystem>
#include <span>
#include <string_view>

namespace vx::host {

namespace {

QUrl UrlOf(const std::string& target)
{
    std::error_code ec;
    // An absolute path is a local file even if it does not exist. fromLocalFile also keeps "#",
    // "?" and "%" in file names from being read as parts of an address.
    if (!target.empty() && target.front() == '/')
        return QUrl::fromLocalFile(QString::fromStdString(target));
    // A relative name is resolved against the current folder, and an existing file wins over an
    // address spelled the same way. Only what is left is parsed as user input.
    if (std::filesystem::exists(target, ec))
        return QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(target, ec).string()));
    return QUrl::fromUserInput(QString::fromStdString(target));
}

bool FileManagerShows(const std::string& file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // False makes ShowInExplorer fall back to opening the folder.
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{UrlOf(file).toString()} << QString();
    // Blocks the main thread for up to 5000 ms. An error reply or a time-out is not a ReplyMessage
    // and so counts as "not shown".
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

void ShellOpen(const std::string& fileOrAddress)
{
    if (!fileOrAddress.empty())
        OpenWithDesktop(UrlOf(fileOrAddress));
}

void ShellOpenW(const WideString& fileOrAddress) { ShellOpen(WideToUtf8(fileOrAddress)); }

void ExplorerSelectFile(const std::string& path) { ShowInExplorer(path); }

void ExplorerShowFile(const std::string& path) { ShowInExplorer(path); }

void ShowInExplorer(const std::string& path)
{
    std::error_code ec;
    // Folders and missing files skip the file manager call and go straight to the parent folder.
    if (std::filesystem::is_regular_file(path, ec) && FileManagerShows(path))
        return;
    // "/a/b" opens "/a", but "/a/b/" opens "/a/b". A bare file name has an empty parent, which
    // ShellOpen ignores.
    ShellOpen(std::filesystem::path(path).parent_path().string());
}

bool IsRunnableFile(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // status follows links, so a link to a program is judged as the program itself.
    const fs::file_status status = fs::status(path, ec);
    // False here also covers folders and paths that cannot be read, so it does not mean "a plain
    // document".
    if (ec || !fs::is_regular_file(status))
        return false;
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // One execute bit is enough, whoever it is for. A document on a mount that marks every file
    // executable therefore counts as runnable too.
    if ((status.permissions() & exec) != fs::perms::none)
        return true;
    std::string extension = fs::path(path).extension().string();
    // Lower-cased so that ".DESKTOP" matches as well; a desktop entry counts even without an
    // execute bit. tolower needs the unsigned cast for bytes above 127.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".desktop";
}

bool IsViewableType(const std::string& mimeType)
{
    // Kinds whose usual handlers show the file and run nothing in it.
    static const std::string_view kDocuments[] = {
        "application/pdf",
        "application/rtf",
        "text/plain",
        "text/csv",
        "text/markdown",
        "application/msword",
        "application/vnd.ms-excel",
        "application/vnd.ms-powerpoint",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
        "application/vnd.oasis.opendocument.text",
        "application/vnd.oasis.opendocument.spreadsheet",
        "application/vnd.oasis.opendocument.presentation",
        "application/vnd.oasis.opendocument.graphics",
        "application/epub+zip",
    };
    // Compared by exact name, like the documents: a type missing from both lists is refused unless
    // it is media, so new kinds must be added explicitly.
    static const std::string_view kArchives[] = {
        "application/zip",
        "application/x-tar",
        "application/gzip",
        "application/x-compressed-tar",
        "application/x-bzip",
        "application/x-bzip2",
        "application/x-bzip-compressed-tar",
        "application/x-bzip2-compressed-tar",
        "application/x-xz",
        "application/x-xz-compressed-tar",
        "application/x-7z-compressed",
        "application/vnd.rar",
        "application/x-rar",
        "application/zstd",
        "application/x-zstd-compressed-tar",
    };
    for (const std::span<const std::string_view> list : {std::span<const std::string_view>(kDocuments),
                                                          std::span<const std::string_view>(kArchives)})
        for (const std::string_view type : list)
            if (mimeType == type)
                return true;
    // Pictures, sounds and films, but not a drawing that may hold script.
    const bool media = mimeType.rfind("image/", 0) == 0 || mimeType.rfind("audio/", 0) == 0 ||
                       mimeType.rfind("video/", 0) == 0;
    // Searching for "svg" anywhere also catches variants such as "image/svg+xml-compressed".
    return media && mimeType.find("svg") == std::string::npos;
}

bool OpensDirectly(const std::string& path)
{
    std::error_code ec;
    // The execute bit is tested before the type, so a script recognised as text/plain is still
    // refused once it is executable.
    if (!std::filesystem::is_regular_file(path, ec) || IsRunnableFile(path))
        return false;
    // The kind the desktop's opener goes by (the name first, then the bytes).
    static const QMimeDatabase types;
    return IsViewableType(types.mimeTypeForFile(QString::fromStdString(path)).name().toStdString());
}

void OpenFileOrFolder(const std::string& path)
{
    // Whatever could run something when opened (a program, a desktop entry,
    // a script, a page) is shown in its folder instead; a folder opens in
    // the file manager.
    std::error_code ec;
    // OpensDirectly is false for folders, hence the separate test. A path that does not exist ends
    // up in ShowInExplorer, which opens its parent folder.
    if (OpensDirectly(path) || std::filesystem::is_directory(path, ec))
        ShellOpen(path);
    else
        ShowInExplorer(path);
}

void OpenFileLinksAsFiles()
{
    // Applies from this call on, so it belongs before the first file link can be opened.
    SetFileOpener([](const QString& localFile) { OpenFileOrFolder(localFile.toStdString()); });
}

} // namespace vx::host
