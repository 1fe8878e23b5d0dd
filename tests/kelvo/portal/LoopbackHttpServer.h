// A small HTTP or HTTPS server on 127.0.0.1 for the portal tests: answers
// canned bodies by path, records every request, and can hold a request
// unanswered (a stalled portal), or until the test lets it go (a slow one). Runs on the test's main thread, beside the
// client under test, which never blocks it.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpSocket;

namespace vxtest {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    std::vector<QByteArray> headerNames;      // as sent, in order
    QByteArray body;
    QByteArray Header(const char* name) const;
    // The body's form fields, decoded, in order.
    std::vector<std::pair<QString, QString>> Fields() const;
};

struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    bool stall = false;            // keep the connection open without an answer
    QByteArray setCookie = {};     // a Set-Cookie header when not empty
    bool hold = false;             // answered only at ReleaseHeld
};

// A certificate authority and a server certificate for "localhost" signed by
// it; the authority is added to the trusted ones of Qt's default TLS
// configuration for the test program.
struct TestTls {
    QSslCertificate cert;
    QSslKey key;
    static const TestTls& Get();
};

class LoopbackHttpServer : public QTcpServer {
public:
    explicit LoopbackHttpServer(bool tls);
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>" or "https://localhost:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    void Answer(const QByteArray& path, HttpAnswer answer) { answers_[path] = std::move(answer); }

    const std::vector<HttpRequest>& Requests() const { return requests_; }
    // Requests that arrived and wait without an answer.
    int Stalled() const { return stalled_; }
    // Requests held for their answer, and their answers given now.
    int Held() const { return static_cast<int>(held_.size()); }
    void ReleaseHeld();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void Read(QTcpSocket* socket);
    static void Reply(QTcpSocket* socket, const HttpAnswer& answer);

    bool tls_;
    std::map<QByteArray, HttpAnswer> answers_;
    std::vector<HttpRequest> requests_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    int stalled_ = 0;
    std::vector<std::pair<QPointer<QTcpSocket>, HttpAnswer>> held_;
};

} // namespace vxtest
