// Sends a 1 GiB file (sparse, so the disk is no limit) through a portal on
// loopback that reads and drops the bytes, and reports the program's resident
// memory above its start and the longest gap between ticks of a 5 ms timer on
// the main loop while the upload runs. Usage: portal_upload_bench [MiB]
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/portal/PortalUpload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// VmRSS of this process in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line looks like "VmRSS:   51200 kB". Skipping the six characters of the label leaves
    // text from which stol passes over the blanks, reads 51200 and stops at the unit. Where there
    // is no such line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// A portal that answers the login at once and reads an upload to its end
// without keeping it.
class DropPortal : public QTcpServer {
public:
    // No port is given, so the system picks a free one. Url reads it back, which is why it can be
    // used only once listening has begun.
    DropPortal() { listen(QHostAddress::LocalHost); }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(serverPort()) + path; }
    qint64 received = 0;

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
        auto head = std::make_shared<QByteArray>();
        // Tracks one connection: -1 while the headers are still arriving, then the number of body
        // bytes to come, 0 when the reply is due and -2 once it was sent. It is shared, like head,
        // because the handler outlives this call and runs once per arrival of data.
        auto left = std::make_shared<qint64>(-1);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, left] {
            while (socket->bytesAvailable() > 0) {
                if (*left < 0) {
                    head->append(socket->readAll());
                    const qsizetype end = head->indexOf("\r\n\r\n");
                    // The part received so far stays in head. readAll has emptied the socket, so
                    // the loop ends and the next readyRead continues from there.
                    if (end < 0)
                        continue;
                    // Header names may come in any case, so all is lowered before searching. This
                    // lowers the path as well, so the paths served here must be lower case.
                    const QByteArray headers = head->left(end).toLower();
                    // The name with its colon is 15 characters long, so for "content-length: 300"
                    // the text after it trims to 300. A request without the header counts as
                    // having no body and is answered at once.
                    const qsizetype at = headers.indexOf("content-length:");
                    *left = at < 0 ? 0 : headers.mid(at + 15, headers.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    // The first bytes of the body often arrive with the headers. With the blank
                    // line at 200 and 1000 bytes in head, 1000 - 200 - 4 = 796 of them are body
                    // already, and a length of 5000 leaves 4204 to read.
                    const qint64 body = head->size() - end - 4;
                    *left -= body;
                    received += body;
                    // Takes what lies between the first two spaces: in "post /login http/1.1" they
                    // are at 4 and 11, which gives 6 characters from position 5, "/login".
                    path = headers.mid(headers.indexOf(' ') + 1, headers.indexOf(' ', headers.indexOf(' ') + 1) -
                                                                      headers.indexOf(' ') - 1);
                } else {
                    // The portal lives in the measured process, so it reads at most 1 MiB at a
                    // time and drops it; keeping the body would show up as resident memory.
                    const QByteArray chunk = socket->read(1 << 20);
                    *left -= chunk.size();
                    received += chunk.size();
                }
            }
            if (*left == 0) {
                // The login reply sends the uploader back to this same server under /up, and any
                // path but /login gets the reply to a finished upload.
                const QByteArray body =
                    path == "/login" ? QByteArray::fromStdString(R"({"success":"success","uploadurl":")" + Url("/up") +
                                                                 R"(","downloadurl":"http://127.0.0.1/f"})")
                                     : QByteArray(R"({"success":"success","filename":"big.bin"})");
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes only after the pending reply has been written, so each connection serves
                // one request.
                socket->disconnectFromHost();
                *left = -2;
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray path;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    QTemporaryDir dir;
    const std::string file = (std::filesystem::path(dir.path().toStdString()) / "big.bin").string();
    std::ofstream(file).close();
    // The file must exist before it can be resized, hence the empty one made above. The shift
    // turns MiB into bytes: 1024 becomes 1,073,741,824.
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(mib) << 20);
    DropPortal portal;
    const std::string ini = (std::filesystem::path(dir.path().toStdString()) / "config.ini").string();
    // The stream is a temporary that closes at the end of the statement, so the settings are on
    // disk before the upload is created. The portal must already be listening, as its port goes
    // into the address.
    std::ofstream(ini) << "[OAInfo]\nLoginUrl=" << portal.Url("/login")
                       << "\nUserField=u\nPasswordField=p\nActionField=a\nAllowPlainHttp=1\n";
    vx::host::DeploymentFile = ini;
    vx::host::SetLogin(u"bench", u"pw");

    bool done = false;
    std::string outcome;
    vx::host::TVxPortalUpload::TEvents events;
    events.Notice = [](const vx::WideString&) {};
    events.Warning = [&](const vx::WideString& text) { outcome = "warning: " + vx::WideToUtf8(text); };
    events.Uploaded = [&](const std::string&, const std::string& name) { outcome = "uploaded as " + name; };
    vx::host::TVxPortalUpload upload(events);

    // Taken with the portal and the uploader already built, so only growth from here on is
    // reported.
    const long start = ResidentKiB();
    long peak = start;
    qint64 longest = 0;
    QElapsedTimer gap, total;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart returns the milliseconds since the previous tick and begins the next gap. A main
        // loop held up for 60 ms therefore appears here as a gap of at least that, against the
        // usual 5 or so.
        longest = std::max(longest, gap.restart());
        peak = std::max(peak, ResidentKiB());
        if (!upload.Busy() && !done) {
            done = true;
            app.quit();
        }
    });
    // Must run before the first tick, which calls restart on it. Ticks are delivered only inside
    // exec, so the file has been added before Busy is first asked.
    gap.start();
    total.start();
    tick.start(5);
    upload.Add(file);
    app.exec();
    // The floor of 1 ms keeps a very short run from dividing by zero. For 1024 MiB in 2000 ms the
    // rate is 512 MiB/s.
    std::printf("file %lld MiB: %s in %.1f s (%.0f MiB/s), portal read %lld bytes\n", static_cast<long long>(mib),
                outcome.c_str(), total.elapsed() / 1000.0, mib * 1000.0 / std::max<qint64>(1, total.elapsed()),
                static_cast<long long>(portal.received));
    std::printf("resident memory above the start: %.1f MB (limit 50 MB)\n", (peak - start) / 1024.0);
    std::printf("longest main-loop stall: %lld ms (limit 50 ms)\n", static_cast<long long>(longest));
    // The exit code depends on the outcome text alone; the memory and stall limits are printed for
    // the reader to compare.
    return outcome.rfind("uploaded", 0) == 0 ? 0 : 1;
}
