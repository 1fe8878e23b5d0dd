// What the portal tests share: a config.ini of their own, the demo's portal
// stand-in, the desktop's URL opener caught, warning boxes read and closed, and waiting on the event loop
// for a condition (the network runs meanwhile). Main thread only.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

namespace vxtest {

// Stands in for the desktop's browser: collects the addresses it is asked to
// open, web addresses and the program's own pages (file addresses).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> opened;
    // Where each opened address leads: a web address itself, a page the
    // address its link names (read from the page as a browser would).
    QList<QUrl> Targets() const;
public slots:
    void Open(const QUrl& url) { opened.push_back(url); }
};

// Reads and closes (OK) every message box that comes up while it lives.
class BoxCatcher {
public:
    BoxCatcher();
    QStringList texts;
    QStringList captions;

private:
    QTimer timer_;
};

// Runs the event loop until `done` answers true; false when it still did not
// after a generous limit (a hang, not a time measurement): past the program's
// own 30-second request time-out, so on a loaded machine the program's own
// answer comes first.
bool RunUntil(const std::function<bool()>& done, int limitMs = 90000);

// The demo's stand-in of the portal (kelvo-demo portal), started as run.sh
// starts it in the folder, for the account `user@domain` with its password;
// ended with the object.
class DemoPortalProcess {
public:
    explicit DemoPortalProcess(const std::filesystem::path& dir, const std::string& user = "demo",
                               const std::string& password = "demo-pw", const std::string& domain = "kelvo.test");
    ~DemoPortalProcess();
    DemoPortalProcess(const DemoPortalProcess&) = delete;
    DemoPortalProcess& operator=(const DemoPortalProcess&) = delete;
    const std::string& Url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// Writes the file as the program's config.ini and points the program at it.
void WriteConfigIni(const std::string& text);

} // namespace vxtest
