// SPDX-License-Identifier: MIT
#include "PgRelay.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

// Lives on the relay's thread: the listening socket and each link's two.
class RelayWorker : public QObject {
  public:
    RelayWorker(PgRelay& relay, QString host, int port)
        : relay_(relay), host_(std::move(host)), port_(port) {}

    int Listen() {
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::LocalHost, 0))
            return 0;
        QObject::connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
        return server_->serverPort();
    }

  private:
    struct Link {
        QPointer<QTcpSocket> client, server;
        int drop = 0;            // armed for this link: 1 + PgRelay::Drop
        QByteArray read;         // from the server, not yet whole messages
        QByteArray held;         // whole messages held back
        bool heldAnswer = false; // held ends with an answer's last message
    };

    void accept() {
        while (QTcpSocket* client = server_->nextPendingConnection()) {
            auto link = std::make_shared<Link>();
            link->client = client;
            link->server = new QTcpSocket(this);
            client->setParent(this);
            link->server->connectToHost(host_, quint16(port_));
            // Blocks this thread only.
            if (!link->server->waitForConnected(10000)) {
                client->abort();
                continue;
            }
            QObject::connect(client, &QTcpSocket::readyRead, this, [link] {
                if (link->server)
                    link->server->write(link->client->readAll());
            });
            QObject::connect(link->server, &QTcpSocket::readyRead, this,
                             [this, link] { fromServer(*link); });
            const auto close = [link] {
                if (link->client)
                    link->client->disconnectFromHost();
                if (link->server)
                    link->server->disconnectFromHost();
            };
            QObject::connect(client, &QTcpSocket::disconnected, this, close);
            QObject::connect(link->server, &QTcpSocket::disconnected, this, close);
            if (client->bytesAvailable() > 0)
                link->server->write(client->readAll());
        }
    }

    void fromServer(Link& link) {
        const QByteArray bytes = link.server->readAll();
        if (link.drop == 0)
            link.drop = relay_.armed_.exchange(0);
        if (link.drop == 0) {
            link.client->write(bytes);
            return;
        }
        link.read += bytes;
        // A message: its type, then its length, which counts itself.
        while (link.read.size() >= 5) {
            const qsizetype length = 1 + qFromBigEndian<quint32>(link.read.constData() + 1);
            if (link.read.size() < length)
                break;
            const QByteArray message = link.read.left(length);
            link.read.remove(0, length);
            const char type = message.front();
            const bool answered = type == 'C' || type == 'E';
            if (link.drop == 1 + int(PgRelay::Drop::AtCommit)) {
                if (type == 'Z')
                    return drop(link);
                if (link.heldAnswer) {
                    link.client->write(link.held);
                    link.held.clear();
                }
                link.held += message;
                link.heldAnswer = answered;
            } else {
                link.client->write(message);
                if (answered)
                    return drop(link);
            }
        }
    }

    // What was forwarded reaches the client before its end of the link
    // closes; the server's end goes at once.
    void drop(Link& link) {
        link.drop = 0;
        link.server->abort();
        link.client->flush();
        link.client->disconnectFromHost();
        ++relay_.drops_;
    }

    PgRelay& relay_;
    QString host_;
    int port_;
    QTcpServer* server_ = nullptr;
};

PgRelay::PgRelay(const QString& host, int port) {
    worker_ = new RelayWorker(*this, host, port);
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    QMetaObject::invokeMethod(
        worker_, [this] { port_ = worker_->Listen(); }, Qt::BlockingQueuedConnection);
}

PgRelay::~PgRelay() {
    thread_.quit();
    thread_.wait();
}

void PgRelay::Arm(Drop how) {
    armed_ = 1 + int(how);
}
