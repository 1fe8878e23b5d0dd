// A TCP relay on 127.0.0.1 before the XMPP server that a test can cut (every
// connection dropped, new ones refused) and restore on the same port. Before
// a plain port it can also keep the stream readable (the server's offer of
// compression taken out) and put text of the test's own into it towards the
// client, as a server would send it. It runs on a thread of its own: the
// library may wait on the main thread (its TLS handshake) while the relay
// carries the bytes.
#pragma once

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vxtest {

class LoopbackRelay {
public:
    enum class Mode { Bytes, Uncompressed };

    explicit LoopbackRelay(std::uint16_t target, Mode mode = Mode::Bytes) : worker_(new Worker(target, mode))
    {
        worker_->moveToThread(&thread_);
        thread_.start();
        Call([this] { worker_->Listen(0); });
        port_ = worker_->port;
    }
    ~LoopbackRelay()
    {
        Call([this] {
            worker_->Cut();
            delete worker_;
        });
        thread_.quit();
        thread_.wait();
    }
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    int Connections() const { return worker_->connections.load(); }

    void Cut()
    {
        Call([this] { worker_->Cut(); });
    }
    bool Restore()
    {
        bool ok = false;
        Call([&] { ok = worker_->Listen(port_); });
        return ok;
    }
    // Writes `text` to the newest client after what the server sent it so
    // far; false without a client. Meant for a stream the relay keeps
    // uncompressed, between the server's stanzas.
    bool SendToClient(const QByteArray& text)
    {
        bool ok = false;
        Call([&] {
            if (worker_->pairs.empty())
                return;
            worker_->pairs.back().first->write(text);
            ok = true;
        });
        return ok;
    }

    // What of the server's text `held` may go on now, taken out of it: the
    // complete tags, without any offer of compression; an unfinished tag or
    // offer stays held for the next read.
    static QByteArray TakeUncompressed(QByteArray& held)
    {
        static const QByteArray open("<compression"), close("</compression>");
        qsizetype end = held.lastIndexOf('>') + 1;
        for (qsizetype at = held.indexOf(open); at >= 0 && at < end; at = held.indexOf(open, at)) {
            const qsizetype stop = held.indexOf(close, at);
            if (stop < 0 || stop + close.size() > end) {
                end = at;
                break;
            }
            held.remove(at, stop + close.size() - at);
            end -= stop + close.size() - at;
        }
        const QByteArray out = held.left(end);
        held.remove(0, end);
        return out;
    }

private:
    struct Worker : QObject {
        Worker(std::uint16_t to, Mode how) : target(to), mode(how) {}

        bool Listen(std::uint16_t port)
        {
            if (!server) {
                server = std::make_unique<QTcpServer>();
                QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [this] { Accept(); });
            }
            const bool ok = server->listen(QHostAddress::LocalHost, port);
            this->port = server->serverPort();
            return ok;
        }
        void Cut()
        {
            if (server)
                server->close();
            for (auto& [client, upstream] : pairs) {
                client->abort();
                upstream->abort();
                client->deleteLater();
                upstream->deleteLater();
            }
            pairs.clear();
        }
        void Accept()
        {
            while (QTcpSocket* client = server->nextPendingConnection()) {
                client->setParent(nullptr);
                auto* upstream = new QTcpSocket;
                pairs.emplace_back(client, upstream);
                ++connections;
                // What the client sends before the server answers waits in its socket.
                QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                    if (upstream->state() == QAbstractSocket::ConnectedState)
                        upstream->write(client->readAll());
                });
                QObject::connect(upstream, &QTcpSocket::connected, client,
                                 [client, upstream] { upstream->write(client->readAll()); });
                if (mode == Mode::Uncompressed) {
                    auto held = std::make_shared<QByteArray>();
                    QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream, held] {
                        held->append(upstream->readAll());
                        client->write(TakeUncompressed(*held));
                    });
                } else {
                    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                     [client, upstream] { client->write(upstream->readAll()); });
                }
                QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
                QObject::connect(client, &QTcpSocket::disconnected, upstream,
                                 [upstream] { upstream->disconnectFromHost(); });
                upstream->connectToHost(QHostAddress::LocalHost, target);
            }
        }

        std::uint16_t target;
        Mode mode;
        std::uint16_t port = 0;
        std::atomic<int> connections{0};
        std::unique_ptr<QTcpServer> server;
        std::vector<std::pair<QTcpSocket*, QTcpSocket*>> pairs;
    };

    template <class F>
    void Call(F&& f)
    {
        QMetaObject::invokeMethod(worker_, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    Worker* worker_;
    std::uint16_t port_ = 0;
};

} // namespace vxtest
