// Main thread only.
#include "kelvo/portal/SignOnPage.h"

#include "kelvo/language/Tr.h"
#include "platform/sys/XdgFolder.h"

#include <QCoreApplication>
#include "Components/VxComponent/VxUrlOpen.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::host {

namespace {

// The user's private folder for the pages, in the program's own runtime
// folder: made 0700 and owned by this user, or nothing.
QString PageFolder(QString* error)
{
    std::filesystem::path own;
    try {
        own = ProgramRuntimeFolder();
    } catch (const std::exception& e) {
        *error = Tr(u"There is no runtime folder of this user for the sign-on page.") + u' ' + QString::fromStdString(e.what());
        return {};
    }
    // The folders above are the user's own (a cache folder not made yet).
    std::error_code ec;
    std::filesystem::create_directories(own.parent_path(), ec);
    QString path = QFile::decodeName(own.parent_path().c_str());
    for (const std::string& part : {own.filename().string(), std::string("signon")}) {
        path += u'/' + QFile::decodeName(part.c_str());
        const QByteArray native = QFile::encodeName(path);
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            *error = Tr(u"Cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return {};
        }
        struct stat st {};
        if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0)) {
            *error = Tr(u"%1 is not a private folder of this user.").arg(path);
            return {};
        }
    }
    return path;
}

QByteArray PageText(const QString& url)
{
    // One navigation (the ticket serves once), by script or by the link; the
    // address as a script string and as an attribute, so nothing in it can leave either.
    QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{url}).toJson(QJsonDocument::Compact));
    quoted = quoted.mid(1, quoted.size() - 2).replace(u'<', QStringLiteral("\\u003c")).replace(u'>', QStringLiteral("\\u003e"));
    const QString attribute = url.toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                          "<meta name=\"referrer\" content=\"no-referrer\">"
                          "<title>kelvo</title>"
                          "<script>location.replace(%2);</script></head>"
                          "<body><p><a href=\"%1\">%3</a></p></body></html>")
        .arg(attribute, quoted, Tr(u"Continue to the portal").toHtmlEscaped())
        .toUtf8();
}

} // namespace

TVxSignOnPage OpenSignOnPage(const QString& url)
{
    TVxSignOnPage result;
    const QString folder = PageFolder(&result.Error);
    if (folder.isEmpty())
        return result;
    const QString path = folder + QStringLiteral("/signon-%1.html").arg(QRandomGenerator::system()->generate64(), 16,
                                                                          16, QLatin1Char('0'));
    const QByteArray native = QFile::encodeName(path);
    const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.Error = Tr(u"Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    const QByteArray text = PageText(url);
    const bool written = write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    close(fd);
    if (!written) {
        QFile::remove(path);
        result.Error = Tr(u"Cannot write %1.").arg(path);
        return result;
    }
    // The ticket in it serves a minute at most; the page goes a little later.
    QTimer::singleShot(kSignOnPageLifeMs, QCoreApplication::instance(), [path] { QFile::remove(path); });
    result.Page = QUrl::fromLocalFile(path).toString();
    result.Opened = OpenWithDesktop(QUrl::fromLocalFile(path));
    return result;
}

} // namespace vx::host
