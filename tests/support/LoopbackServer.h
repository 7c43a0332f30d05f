#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

// A TCP server on 127.0.0.1 for tests: accepts one client at a time, keeps
// every byte it receives, and can send, close or reset the connection.
class LoopbackServer : public QObject {
public:
    LoopbackServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                client = next;
                ++accepted;
                closedByPeer = false;
                QObject::connect(next, &QTcpSocket::readyRead, this, [this, next] { received += next->readAll(); });
                QObject::connect(next, &QTcpSocket::disconnected, this, [this, next] {
                    if (next == client)
                        closedByPeer = true;
                    next->deleteLater();  // long runs accept thousands
                });
            }
        });
    }

    ~LoopbackServer() override
    {
        // The sockets die with the server below; they must not call back
        // into this half-destroyed object while they do.
        for (QTcpSocket* socket : server.findChildren<QTcpSocket*>())
            socket->disconnect(this);
    }

    quint16 port() const { return server.serverPort(); }
    bool connected() const { return client && client->state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray& bytes)
    {
        client->write(bytes);
        client->flush();
    }
    void close() { client->disconnectFromHost(); }
    // Closes with SO_LINGER 0, so the client sees a reset.
    void reset()
    {
        linger off{1, 0};
        ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &off, sizeof off);
        client->abort();
    }

    // A port on which nothing listens.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    QTcpServer server;
    QPointer<QTcpSocket> client;
    QByteArray received;
    int accepted = 0;
    bool closedByPeer = false;
};
