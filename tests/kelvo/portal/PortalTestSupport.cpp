#include "kelvo/portal/PortalTestSupport.h"

#include "kelvo/core/Folders.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>

#include <fstream>

namespace vxtest {

UrlCatcher::UrlCatcher()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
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
