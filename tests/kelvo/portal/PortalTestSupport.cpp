#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/core/Folders.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>

#include <fstream>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxtest {

DemoPortalProcess::DemoPortalProcess(const std::filesystem::path& dir, const std::string& user,
                                     const std::string& password, const std::string& domain)
{
    std::ofstream(dir / "ports.env") << "XMPP_DOMAIN=" << domain
                                     << "\nXMPP_HOST=127.0.0.1\nXMPP_PORT_STARTTLS=5222\n"
                                        "XMPP_CA_FILE=/nonexistent/ca.pem\n";
    const std::filesystem::path urlFile = dir / "portal.url";
    std::vector<std::string> args = {(BinDir() / "kelvo-demo").string(), "portal", (dir / "ports.env").string(),
                                     user, password, (dir / "portal").string(), urlFile.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    else
        RunUntil([&] {
            std::ifstream in(urlFile);
            return bool(std::getline(in, url_)) && !url_.empty();
        });
}

DemoPortalProcess::~DemoPortalProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

UrlCatcher::UrlCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open");
}

QList<QUrl> UrlCatcher::Targets() const
{
    QList<QUrl> targets;
    for (const QUrl& url : opened) {
        if (!url.isLocalFile()) {
            targets.push_back(url);
            continue;
        }
        QFile page(url.toLocalFile());
        const QString text = page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
        const qsizetype at = text.indexOf(QStringLiteral("<a href=\""));
        QString href = at < 0 ? QString() : text.mid(at + 9, text.indexOf(u'"', at + 9) - at - 9);
        href.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        targets.push_back(QUrl(href));
    }
    return targets;
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

BoxCatcher::BoxCatcher()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts.push_back(box->text());
            captions.push_back(box->windowTitle());
            box->accept();
        }
    });
    timer_.start(10);
}

bool RunUntil(const std::function<bool()>& done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void WriteConfigIni(const std::string& text)
{
    static TempDir dir;
    const auto file = dir.Path() / "config.ini";
    std::ofstream(file, std::ios::trunc) << text;
    vx::host::DeploymentFile = file.string();
}

} // namespace vxtest
