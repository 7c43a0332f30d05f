/*
 * Drives a client socket from both ends for the tests. EventLog binds its slots to the component's
 * events by name and turns each event into a line of text, after which the test's own action may
 * run; errors shown through the application land in the same list. ScriptedSystem answers chosen
 * system calls from its fields and passes the rest on to SocketSystem, while Gate holds a lookup
 * until a test opens it. Peer plays the server's end of an accepted connection from a timer, so it
 * makes progress only while the event loop runs.
 */
#include "SocketTestSupport.h"

#include "Application.h"

#include <QMetaMethod>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// EventLog

EventLog::EventLog(TClientSocket* socket) : m_socket(socket)
{
    // Each entry serves twice: whole as the event's name and, without its first two letters, as
    // the slot's, so OnRead is bound to Read.
    static const char* const names[] = {"OnLookup", "OnConnecting", "OnConnect", "OnDisconnect",
                                        "OnRead",   "OnWrite",      "OnError",   "OnSendDropped"};
    for (const char* name : names) {
        TEventBase* event = socket->FindEvent(name);
        Q_ASSERT(event);
        // Bound by name against the event's own parameter spelling, as a
        // form binds the handlers its description names.
        const QByteArray slot = QMetaObject::normalizedSignature(QByteArray(name + 2) + event->Signature());
        const int index = metaObject()->indexOfMethod(slot);
        // A missing slot ends the run, since an unbound event would simply be absent from the log
        // and could pass for one that did not fire.
        if (index < 0)
            qFatal("no handler %s", slot.constData());
        event->Bind(this, index);
    }
    if (Application)
        Application->SetErrorSink([this](const QString&, const QString& text) { entries << "Raised " + text; });
}

EventLog::~EventLog()
{
    // The sink set by the constructor holds a bare this; replacing it keeps a later error from
    // being written into a destroyed log.
    if (Application)
        Application->SetErrorSink([](const QString&, const QString&) {});
}

// A wrong sender or socket, or a component already gone, adds a line of its own, which makes an
// exact comparison of entries fail. The normal line follows either way, with Connected() read at
// this moment.
void EventLog::Note(const QString& name, QObject* sender, TCustomWinSocket* socket, const QString& detail)
{
    if (sender != m_socket.data() || !m_socket || socket != m_socket->Socket())
        entries << name + " from a wrong sender";
    entries << name + (detail.isEmpty() ? QString() : " " + detail) + QStringLiteral(" c=%1").arg(socket->Connected());
}

void EventLog::Lookup(QObject* Sender, TCustomWinSocket* Socket)
{
    Note("Lookup", Sender, Socket);
    // The action comes last because it may destroy the component; Socket must not be used after
    // it. The other handlers keep the same order.
    if (action)
        action("Lookup");
}

void EventLog::Connecting(QObject* Sender, TCustomWinSocket* Socket)
{
    Note("Connecting", Sender, Socket);
    if (action)
        action("Connecting");
}

void EventLog::Connect(QObject* Sender, TCustomWinSocket* Socket)
{
    Note("Connect", Sender, Socket);
    if (action)
        action("Connect");
}

void EventLog::Disconnect(QObject* Sender, TCustomWinSocket* Socket)
{
    Note("Disconnect", Sender, Socket);
    if (action)
        action("Disconnect");
}

void EventLog::Read(QObject* Sender, TCustomWinSocket* Socket)
{
    Note("Read", Sender, Socket);
    if (readOnRead)
        received += Socket->ReceiveText().View(); // a failure raises through here
    if (action)
        action("Read");
}

void EventLog::Write(QObject* Sender, TCustomWinSocket* Socket)
{
    Note("Write", Sender, Socket);
    if (action)
        action("Write");
}

void EventLog::SendDropped(QObject* Sender, int Bytes)
{
    // This event carries no socket, so Note cannot be used and the line has no c= part.
    if (Sender != m_socket.data())
        entries << "SendDropped from a wrong sender";
    entries << QStringLiteral("SendDropped %1").arg(Bytes);
    if (action)
        action("SendDropped");
}

void EventLog::Error(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)
{
    // Indexed by ErrorEvent, so the names must stand in the order of the TErrorEvent enumerators.
    static const char* const kinds[] = {"eeGeneral",    "eeSend",   "eeReceive", "eeConnect",
                                        "eeDisconnect", "eeAccept", "eeLookup"};
    // Copied before ErrorCode is overwritten, so the log shows the number given: 10061 with
    // errorCodeLeft at 0 logs 10061 and hands back 0.
    const int code = ErrorCode;
    if (errorCodeLeft)
        ErrorCode = *errorCodeLeft;
    Note("Error", Sender, Socket, QStringLiteral("%1 %2").arg(kinds[ErrorEvent]).arg(code));
    if (action)
        action("Error");
}

// ---------------------------------------------------------------------------
// Gate

void Gate::Open()
{
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
}

void Gate::Wait()
{
    std::unique_lock lock(mutex);
    // Counted before the wait, so WaitEntered can return while the lookup is still held here. Both
    // kinds of waiter share one condition variable, hence notify_all.
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
}

bool Gate::WaitEntered(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return entered > 0; });
}

int Gate::Entered()
{
    std::lock_guard lock(mutex);
    return entered;
}

// ---------------------------------------------------------------------------
// ScriptedSystem

SocketLookupResult ScriptedSystem::Lookup(const QByteArray& host)
{
    // A gated name fails once released and is not passed to the real resolver, so it need not
    // exist. An empty gatedHost means no gate, not a gate for the empty name.
    if (!gatedHost.isEmpty() && host == gatedHost) {
        gate->Wait();
        return SocketLookupResult::Failure(EAI_NONAME);
    }
    if (lookupFailure != 0)
        return SocketLookupResult::Failure(lookupFailure);
    return SocketSystem::Lookup(host);
}

int ScriptedSystem::StartLookup(std::function<void()> work)
{
    if (startLookupErrno != 0)
        return startLookupErrno;
    return SocketSystem::StartLookup(std::move(work));
}

int ScriptedSystem::Socket(int domain, int type, int protocol)
{
    if (socketErrno != 0) {
        errno = socketErrno;
        return -1;
    }
    const int fd = SocketSystem::Socket(domain, type, protocol);
    if (fd >= 0 && sendBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    return fd;
}

int ScriptedSystem::Connect(int fd, const sockaddr* address, socklen_t length)
{
    // Recorded ahead of the scripted failures, so a test can see which port was asked for even
    // when the connect is made to fail.
    if (address->sa_family == AF_INET)
        connectPorts << ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    else if (address->sa_family == AF_INET6)
        connectPorts << ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    if (connectErrno != 0) {
        errno = connectErrno;
        return -1;
    }
    if (connectNeverAnswers) {
        // A listening socket never becomes writable, and nobody knows its
        // port: the connect looks pending forever.
        ::listen(fd, 1);
        errno = EINPROGRESS;
        return -1;
    }
    return SocketSystem::Connect(fd, address, length);
}

int ScriptedSystem::PendingError(int fd)
{
    // Zero is a real outcome, a connect that succeeded, so a negative value has to stand for "not
    // scripted".
    if (pendingError >= 0)
        return pendingError;
    return SocketSystem::PendingError(fd);
}

ssize_t ScriptedSystem::Send(int fd, const void* data, size_t size, int flags)
{
    if (size == 0)
        ++zeroLengthSends;
    if (sendErrno != 0) {
        errno = sendErrno;
        return -1;
    }
    return SocketSystem::Send(fd, data, size, flags);
}

ssize_t ScriptedSystem::Recv(int fd, void* data, size_t size, int flags)
{
    if (recvErrno != 0 && !(flags & MSG_PEEK)) {
        errno = recvErrno;
        return -1;
    }
    return SocketSystem::Recv(fd, data, size, flags);
}

std::chrono::milliseconds ScriptedSystem::ConnectTimeout() const
{
    return connectTimeout.count() > 0 ? connectTimeout : SocketSystem::ConnectTimeout();
}

std::chrono::milliseconds ScriptedSystem::DrainTimeout() const
{
    return drainTimeout.count() > 0 ? drainTimeout : SocketSystem::DrainTimeout();
}

// ---------------------------------------------------------------------------
// Servers and peers

QByteArray Pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // 251 shares no factor with a power of two, so data shifted by a whole block still differs:
    // byte 0 is 0 but byte 256 is 5.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>(i % 251);
    return data;
}

Peer::Peer(int descriptor, QObject* parent) : QObject(parent), fd(descriptor)
{
    // Tick relies on a non-blocking descriptor; on a blocking one, a receive with no data would
    // hold up the event loop.
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &Peer::Tick);
    m_timer.start();
}

Peer::~Peer()
{
    CloseNow();
}

void Peer::Send(const QByteArray& data, bool closeAfterSending)
{
    m_toSend += data;
    m_closeAfterSending = closeAfterSending;
    Tick();
}

void Peer::Reset()
{
    if (fd < 0)
        return;
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    CloseNow();
}

void Peer::CloseNow()
{
    if (fd >= 0)
        ::close(fd);
    // With fd at -1 a second call, such as the destructor's after Reset, closes nothing.
    fd = -1;
    m_timer.stop();
}

void Peer::Tick()
{
    if (fd < 0)
        return;
    while (m_sent < m_toSend.size()) {
        const ssize_t n =
            ::send(fd, m_toSend.constData() + m_sent, static_cast<size_t>(m_toSend.size() - m_sent), MSG_NOSIGNAL);
        // A full send buffer and a failure both end the loop; m_sent keeps the place and the next
        // tick tries again from there.
        if (n <= 0)
            break;
        m_sent += n;
    }
    if (m_closeAfterSending && m_sent == m_toSend.size()) {
        CloseNow();
        return;
    }
    if (endOfStream || readChunk == 0)
        return;
    QByteArray chunk(readChunk, Qt::Uninitialized);
    const ssize_t n = ::recv(fd, chunk.data(), static_cast<size_t>(chunk.size()), 0);
    if (n > 0) {
        received += chunk.left(n);
        if (echoes)
            m_toSend += chunk.left(n);
    } else if (n == 0) {
        // Only noted: the descriptor stays open, so data still queued can go out to a client that
        // has finished sending.
        endOfStream = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        wasReset = true;
    }
}
