#pragma once

// Fixtures shared by the socket tests: an event log bound to a component the
// way a form binds its handlers, a scriptable operating system, and loopback
// peers (the tests' one LoopbackServer, taking its connections by hand).

#include "ClientSocket.h"
#include "SocketSystem.h"
#include "support/LoopbackServer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Records every event of one component as "Name c=<connected>" (errors as
// "Error <kind> <number> c=<connected>"), and what the error display was
// given as "Raised <text>", in one list so their order shows.
class EventLog : public QObject {
    Q_OBJECT

public:
    explicit EventLog(TClientSocket* socket);
    ~EventLog() override;

    QStringList entries;
    // What the error handler leaves in ErrorCode; nullopt leaves the number
    // it was given (so the component raises).
    std::optional<int> errorCodeLeft = 0;
    // OnRead takes the data with ReceiveText into `received` (after logging,
    // before the action).
    bool readOnRead = true;
    QByteArray received;
    // Runs after an event has been logged (by name, such as "Connect"); may
    // close, re-open or destroy the component.
    std::function<void(const QString& event)> action;

public slots:
    void Lookup(QObject* Sender, TCustomWinSocket* Socket);
    void Connecting(QObject* Sender, TCustomWinSocket* Socket);
    void Connect(QObject* Sender, TCustomWinSocket* Socket);
    void Disconnect(QObject* Sender, TCustomWinSocket* Socket);
    void Read(QObject* Sender, TCustomWinSocket* Socket);
    void Write(QObject* Sender, TCustomWinSocket* Socket);
    void Error(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void SendDropped(QObject* Sender, int Bytes);

private:
    void Note(const QString& name, QObject* sender, TCustomWinSocket* socket, const QString& detail = {});

    QPointer<TClientSocket> m_socket;
};

// Blocks lookups until opened.
struct Gate {
    void Open();
    void Wait();
    bool WaitEntered(std::chrono::milliseconds timeout);
    // Lookups that have reached the gate so far.
    int Entered();

    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;
};

// The real operating system with chosen calls replaced. Set the fields
// before the Open they apply to.
class ScriptedSystem : public SocketSystem {
public:
    // Lookups of `gatedHost` wait for `gate`; lookups answered by
    // `lookupFailure` (an EAI code) fail; others are real.
    QByteArray gatedHost;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    int lookupFailure = 0;
    int startLookupErrno = 0;
    int socketErrno = 0;
    // Connect fails at once with this errno.
    int connectErrno = 0;
    // Connect is left pending for good: nothing ever answers.
    bool connectNeverAnswers = false;
    // The connect's outcome as the system reports it later, instead of the
    // real one.
    int pendingError = -1;
    // A plain receive (not the component's peek) fails with this errno.
    int recvErrno = 0;
    // A send fails with this errno.
    int sendErrno = 0;
    int sendBuffer = 0; // SO_SNDBUF for new sockets, when not 0
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds drainTimeout{0};

    QList<quint16> connectPorts;
    int zeroLengthSends = 0;

    SocketLookupResult Lookup(const QByteArray& host) override;
    int StartLookup(std::function<void()> work) override;
    int Socket(int domain, int type, int protocol) override;
    int Connect(int fd, const sockaddr* address, socklen_t length) override;
    int PendingError(int fd) override;
    ssize_t Send(int fd, const void* data, size_t size, int flags) override;
    ssize_t Recv(int fd, void* data, size_t size, int flags) override;
    std::chrono::milliseconds ConnectTimeout() const override;
    std::chrono::milliseconds DrainTimeout() const override;
};

// Bytes 0..250 over and over: NUL bytes included, and any loss, repeat or
// reordering shows.
QByteArray Pattern(qsizetype size);

// The server's side of one connection, driven by a timer: reads at most
// `readChunk` bytes a tick (none while it is 0), sends back what it reads
// when it `echoes`, and sends `toSend`, closing when it has all gone if
// `closeAfterSending`.
class Peer : public QObject {
    Q_OBJECT

public:
    explicit Peer(int fd, QObject* parent = nullptr);
    ~Peer() override;

    void Send(const QByteArray& data, bool closeAfterSending);
    // Closes with SO_LINGER 0, so the client is reset.
    void Reset();
    void CloseNow();

    int fd;
    qsizetype readChunk = 64 * 1024;
    bool echoes = false;
    QByteArray received;
    bool endOfStream = false;
    bool wasReset = false; // a receive failed: the client reset the connection

private:
    void Tick();

    QTimer m_timer;
    QByteArray m_toSend;
    qsizetype m_sent = 0;
    bool m_closeAfterSending = false;
};
