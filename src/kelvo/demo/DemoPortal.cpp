// kelvo-demo portal: a stand-in of the organisation's web portal for the demo,
// on 127.0.0.1 only. It answers what the program asks of a portal: the
// sign-on post (user name and password of the demo account) for the web
// sign-on pages, the network disk, the file upload and the SMS gateway; the
// upload of a file and its download by the link the other side receives; the
// SMS gateway's address books, account, history and send. Files live in the
// folder it is given. One request per connection. Main thread only.
//
// It runs on the user's own machine, so it serves the demo account alone:
// every page and file asks for a session of a sign-on (a browser gets one
// through the single-use ticket in the address a sign-on answers), only
// requests addressed to 127.0.0.1 or localhost at its own port are answered
// (a page elsewhere cannot reach it through a name that resolves here), and
// upload addresses are the portal's own random tokens.
#include "kelvo/demo/DemoPortal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace vx::demo {

namespace {

// The largest request taken (a file sent in the demo).
constexpr qint64 kMaxBody = 64 * 1024 * 1024;
constexpr qsizetype kMaxHead = 64 * 1024;

struct Request {
    QByteArray method;
    QByteArray path;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// 128 random bits in lower-case hex: session cookies, tickets and upload tokens.
QByteArray Token()
{
    QByteArray token;
    for (int i = 0; i < 4; ++i)
        token += QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0');
    return token;
}

bool IsToken(const QByteArray& text)
{
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A file name a peer sent, as a plain base name; empty when nothing is left.
QString PlainName(const QString& sent)
{
    QString name = sent.section(u'/', -1).section(u'\\', -1).trimmed();
    if (name == u"." || name == u"..")
        name.clear();
    name.remove(QChar(0));
    return name.left(200);
}

QByteArray Json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

class Portal : public QTcpServer {
public:
    Portal(QString folder, TDemoPortalAccount account) : folder_(std::move(folder)), account_(std::move(account)) {}

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // What a connection sent goes with it, answered or not (the pointer is only a key here).
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.erase(socket); });
    }

private:
    void Read(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > kMaxHead)
                Reply(socket, 431, "text/plain", "request head too large");
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 2)
            return Reply(socket, 400, "text/plain", "bad request");
        request.method = first[0];
        request.path = first[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        bool ok = true;
        const qint64 length = request.headers.count("content-length")
                                  ? request.headers["content-length"].toLongLong(&ok)
                                  : 0;
        if (!ok || length < 0 || length > kMaxBody)
            return Reply(socket, 413, "text/plain", "too large");
        if (buffer.size() - end - 4 < length)
            return; // the rest of the body is on its way
        request.body = buffer.mid(end + 4, length);
        buffers_.erase(socket);
        Answer(socket, request);
    }

    void Reply(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
               const QByteArray& extraHeaders = {})
    {
        // One request per connection: whatever else it sends is not read.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        buffers_.erase(socket);
        const QByteArray reason = status == 200   ? "OK"
                                  : status == 303 ? "See Other"
                                  : status == 403 ? "Forbidden"
                                  : status == 404 ? "Not Found"
                                                  : "Error";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
        socket->write(head + body);
        socket->disconnectFromHost();
    }

    // The session cookie of a sign-on, when the request carries one this portal gave.
    bool SignedOn(const Request& request) const
    {
        const auto cookie = request.headers.find("cookie");
        if (cookie == request.headers.end())
            return false;
        for (const QByteArray& part : cookie->second.split(';'))
            if (part.trimmed().startsWith("SID=") && sessions_.count(part.trimmed().mid(4)))
                return true;
        return false;
    }

    // Addressed to this portal by its own name: 127.0.0.1 or localhost, at its port.
    bool OwnHost(const Request& request) const
    {
        const auto host = request.headers.find("host");
        if (host == request.headers.end())
            return false;
        const QByteArray port = ':' + QByteArray::number(serverPort());
        const QByteArray name = host->second.toLower();
        return name == "127.0.0.1" + port || name == "localhost" + port;
    }

    void Answer(QTcpSocket* socket, const Request& request)
    {
        if (!OwnHost(request))
            return Reply(socket, 403, "text/plain", "unknown host");
        const qsizetype query = request.path.indexOf('?');
        const QByteArray path = query < 0 ? request.path : request.path.left(query);
        if (request.method == "POST" && path == "/login")
            return SignOn(socket, request);
        if (request.method == "GET" && (path == "/oa" || path == "/netdisk")) {
            // A browser comes with the ticket of a sign-on and leaves with its session.
            const QUrlQuery fields(QString::fromLatin1(query < 0 ? QByteArray() : request.path.mid(query + 1)));
            const QByteArray ticket = fields.queryItemValue(QStringLiteral("ticket")).toLatin1();
            if (const auto found = tickets_.find(ticket); found != tickets_.end()) {
                const QByteArray session = found->second;
                tickets_.erase(found);
                return Reply(socket, 303, "text/plain", "signed on",
                             "Location: " + path + "\r\nSet-Cookie: SID=" + session +
                                 "; Path=/; HttpOnly; SameSite=Strict\r\n");
            }
        }
        if (!SignedOn(request))
            return Reply(socket, 403, "text/plain; charset=utf-8",
                         "Not signed on: open this page from kelvo (NetDisk or E-Government).");
        if (request.method == "POST" && path.startsWith("/upload/"))
            return Upload(socket, request, path.mid(8));
        if (request.method == "GET" && path.startsWith("/files/"))
            return Download(socket, path.mid(7));
        if (request.method == "GET" && (path == "/oa" || path == "/netdisk"))
            return Page(socket, path == "/netdisk");
        if (request.method == "POST" && path.startsWith("/sms/"))
            return Sms(socket, request, path.mid(5));
        Reply(socket, 404, "text/plain", "not found");
    }

    void SignOn(QTcpSocket* socket, const Request& request)
    {
        const QUrlQuery form(QString::fromUtf8(request.body).replace(u'+', u' '));
        const QString user = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        const QString action = form.queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
        // The login name as the program keeps it: the account's name, with or without its domain.
        const bool known = (user == account_.Name || user == account_.Name + u'@' + account_.Domain) &&
                           password == account_.Password;
        if (!known)
            return Reply(socket, 200, "application/json",
                         Json({{"success", "fail"}, {"msg", "Wrong user name or password for the demo's portal."}}));
        const QByteArray session = Token();
        sessions_.insert(session);
        QJsonObject answer{{"success", "success"}};
        if (action == u"im") {
            const QByteArray token = Token();
            uploads_.insert(token);
            answer["uploadurl"] = Base() + "/upload/" + QString::fromLatin1(token);
            answer["downloadurl"] = Base() + "/files/" + QString::fromLatin1(token);
        } else if (action == u"sms") {
            for (const char* key : {"deptuserurl:dept", "roleuserurl:role", "publictxlurl:public",
                                    "privatetxlurl:private", "moneyurl:money", "historyurl:history",
                                    "smssendurl:send"}) {
                const QString k = QString::fromLatin1(key);
                answer[k.section(u':', 0, 0)] = Base() + "/sms/" + k.section(u':', 1);
            }
        } else {
            const QByteArray ticket = Token();
            tickets_[ticket] = session;
            answer["url"] = Base() + (action == u"edisk" ? "/netdisk" : "/oa") + "?ticket=" + QString::fromLatin1(ticket);
        }
        Reply(socket, 200, "application/json", Json(answer), "Set-Cookie: SID=" + session + "; Path=/\r\n");
    }

    // The one part of a multipart form: the file, kept under the upload's token.
    void Upload(QTcpSocket* socket, const Request& request, const QByteArray& token)
    {
        // Only an address this portal gave, once.
        if (!IsToken(token) || !uploads_.count(token) || QDir(folder_).exists(QString::fromLatin1(token)))
            return Reply(socket, 400, "application/json", Json({{"success", "fail"}, {"msg", "bad upload address"}}));
        const QByteArray type = request.headers.count("content-type") ? request.headers.at("content-type") : "";
        const qsizetype at = type.indexOf("boundary=");
        if (at < 0)
            return Reply(socket, 400, "application/json", Json({{"success", "fail"}, {"msg", "no multipart form"}}));
        QByteArray boundary = type.mid(at + 9).trimmed();
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
        const QByteArray delimiter = "--" + boundary;
        const qsizetype start = request.body.indexOf(delimiter);
        const qsizetype headEnd = start < 0 ? -1 : request.body.indexOf("\r\n\r\n", start);
        const qsizetype stop = headEnd < 0 ? -1 : request.body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (stop < 0)
            return Reply(socket, 400, "application/json", Json({{"success", "fail"}, {"msg", "broken form"}}));
        const QByteArray partHead = request.body.mid(start, headEnd - start);
        const qsizetype nameAt = partHead.indexOf("filename=\"");
        const QString name = nameAt < 0 ? QString()
                                        : PlainName(QString::fromUtf8(partHead.mid(
                                              nameAt + 10, partHead.indexOf('"', nameAt + 10) - nameAt - 10)));
        if (name.isEmpty())
            return Reply(socket, 400, "application/json", Json({{"success", "fail"}, {"msg", "no file name"}}));
        uploads_.erase(token);
        const QString folder = folder_ + u'/' + QString::fromLatin1(token);
        QSaveFile file(folder + u'/' + name);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            file.write(request.body.mid(headEnd + 4, stop - headEnd - 4)) < 0 || !file.commit())
            return Reply(socket, 500, "application/json", Json({{"success", "fail"}, {"msg", "cannot keep the file"}}));
        Reply(socket, 200, "application/json", Json({{"success", "success"}, {"filename", name}}));
    }

    void Download(QTcpSocket* socket, const QByteArray& token)
    {
        const QDir folder(folder_ + u'/' + QString::fromLatin1(token));
        const QStringList files = IsToken(token) ? folder.entryList(QDir::Files | QDir::NoDotAndDotDot) : QStringList();
        QFile file(files.isEmpty() ? QString() : folder.filePath(files.first()));
        if (files.isEmpty() || !file.open(QIODevice::ReadOnly))
            return Reply(socket, 404, "text/plain", "no such file");
        Reply(socket, 200, "application/octet-stream", file.readAll(),
              "Content-Disposition: attachment; filename*=UTF-8''" +
                  QUrl::toPercentEncoding(files.first()) + "\r\n");
    }

    void Page(QTcpSocket* socket, bool netDisk)
    {
        QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>kelvo demo portal</title>"
                          "</head><body>";
        if (netDisk) {
            html += "<h1>Network disk of the demo</h1><p>Files sent from the demo:</p><ul>";
            for (const QString& token : QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (!IsToken(token.toLatin1()))
                    continue;
                for (const QString& name : QDir(folder_ + u'/' + token).entryList(QDir::Files))
                    html += "<li><a href=\"/files/" + token.toHtmlEscaped().toUtf8() + "\">" +
                            name.toHtmlEscaped().toUtf8() + "</a></li>";
            }
            html += "</ul>";
        } else {
            html += "<h1>E-Government portal of the demo</h1><p>You are signed on as " +
                    account_.Name.toHtmlEscaped().toUtf8() + ". A real organisation's portal opens here.</p>";
        }
        Reply(socket, 200, "text/html; charset=utf-8", html + "</body></html>");
    }

    void Sms(QTcpSocket* socket, const Request& request, const QByteArray& what)
    {
        const auto person = [](const char* name, const char* mobile) {
            return QJsonObject{{"username", name}, {"usermobile", mobile}};
        };
        if (what == "dept")
            return Reply(socket, 200, "application/json",
                         QJsonDocument(QJsonArray{QJsonObject{
                                           {"deptid", "0002"},
                                           {"deptname", "Colleagues"},
                                           {"deptuser", QJsonArray{person("Alice", "13800000001"),
                                                                   person("Bob", "13800000002"),
                                                                   person("Carol", "13800000003")}}}})
                             .toJson(QJsonDocument::Compact));
        if (what == "role")
            return Reply(socket, 200, "application/json",
                         QJsonDocument(QJsonArray{QJsonObject{
                                           {"rolename", "Friends"},
                                           {"roleuser", QJsonArray{person("Dave", "13800000004"),
                                                                   person("Erin", "13800000005")}}}})
                             .toJson(QJsonDocument::Compact));
        if (what == "public" || what == "private")
            return Reply(socket, 200, "application/json", "[]");
        if (what == "money")
            return Reply(socket, 200, "application/json",
                         Json({{"usable", "10.00"}, {"consum", "0.00"}, {"allmoney", "10.00"}, {"price", "0.10"},
                               {"dept", "Colleagues"}, {"username", account_.Name}, {"mobile", "13800000000"},
                               {"phone", ""}, {"email", account_.Name + u'@' + account_.Domain}}));
        if (what == "history")
            return Reply(socket, 200, "text/plain; charset=utf-8", history_);
        if (what == "send") {
            const QUrlQuery form(QString::fromUtf8(request.body).replace(u'+', u' '));
            history_ += form.queryItemValue(QStringLiteral("mobiles"), QUrl::FullyDecoded).toUtf8() + ": " +
                        form.queryItemValue(QStringLiteral("msg"), QUrl::FullyDecoded).toUtf8() + "\r\n";
            return Reply(socket, 200, "text/plain; charset=utf-8",
                         "The demo's gateway took the message (it sends no SMS).");
        }
        Reply(socket, 404, "text/plain", "not found");
    }

    QString folder_;
    TDemoPortalAccount account_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::set<QByteArray> sessions_;
    std::map<QByteArray, QByteArray> tickets_; // single-use: ticket -> session
    std::set<QByteArray> uploads_;             // upload tokens given and not yet used
    QByteArray history_;
};

} // namespace

int RunDemoPortal(int argc, char** argv, const std::string& folder, const std::string& urlFile,
                  TDemoPortalAccount account)
{
    // Ends with the process that started it.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        return 0;
    QCoreApplication app(argc, argv);
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        std::fprintf(stderr, "kelvo-demo portal: cannot make %s\n", folder.c_str());
        return 1;
    }
    Portal portal(QString::fromStdString(folder), std::move(account));
    if (!portal.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "kelvo-demo portal: %s\n", portal.errorString().toLocal8Bit().constData());
        return 1;
    }
    // The address, once the portal answers there: whoever waits for the file reads it whole.
    QSaveFile out(QString::fromStdString(urlFile));
    if (!out.open(QIODevice::WriteOnly) || out.write(portal.Base().toUtf8() + '\n') < 0 || !out.commit()) {
        std::fprintf(stderr, "kelvo-demo portal: cannot write %s\n", urlFile.c_str());
        return 1;
    }
    return app.exec();
}

} // namespace vx::demo
