#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP server on 127.0.0.1 (or ::1) with an ephemeral port, for tests.
//
// Two ways to take its connections:
//  * Automatic (the default): accepts one client at a time as the event
//    loop runs, keeps every byte it receives, and can send, close or reset
//    the connection.
//  * Manual: keeps each accepted connection as a raw non-blocking
//    descriptor for the test to take with accept() and drive itself.
class LoopbackServer : public QObject {
public:
    enum class Accepting { Automatic, Manual };

    explicit LoopbackServer(int family = AF_INET, Accepting accepting = Accepting::Automatic)
        : server(accepting == Accepting::Manual ? &m_raw : nullptr)
    {
        server.listen(family == AF_INET6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
        if (accepting == Accepting::Manual)
            return;
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                client = next;
                ++accepted;
                closedByPeer = false;
                QObject::connect(next, &QTcpSocket::readyRead, this, [this, next] { received += next->readAll(); });
                QObject::connect(next, &QTcpSocket::disconnected, this, [this, next] {
                    if (next == client)
                        closedByPeer = true;
                    next->deleteLater(); // long runs accept thousands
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
        for (int fd : m_raw)
            ::close(fd);
    }

    bool listening() const { return server.isListening(); }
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

    // Manual: the next connection as a descriptor the caller owns, or -1 if
    // none came within a moment.
    int accept()
    {
        if (m_raw.empty())
            server.waitForNewConnection(1000);
        if (m_raw.empty())
            return -1;
        const int fd = m_raw.front();
        m_raw.pop_front();
        return fd;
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

private:
    // Hands accepted descriptors to a list instead of to sockets of its own,
    // when given one.
    class Server : public QTcpServer {
    public:
        explicit Server(std::deque<int>* raw) : m_raw(raw) {}

    protected:
        void incomingConnection(qintptr descriptor) override
        {
            if (!m_raw) {
                QTcpServer::incomingConnection(descriptor);
                return;
            }
            const int fd = int(descriptor);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            m_raw->push_back(fd);
        }

    private:
        std::deque<int>* m_raw;
    };

    std::deque<int> m_raw;

public:
    Server server;
    QPointer<QTcpSocket> client;
    QByteArray received;
    int accepted = 0;
    bool closedByPeer = false;
};
