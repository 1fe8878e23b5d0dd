#include "kelvo/portal/LoopbackHttpServer.h"

#include "platform/net/TestPki.h"
#include "support/TempDir.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

#include <stdexcept>
#include <utility>

namespace vxtest {

QByteArray HttpRequest::Header(const char* name) const
{
    const auto it = headers.find(QByteArray(name).toLower());
    return it == headers.end() ? QByteArray() : it->second;
}

std::vector<std::pair<QString, QString>> HttpRequest::Fields() const
{
    std::vector<std::pair<QString, QString>> out;
    if (body.isEmpty())
        return out;
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        auto decode = [](QByteArray text) { return QString::fromUtf8(QByteArray::fromPercentEncoding(text.replace('+', ' '))); };
        out.emplace_back(decode(name), decode(value));
    }
    return out;
}

const TestTls& TestTls::Get()
{
    static const TestTls tls = [] {
        TempDir dir;
        const TestCert ca = MakeCert({.cn = "kelvo portal test CA", .ca = true});
        const TestCert server = MakeCert({.cn = "localhost", .dnsNames = {"localhost"}}, &ca);
        WritePem(dir.Path() / "ca.pem", ca);
        WritePem(dir.Path() / "server.pem", server, true);
        QFile caFile(QString::fromStdString((dir.Path() / "ca.pem").string()));
        QFile serverFile(QString::fromStdString((dir.Path() / "server.pem").string()));
        if (!caFile.open(QIODevice::ReadOnly) || !serverFile.open(QIODevice::ReadOnly))
            throw std::runtime_error("test certificates");
        const QByteArray serverPem = serverFile.readAll();
        TestTls out;
        out.cert = QSslCertificate(serverPem, QSsl::Pem);
        out.key = QSslKey(serverPem.mid(serverPem.indexOf("-----BEGIN PRIVATE KEY")), QSsl::Ec, QSsl::Pem);
        if (out.cert.isNull() || out.key.isNull())
            throw std::runtime_error("test certificates unreadable");
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.addCaCertificates(QSslCertificate::fromData(caFile.readAll(), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(conf);
        return out;
    }();
    return tls;
}

LoopbackHttpServer::LoopbackHttpServer(bool tls) : tls_(tls)
{
    if (tls_)
        TestTls::Get();
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("listen: " + errorString().toStdString());
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    for (auto& [socket, buffer] : buffers_)
        socket->disconnect();
    close();
}

std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(serverPort()) + path;
}

void LoopbackHttpServer::incomingConnection(qintptr handle)
{
    QTcpSocket* socket = nullptr;
    if (tls_) {
        auto* ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(handle);
        ssl->setLocalCertificate(TestTls::Get().cert);
        ssl->setPrivateKey(TestTls::Get().key);
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
    }
    buffers_[socket];
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        buffers_.erase(socket);
        socket->deleteLater();
    });
}

void LoopbackHttpServer::Read(QTcpSocket* socket)
{
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    HttpRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        request.headerNames.push_back(name);
        request.headers[name.toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    const qsizetype length = request.Header("content-length").toLongLong();
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    requests_.push_back(request);

    const auto it = answers_.find(QUrl(QString::fromUtf8(request.path)).path().toUtf8());
    const HttpAnswer answer = it == answers_.end() ? HttpAnswer{404, "no such page", "text/plain"} : it->second;
    if (answer.stall) {
        ++stalled_;
        return;
    }
    if (answer.hold) {
        held_.emplace_back(socket, answer);
        return;
    }
    Reply(socket, answer);
}

void LoopbackHttpServer::ReleaseHeld()
{
    for (const auto& [socket, answer] : std::exchange(held_, {}))
        if (socket)
            Reply(socket, answer);
}

void LoopbackHttpServer::Reply(QTcpSocket* socket, const HttpAnswer& answer)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Failed") +
                     "\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " +
                     QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n";
    if (!answer.setCookie.isEmpty())
        out += "Set-Cookie: " + answer.setCookie + "\r\n";
    out += "\r\n" + answer.body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace vxtest
