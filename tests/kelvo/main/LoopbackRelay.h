// A TCP relay on 127.0.0.1 before the XMPP server that a test can cut (every
// connection dropped, new ones refused) and restore on the same port. It runs
// on a thread of its own: the library may wait on the main thread (its TLS
// handshake) while the relay carries the bytes.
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
    explicit LoopbackRelay(std::uint16_t target) : worker_(new Worker(target))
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

private:
    struct Worker : QObject {
        explicit Worker(std::uint16_t to) : target(to) {}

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
                QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                 [client, upstream] { client->write(upstream->readAll()); });
                QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
                QObject::connect(client, &QTcpSocket::disconnected, upstream,
                                 [upstream] { upstream->disconnectFromHost(); });
                upstream->connectToHost(QHostAddress::LocalHost, target);
            }
        }

        std::uint16_t target;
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
