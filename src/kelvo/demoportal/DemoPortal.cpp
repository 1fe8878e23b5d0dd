// kelvo-demo portal: a stand-in of the organisation's web portal for the demo,
// on 127.0.0.1 only. It answers what the program asks of a portal: the
// sign-on post (user name and password of an account the demo made) for the
// web sign-on pages, the network disk, the file upload and the SMS gateway;
// the upload of a file and its download by the link the other side receives;
// the SMS gateway's address books, account, history and send. Files live in
// the folder it is given. One request per connection. Main thread only.
//
// It runs on the user's own machine, where other local users may reach it:
// pages and the gateway ask for a session of a sign-on (a browser gets one
// through the ticket in the address a sign-on answers, used once and within a
// minute); a
// file's link carries a random token of that one file; only requests
// addressed to 127.0.0.1 or localhost at its own port are answered (a page
// elsewhere cannot reach it through a name that resolves here); a request's
// head is judged before its body is read, and a body is taken only up to
// what its address needs; each local user may hold a few connections at a
// time, all of them together a few more, and a connection that stays silent
// is closed.
#include "kelvo/demoportal/DemoPortal.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::demo {

namespace {

// The largest file sent in the demo; every other request takes a small body.
constexpr qint64 kMaxBody = 64 * 1024 * 1024;
constexpr qint64 kMaxFormBody = 64 * 1024;
constexpr qsizetype kMaxHead = 64 * 1024;
// Connections held at a time by one local user, and by all together.
constexpr int kMaxPerClient = 16;
constexpr int kMaxConnections = 48;
// The body of a refused request read and dropped, so that its client gets
// the answer: at most this much, with pauses of at most this long.
constexpr qint64 kMaxDrained = 4 * kMaxBody;
constexpr int kDrainIdleMs = 1000;

// The environment's number of milliseconds, or the default (the tests shorten the waits).
int Milliseconds(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

struct Request {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray query;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray client; // who sent it (ClientOf its connection)
};

// 128 random bits in lower-case hex: sessions, tickets, upload and file tokens.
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

QByteArray PasswordHash(const QByteArray& salt, const QString& password)
{
    return QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// "name salt hash" lines of the accounts file.
std::map<QString, std::pair<QByteArray, QByteArray>> ReadAccounts(const QString& file)
{
    std::map<QString, std::pair<QByteArray, QByteArray>> accounts;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return accounts;
    for (const QByteArray& line : in.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3)
            accounts[QString::fromUtf8(fields[0])] = {fields[1], fields[2]};
    }
    return accounts;
}

// The local user whose program holds the other end of a loopback connection
// (the owner of that socket in the kernel's table), else its address.
QByteArray ClientOf(const QTcpSocket& socket)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (table.open(QIODevice::ReadOnly)) {
        const auto port = [](quint16 p) { return ':' + QByteArray::number(p, 16).toUpper().rightJustified(4, '0'); };
        const QByteArray peer = port(socket.peerPort());
        const QByteArray own = port(socket.localPort());
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 7 && f[1].endsWith(peer) && f[2].endsWith(own))
                return "uid " + f[7];
        }
    }
    return socket.peerAddress().toString().toLatin1();
}

class Portal : public QTcpServer {
public:
    Portal(QString folder, QString accountsFile, TDemoPortalAccount account)
        : folder_(std::move(folder)), accountsFile_(std::move(accountsFile)), account_(std::move(account)),
          idleMs_(Milliseconds("KELVO_DEMO_PORTAL_IDLE_MS", 10000)),
          ticketMs_(Milliseconds("KELVO_DEMO_PORTAL_TICKET_MS", 60000))
    {
    }

    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        const QByteArray client = ClientOf(*socket);
        const auto held = std::count_if(connections_.begin(), connections_.end(),
                                        [&](const auto& c) { return c.second->client == client; });
        auto connection = std::make_unique<Connection>();
        connection->client = client;
        Connection& c = *connection;
        connections_[socket] = std::move(connection);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // What a connection sent goes with it, answered or not (the pointer is only a key here).
        connect(socket, &QObject::destroyed, this, [this, socket] { connections_.erase(socket); });
        if (held >= kMaxPerClient || static_cast<int>(connections_.size()) > kMaxConnections)
            return Reply(socket, 503, "text/plain", "too many connections");
        // The head must come whole within the idle time, and the body keep moving.
        c.idle.setSingleShot(true);
        connect(&c.idle, &QTimer::timeout, socket, [this, socket] { Reply(socket, 408, "text/plain", "too slow"); });
        c.idle.start(idleMs_);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    }

private:
    struct Connection {
        QByteArray client;
        QByteArray buffer;
        QTimer idle;
        bool headRead = false;
        qint64 length = 0;
        Request request;
    };

    void Read(QTcpSocket* socket)
    {
        Connection& c = *connections_.at(socket);
        if (!c.headRead) {
            c.buffer += socket->read(kMaxHead + 4 - c.buffer.size());
            const qsizetype end = c.buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                if (c.buffer.size() > kMaxHead)
                    Reply(socket, 431, "text/plain", "request head too large");
                return;
            }
            if (!ReadHead(c.buffer.left(end), c.request))
                return Reply(socket, 400, "text/plain", "bad request");
            c.request.client = c.client;
            c.buffer.remove(0, end + 4);
            c.headRead = true;
            // Judged on its head alone: a body is read only for a request this portal takes.
            const auto [status, limit] = Admit(c.request);
            bool ok = true;
            const auto length = c.request.headers.find("content-length");
            c.length = length == c.request.headers.end() ? 0 : length->second.toLongLong(&ok);
            if (status != 0)
                return Refuse(socket, status, "text/plain; charset=utf-8", Refusal(status));
            if (!ok || c.length < 0 || c.length > limit)
                return Refuse(socket, 413, "text/plain", "too large");
        }
        c.buffer += socket->read(c.length - c.buffer.size());
        c.idle.start(idleMs_);
        if (c.buffer.size() < c.length)
            return; // the rest of the body is on its way
        c.request.body = c.buffer.left(c.length);
        c.buffer.clear();
        c.idle.stop();
        const Request request = std::move(c.request);
        Answer(socket, request);
    }

    static bool ReadHead(const QByteArray& head, Request& request)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 2)
            return false;
        request.method = first[0];
        const qsizetype query = first[1].indexOf('?');
        request.path = query < 0 ? first[1] : first[1].left(query);
        request.query = query < 0 ? QByteArray() : first[1].mid(query + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        return true;
    }

    static QByteArray Refusal(int status)
    {
        return status == 403 ? "Not signed on: open this page from kelvo (NetDisk or E-Government)."
                             : "bad request";
    }

    // Whether the head alone allows the request: 0 and the largest body it may
    // carry, or the status that refuses it.
    std::pair<int, qint64> Admit(const Request& request) const
    {
        if (!OwnHost(request))
            return {403, 0};
        const QByteArray& path = request.path;
        if (request.method == "POST" && path == "/login")
            return {0, kMaxFormBody};
        if (request.method == "GET" && (path.startsWith("/files/") || !Ticket(request).isEmpty()))
            return {0, 0};
        if (Session(request).isEmpty())
            return {403, 0};
        if (request.method == "POST" && path.startsWith("/upload/"))
            return uploads_.count(path.mid(8)) ? std::pair<int, qint64>{0, kMaxBody} : std::pair<int, qint64>{400, 0};
        return {0, kMaxFormBody};
    }

    void Reply(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
               const QByteArray& extraHeaders = {}, bool close = true)
    {
        // One request per connection: whatever else it sends is not read.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (const auto c = connections_.find(socket); c != connections_.end()) {
            c->second->idle.stop();
            c->second->buffer.clear();
        }
        const QByteArray reason = status == 200   ? "OK"
                                  : status == 303 ? "See Other"
                                  : status == 403 ? "Forbidden"
                                  : status == 404 ? "Not Found"
                                  : status == 413 ? "Content Too Large"
                                                  : "Error";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        head += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
        socket->write(head + body);
        if (close)
            socket->disconnectFromHost();
    }

    // A request refused on its head while its client may still be sending the
    // body: closing with unread bytes resets the connection, and the client's
    // system drops the answer it has not read yet (an HTTP client commonly
    // reads only once its request is sent). The portal answers, then reads
    // and drops the announced body while it keeps coming, and closes once it
    // is all there; a body past any the portal could drain is not waited for.
    void Refuse(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body)
    {
        const auto c = connections_.find(socket);
        const qint64 announced = c == connections_.end() ? 0 : c->second->length - c->second->buffer.size();
        const bool drain = announced > 0 && announced <= kMaxDrained;
        Reply(socket, status, type, body, {}, !drain);
        if (!drain)
            return;
        QTimer& idle = c->second->idle;
        disconnect(&idle, nullptr, socket, nullptr);
        connect(&idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        const auto left = std::make_shared<qint64>(announced);
        const auto drop = [this, socket, left] {
            *left -= socket->skip(std::min(socket->bytesAvailable(), *left));
            if (*left <= 0)
                return socket->disconnectFromHost();
            if (const auto held = connections_.find(socket); held != connections_.end())
                held->second->idle.start(std::min(idleMs_, kDrainIdleMs));
        };
        connect(socket, &QTcpSocket::readyRead, this, drop);
        drop();
    }

    // The session cookie is named after the portal's port; a browser still
    // sends it to every port of this machine, so a session holds only for the
    // local account that signed on (the portal's own answer, not the name).
    QByteArray CookieName() const { return "kelvo_portal_" + QByteArray::number(serverPort()); }

    // The account of the session the request carries, when this portal gave it
    // to the account the request comes from.
    QString Session(const Request& request) const
    {
        const auto cookie = request.headers.find("cookie");
        if (cookie == request.headers.end())
            return {};
        const QByteArray name = CookieName() + '=';
        for (const QByteArray& part : cookie->second.split(';'))
            if (part.trimmed().startsWith(name))
                if (const auto found = sessions_.find(part.trimmed().mid(name.size()));
                    found != sessions_.end() && found->second.client == request.client)
                    return found->second.account;
        return {};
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
        const QByteArray& path = request.path;
        if (request.method == "POST" && path == "/login")
            return SignOn(socket, request);
        if (request.method == "GET" && !Ticket(request).isEmpty() && Redeem(socket, request))
            return;
        if (request.method == "GET" && path.startsWith("/files/"))
            return Download(socket, path.mid(7));
        const QString account = Session(request);
        if (account.isEmpty())
            return Reply(socket, 403, "text/plain; charset=utf-8", Refusal(403));
        if (request.method == "POST" && path.startsWith("/upload/"))
            return Upload(socket, request, path.mid(8), account);
        if (request.method == "GET" && (path == "/oa" || path == "/netdisk"))
            return Page(socket, path == "/netdisk", account);
        if (request.method == "POST" && path.startsWith("/sms/"))
            return Sms(socket, request, path.mid(5), account);
        Reply(socket, 404, "text/plain", "not found");
    }

    // The account a login names with its password, or nothing.
    QString Known(const QString& user, const QString& password) const
    {
        QString name = user;
        if (const QString suffix = u'@' + account_.Domain; name.endsWith(suffix))
            name.chop(suffix.size());
        if (name.isEmpty() || password.isEmpty())
            return {};
        if (name == account_.Name && password == account_.Password)
            return name;
        const auto accounts = ReadAccounts(accountsFile_);
        const auto found = accounts.find(name);
        return found != accounts.end() && PasswordHash(found->second.first, password) == found->second.second ? name
                                                                                                                : QString();
    }

    void SignOn(QTcpSocket* socket, const Request& request)
    {
        const QUrlQuery form(QString::fromUtf8(request.body).replace(u'+', u' '));
        const QString user = form.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        const QString password = form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        const QString action = form.queryItemValue(QStringLiteral("action"), QUrl::FullyDecoded);
        // The login name as the program keeps it: the account's name, with or without its domain.
        const QString account = Known(user, password);
        if (account.isEmpty())
            return Reply(socket, 200, "application/json",
                         Json({{"success", "fail"}, {"msg", "Wrong user name or password for the demo's portal."}}));
        const QByteArray session = Token();
        sessions_[session] = {account, request.client};
        QJsonObject answer{{"success", "success"}};
        if (action == u"im") {
            const QByteArray token = Token();
            uploads_[token] = Token();
            answer["uploadurl"] = Base() + "/upload/" + QString::fromLatin1(token);
            answer["downloadurl"] = Base() + "/files/" + QString::fromLatin1(uploads_[token]);
        } else if (action == u"sms") {
            for (const char* key : {"deptuserurl:dept", "roleuserurl:role", "publictxlurl:public",
                                    "privatetxlurl:private", "moneyurl:money", "historyurl:history",
                                    "smssendurl:send"}) {
                const QString k = QString::fromLatin1(key);
                answer[k.section(u':', 0, 0)] = Base() + "/sms/" + k.section(u':', 1);
            }
        } else {
            // Tickets past their life go; a new one lives a minute.
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(tickets_, [&](const auto& t) { return t.second.second <= now; });
            const QByteArray ticket = Token();
            tickets_[ticket] = {session, now + std::chrono::milliseconds(ticketMs_)};
            answer["url"] = Base() + (action == u"edisk" ? "/netdisk" : "/oa") + "?ticket=" + QString::fromLatin1(ticket);
        }
        Reply(socket, 200, "application/json", Json(answer),
              "Set-Cookie: " + CookieName() + '=' + session + "; Path=/; HttpOnly\r\n");
    }

    // The ticket a browser brings to the portal's or the disk's page.
    static QByteArray Ticket(const Request& request)
    {
        if (request.path != "/oa" && request.path != "/netdisk")
            return {};
        return QUrlQuery(QString::fromLatin1(request.query)).queryItemValue(QStringLiteral("ticket")).toLatin1();
    }

    // A browser comes with the ticket of a sign-on and leaves with its
    // session: once, within the ticket's life. False when the ticket is none.
    bool Redeem(QTcpSocket* socket, const Request& request)
    {
        const auto found = tickets_.find(Ticket(request));
        if (found == tickets_.end())
            return false;
        const QByteArray session = found->second.first;
        const bool alive = found->second.second > std::chrono::steady_clock::now();
        tickets_.erase(found);
        // Only the account that signed on takes the session to its browser.
        const auto signedOn = sessions_.find(session);
        if (!alive || signedOn == sessions_.end() || signedOn->second.client != request.client)
            return false;
        Reply(socket, 303, "text/plain", "signed on",
              "Location: " + request.path + "\r\nSet-Cookie: " + CookieName() + '=' + session +
                  "; Path=/; HttpOnly; SameSite=Lax\r\n");
        return true;
    }

    // The one part of a multipart form: the file, kept under the token of its link.
    void Upload(QTcpSocket* socket, const Request& request, const QByteArray& token, const QString& account)
    {
        const auto upload = uploads_.find(token);
        if (upload == uploads_.end())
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
        // Only an address this portal gave, once.
        const QByteArray link = upload->second;
        uploads_.erase(upload);
        const QString folder = folder_ + u'/' + QString::fromLatin1(link);
        QSaveFile file(folder + u'/' + name);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            file.write(request.body.mid(headEnd + 4, stop - headEnd - 4)) < 0 || !file.commit())
            return Reply(socket, 500, "application/json", Json({{"success", "fail"}, {"msg", "cannot keep the file"}}));
        files_[link] = account;
        Reply(socket, 200, "application/json", Json({{"success", "success"}, {"filename", name}}));
    }

    // The link's token is the file's own: whoever received the link fetches it, signed on or not.
    void Download(QTcpSocket* socket, const QByteArray& token)
    {
        const QDir folder(folder_ + u'/' + QString::fromLatin1(token));
        const QStringList files = IsToken(token) && files_.count(token)
                                      ? folder.entryList(QDir::Files | QDir::NoDotAndDotDot)
                                      : QStringList();
        QFile file(files.isEmpty() ? QString() : folder.filePath(files.first()));
        if (files.isEmpty() || !file.open(QIODevice::ReadOnly))
            return Reply(socket, 404, "text/plain", "no such file");
        Reply(socket, 200, "application/octet-stream", file.readAll(),
              "Content-Disposition: attachment; filename*=UTF-8''" +
                  QUrl::toPercentEncoding(files.first()) + "\r\n");
    }

    void Page(QTcpSocket* socket, bool netDisk, const QString& account)
    {
        QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>kelvo demo portal</title>"
                          "</head><body>";
        if (netDisk) {
            html += "<h1>Network disk of " + account.toHtmlEscaped().toUtf8() + "</h1><p>Files you sent:</p><ul>";
            for (const auto& [token, owner] : files_) {
                if (owner != account)
                    continue;
                for (const QString& name : QDir(folder_ + u'/' + QString::fromLatin1(token)).entryList(QDir::Files))
                    html += "<li><a href=\"/files/" + token + "\">" + name.toHtmlEscaped().toUtf8() + "</a></li>";
            }
            html += "</ul>";
        } else {
            html += "<h1>E-Government portal of the demo</h1><p>You are signed on as " +
                    account.toHtmlEscaped().toUtf8() + ". A real organisation's portal opens here.</p>";
        }
        Reply(socket, 200, "text/html; charset=utf-8", html + "</body></html>");
    }

    void Sms(QTcpSocket* socket, const Request& request, const QByteArray& what, const QString& account)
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
                               {"dept", "Colleagues"}, {"username", account}, {"mobile", "13800000000"},
                               {"phone", ""}, {"email", account + u'@' + account_.Domain}}));
        if (what == "history")
            return Reply(socket, 200, "text/plain; charset=utf-8", history_[account]);
        if (what == "send") {
            const QUrlQuery form(QString::fromUtf8(request.body).replace(u'+', u' '));
            history_[account] += form.queryItemValue(QStringLiteral("mobiles"), QUrl::FullyDecoded).toUtf8() + ": " +
                                 form.queryItemValue(QStringLiteral("msg"), QUrl::FullyDecoded).toUtf8() + "\r\n";
            return Reply(socket, 200, "text/plain; charset=utf-8",
                         "The demo's gateway took the message (it sends no SMS).");
        }
        Reply(socket, 404, "text/plain", "not found");
    }

    QString folder_;
    QString accountsFile_;
    TDemoPortalAccount account_;
    int idleMs_;
    int ticketMs_;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    struct SessionOf {
        QString account;
        QByteArray client; // the local account that signed on (ClientOf)
    };
    std::map<QByteArray, SessionOf> sessions_;
    // Single-use: ticket -> session and the end of its life.
    std::map<QByteArray, std::pair<QByteArray, std::chrono::steady_clock::time_point>> tickets_;
    std::map<QByteArray, QByteArray> uploads_; // upload token given and not yet used -> its file's token
    std::map<QByteArray, QString> files_;      // file token -> the account that sent it
    std::map<QString, QByteArray> history_;
};

} // namespace

std::string PortalAccountsFile(const std::string& portsFile)
{
    return QFileInfo(QString::fromStdString(portsFile)).dir().filePath(QStringLiteral("portal-accounts")).toStdString();
}

bool RecordPortalAccount(const std::string& accountsFile, const QString& name, const QString& password)
{
    const QString file = QString::fromStdString(accountsFile);
    auto accounts = ReadAccounts(file);
    const QByteArray salt = Token();
    accounts[name] = {salt, PasswordHash(salt, password)};
    QByteArray text;
    for (const auto& [account, hash] : accounts)
        text += account.toUtf8() + ' ' + hash.first + ' ' + hash.second + '\n';
    // Made for this user alone before anything is written to it.
    const QByteArray temporary = (file + QStringLiteral(".new")).toLocal8Bit();
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), text.size()) == text.size();
    ::close(fd);
    return written && std::rename(temporary.constData(), file.toLocal8Bit().constData()) == 0;
}

int RunDemoPortal(int argc, char** argv, const std::string& folder, const std::string& urlFile,
                  const std::string& accountsFile, TDemoPortalAccount account)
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
    Portal portal(QString::fromStdString(folder), QString::fromStdString(accountsFile), std::move(account));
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
