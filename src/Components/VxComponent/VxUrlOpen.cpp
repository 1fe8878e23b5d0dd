// Scheme allow-list and own-path check before an address is handed to the
// desktop. Main thread only.
#include "Components/VxComponent/VxUrlOpen.h"

#include "VxCommon/VxDebug.h"
#include "platform/sys/JudgedProgram.h"

#include <QDesktopServices>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <filesystem>

namespace vx {

namespace {

// Empty until SetFileOpener fills it, and while it is empty OpenUrlChecked refuses file addresses.
std::function<void(const QString&)>& FileOpener()
{
    static std::function<void(const QString&)> opener;
    return opener;
}

std::function<void(const QString&)>& BrowserMissing()
{
    static std::function<void(const QString&)> notice;
    return notice;
}

QStringList& OwnPaths()
{
    // Kept as given and resolved anew at each check, so a path may be registered before it exists.
    static QStringList paths;
    return paths;
}

// Symbolic links resolved, so a link inside an own folder cannot point out of it.
QString Canonical(const QString& path)
{
    // Qt returns an empty string for a path that does not exist, which IsOwnPath takes as a
    // refusal.
    return QFileInfo(path).canonicalFilePath();
}

bool Within(const QString& path, const QString& root)
{
    // The added slash makes the match end at a folder boundary: root "/d/kelvo" takes "/d/kelvo/a"
    // but not "/d/kelvo2/a". An empty root (a folder that does not exist) must match nothing,
    // since with the slash added it would match every absolute path.
    return !root.isEmpty() && (path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/'));
}

bool IsOwnPath(const QString& localFile)
{
    const QString path = Canonical(localFile);
    if (path.isEmpty())
        return false;
    const QString data =
        Canonical(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kelvo"));
    if (Within(path, data))
        return true;
    for (const QString& own : OwnPaths())
        if (Within(path, Canonical(own)))
            return true;
    return false;
}

void Refuse(const QUrl& url, const char* why)
{
    // toDisplayString leaves a password out of the address, so none reaches the log.
    DebugMsg(kDebugError, "link not opened (%s): %s", why, url.toDisplayString().toUtf8().constData());
}

std::vector<std::string>& OpenerFolders()
{
    static std::vector<std::string> folders{"/usr/local/bin", "/usr/bin", "/bin"};
    return folders;
}

// Qt's handler of the schemes the program hands to the desktop.
constexpr const char* kDesktopSchemes[] = {"http", "https", "mailto", "ftp", "file"};

class DesktopOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Qt is told before the handler goes, not after (which it warns of on
    // the terminal at every exit).
    ~DesktopOpener() override
    {
        for (const char* scheme : kDesktopSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
public slots:
    void Open(const QUrl& url)
    {
        std::string why = "no xdg-open in the system's folders";
        for (const std::string& folder : OpenerFolders()) {
            const std::string opener = folder + "/xdg-open";
            std::error_code ec;
            // With an error code passed, exists() does not throw; a folder that cannot be read
            // counts as one without the program.
            if (!std::filesystem::exists(opener, ec))
                continue;
            const JudgedStart started = StartJudgedProgram(opener, {url.toString(QUrl::FullyEncoded).toStdString()});
            if (started.Started)
                return;
            why = started.Why;
            // Only the first xdg-open found is tried: if the one in /usr/local/bin is refused,
            // /usr/bin is not searched, and its reason is the one logged.
            break;
        }
        DebugMsg(kDebugError, "link not opened (%s): %s", why.c_str(), url.toDisplayString().toUtf8().constData());
        // Qt gets no result from this slot and reports the address as taken, so the user has to be
        // told from here.
        if (BrowserMissing())
            BrowserMissing()(url.toString());
    }
};

} // namespace

bool OpenWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

void InstallDesktopOpener()
{
    // The application's: it goes with it, and Qt forgets a handler that went.
    static QPointer<DesktopOpener> opener;
    if (!opener)
        opener = new DesktopOpener(QCoreApplication::instance());
    // Qt finds the slot by this name at run time; renaming Open or changing its QUrl parameter
    // breaks the link without a compile error.
    for (const char* scheme : kDesktopSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "Open");
}

void SetOpenerFolders(std::vector<std::string> folders) { OpenerFolders() = std::move(folders); }

bool OpenWebUrlChecked(const QString& text)
{
    // A file address stops here, before OpenUrlChecked could accept it as one of the program's
    // own.
    const QString scheme = QUrl(text).scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        Refuse(QUrl(text), "not a web address");
        return false;
    }
    return OpenUrlChecked(text);
}

void SetFileOpener(std::function<void(const QString& localFile)> opener) { FileOpener() = std::move(opener); }

void SetBrowserMissingNotice(std::function<void(const QString& url)> notice) { BrowserMissing() = std::move(notice); }

void AddOwnPath(const QString& path)
{
    if (!path.isEmpty() && !OwnPaths().contains(path))
        OwnPaths().append(path);
}

bool OpenUrlChecked(const QString& text)
{
    // Strict parsing rejects a malformed address, such as one with a bare space, where the default
    // mode would repair it. The log line parses again in the default mode, because an invalid QUrl
    // prints as empty.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        Refuse(QUrl(text), "not a valid address");
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"file") {
        if (!url.host().isEmpty() || !IsOwnPath(url.toLocalFile())) {
            Refuse(url, "a file the program did not make");
            return false;
        }
        if (!FileOpener()) {
            Refuse(url, "no file opener");
            return false;
        }
        FileOpener()(url.toLocalFile());
        return true;
    } else if (scheme != u"http" && scheme != u"https" && scheme != u"mailto") {
        // An ftp address ends here too, although the desktop opener is registered for that scheme.
        Refuse(url, "scheme not allowed");
        return false;
    }
    if (OpenWithDesktop(url))
        return true;
    // Reached when Qt itself reports failure; a failure inside DesktopOpener::Open has already
    // given its own notice.
    if (BrowserMissing())
        BrowserMissing()(url.toString());
    return false;
}

} // namespace vx

#include "VxUrlOpen.moc"
