#include "ClientSocket.h"

#include "HandlerBoundary.h"
#include "LookupThreads.h"
#include "SocketSystem.h"
#include "WinsockErrors.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <mutex>

#include <netdb.h>
#include <netinet/in.h>

// ---------------------------------------------------------------------------
// Failures and the exceptions they become

// A failed call as the error display reports it: the Winsock number, the
// system's own text for it and the name of the call.
struct TCustomWinSocket::SystemFailure {
    int winsock;
    QByteArray text;
    const char* api;

    static SystemFailure FromErrno(int error, const char* api)
    {
        return {WinsockErrors::FromErrno(error), WinsockErrors::ErrnoText(error), api};
    }
};

namespace {

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// `code` is what the handler left; its text is the failure's own unless the
// handler changed the number.
[[noreturn]] void RaiseSystemError(int code, const QByteArray& failureText, int failureCode, const char* api)
{
    const QByteArray text = code == failureCode ? failureText : WinsockErrors::Text(code);
    throw ESocketError(QByteArray("Windows socket error: ") + text + " (" + QByteArray::number(code) + "), on API '" +
                       api + "'");
}

[[noreturn]] void RaiseAsynchronousError(int code)
{
    throw ESocketError(QByteArray("Asynchronous socket error ") + QByteArray::number(code));
}

} // namespace

// ---------------------------------------------------------------------------
// Lookups, off the UI thread

// Shared by the connection object and its lookup thread. The receiver is
// cleared, under the mutex, as soon as the result is no longer wanted
// (close, new open, destruction), so the thread never reaches a freed object:
// while it posts the result it holds the mutex, and the receiver cannot be
// destroyed before it has cleared its ticket.
struct TCustomWinSocket::LookupTicket {
    explicit LookupTicket(TCustomWinSocket* r) : receiver(r) {}

    void Cancel()
    {
        std::lock_guard lock(mutex);
        receiver = nullptr;
    }

    std::mutex mutex;
    TCustomWinSocket* receiver;
};

struct TCustomWinSocket::LookupJob {
    // Members go in reverse order, so `running` is released last, after
    // everything else the thread holds.
    std::shared_ptr<void> running;
    std::shared_ptr<SocketSystem> system;
    std::shared_ptr<LookupTicket> ticket;
    QByteArray host;

    void operator()() const
    {
        SocketLookupResult result;
        try {
            result = system->Lookup(host);
        } catch (...) {
            result = SocketLookupResult::Failure(EAI_FAIL);
        }
        std::lock_guard lock(ticket->mutex);
        if (TCustomWinSocket* receiver = ticket->receiver) {
            QMetaObject::invokeMethod(
                receiver, [receiver, t = ticket, result] { receiver->LookupDone(t, result); }, Qt::QueuedConnection);
        }
    }
};

// ---------------------------------------------------------------------------
// TCustomWinSocket

TCustomWinSocket::TCustomWinSocket(TClientSocket* owner) : QObject(owner), m_owner(owner)
{
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] { ConnectTimedOut(); });
}

TCustomWinSocket::~TCustomWinSocket()
{
    Discard();
}

bool TCustomWinSocket::Still(const QPointer<TCustomWinSocket>& self, quint64 generation)
{
    return self && self->m_generation == generation;
}

qsizetype TCustomWinSocket::PendingSendLength() const
{
    qsizetype total = -m_frontSent;
    for (const QByteArray& chunk : m_outgoing)
        total += chunk.size();
    return total;
}

void TCustomWinSocket::Fire(const TSocketNotifyEvent& event)
{
    event(m_owner, this);
}

void TCustomWinSocket::Adopt(int fd, int family, std::shared_ptr<SocketSystem> system)
{
    m_fd = fd;
    m_family = family;
    m_system = std::move(system);
    ++m_generation;
    Watch();
}

void TCustomWinSocket::Watch()
{
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { ReadReady(); });
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { WriteReady(); });
}

void TCustomWinSocket::Unwatch()
{
    // Deleted at once rather than later: the descriptor number may be reused
    // by the very next socket, which must not meet a stale notifier.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
}

void TCustomWinSocket::CancelLookup() noexcept
{
    if (m_lookup) {
        m_lookup->Cancel();
        m_lookup.reset();
    }
}

void TCustomWinSocket::ReleaseHandle() noexcept
{
    CancelLookup();
    m_connectTimer->stop();
    Unwatch();
    if (m_fd >= 0)
        m_system->Close(m_fd);
    m_fd = -1;
    m_family = 0;
    m_outgoing.clear();
    m_frontSent = 0;
    m_connected = false;
    m_closing = false;
    m_readTaken = false;
    m_readSuspended = false;
    m_phase = Phase::Idle;
    ++m_generation;
}

void TCustomWinSocket::Discard() noexcept
{
    ReleaseHandle();
}

void TCustomWinSocket::Close()
{
    CancelLookup();
    // A Close from inside OnDisconnect leaves the rest to the close already
    // under way.
    if (m_fd < 0 || m_closing)
        return;
    m_closing = true;
    m_connectTimer->stop();
    // No notification may reach a handler while OnDisconnect runs (it may
    // show a modal box with its own event loop).
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_generation;
    Fire(m_owner->OnDisconnect);
    // Destroyed by the handler: the destructor has closed the socket. Opened
    // anew by the handler: the old socket is gone and the new one is not ours.
    if (!Still(self, generation))
        return;
    ReleaseHandle();
}

void TCustomWinSocket::Open(const QString& host, int port, std::shared_ptr<SocketSystem> system)
{
    const QPointer<TCustomWinSocket> self(this);
    if (m_connected) {
        // An established connection ends the ordinary way, so every OnConnect
        // has its OnDisconnect.
        Close();
        if (!self)
            return;
    }
    // An attempt still running is abandoned: no event from it, ever.
    Discard();

    const int fd = system->Socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        throw ESocketError(QByteArray("Can't create new socket"));
    Adopt(fd, AF_INET, std::move(system));
    m_port = static_cast<quint16>(port);  // only the low 16 bits name a port
    const quint64 generation = m_generation;

    if (host.isEmpty()) {
        FailAndClose(eeLookup, {WinsockErrors::EmptyHost, WinsockErrors::Text(WinsockErrors::EmptyHost), "getaddrinfo"});
        return;
    }

    m_phase = Phase::LookingUp;
    Fire(m_owner->OnLookup);
    if (!Still(self, generation))
        return;

    auto ticket = std::make_shared<LookupTicket>(this);
    m_lookup = ticket;
    const int error = m_system->StartLookup(LookupJob{LookupThreads::Enter(), m_system, ticket, host.toUtf8()});
    if (error != 0) {
        CancelLookup();
        const SystemFailure failure = SystemFailure::FromErrno(error, "getaddrinfo");
        Close();
        RaiseSystemError(failure.winsock, failure.text, failure.winsock, failure.api);
    }
}

void TCustomWinSocket::LookupDone(const std::shared_ptr<LookupTicket>& ticket, const SocketLookupResult& result)
{
    if (!ticket || ticket != m_lookup)
        return;  // abandoned by a close or a new open
    m_lookup.reset();
    HandlerBoundary::run([&] {
        if (result.error != 0) {
            FailAndClose(eeLookup, {WinsockErrors::FromLookup(result.error, result.systemErrno),
                                    WinsockErrors::LookupText(result.error, result.systemErrno), "getaddrinfo"});
            return;
        }
        BeginConnect(result);
    });
}

void TCustomWinSocket::BeginConnect(const SocketLookupResult& result)
{
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_generation;

    sockaddr_storage address = result.address;
    const int family = address.ss_family;
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(m_port);
    else if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(m_port);
    else {
        ConnectFailed(EAFNOSUPPORT);
        return;
    }

    if (family != m_family) {
        // The socket made at Open is IPv4; an IPv6-only name needs another.
        const int fd = m_system->Socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            ConnectFailed(errno);
            return;
        }
        Unwatch();
        m_system->Close(m_fd);
        m_fd = fd;
        m_family = family;
        Watch();
    }

    m_phase = Phase::Connecting;
    Fire(m_owner->OnConnecting);
    if (!Still(self, generation))
        return;

    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (m_system->Connect(m_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        Established();
        return;
    }
    const int error = errno;
    switch (error) {
    case EINPROGRESS:
    case EINTR:  // the connect goes on without us, as with EINPROGRESS
        m_writeNotifier->setEnabled(true);
        m_connectTimer->start(m_system->ConnectTimeout());
        return;
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
        // Linux reports these at once for some destinations where they are
        // otherwise found later; either way they reach the handlers alike,
        // from the event loop, as the outcome of the attempt.
        QMetaObject::invokeMethod(
            this,
            [this, generation, error] {
                if (m_generation == generation)
                    HandlerBoundary::run([&] { ConnectFailed(error); });
            },
            Qt::QueuedConnection);
        return;
    default: {
        const SystemFailure failure = SystemFailure::FromErrno(error, "connect");
        Close();
        RaiseSystemError(failure.winsock, failure.text, failure.winsock, failure.api);
    }
    }
}

void TCustomWinSocket::Established()
{
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_generation;
    m_connectTimer->stop();
    m_writeNotifier->setEnabled(false);
    m_phase = Phase::Connected;
    m_connected = true;
    Fire(m_owner->OnConnect);
    // Data is offered only after OnConnect has returned.
    if (Still(self, generation) && m_phase == Phase::Connected)
        m_readNotifier->setEnabled(true);
}

void TCustomWinSocket::ConnectFailed(int error)
{
    // The attempt is over. The socket stays held (so Close reports
    // OnDisconnect as for any socket) but is watched no more.
    m_connectTimer->stop();
    m_writeNotifier->setEnabled(false);
    m_phase = Phase::Failed;
    int code = WinsockErrors::FromErrno(error);
    m_owner->OnError(m_owner, this, eeConnect, code);
    if (code != 0)
        RaiseAsynchronousError(code);
}

void TCustomWinSocket::ConnectTimedOut()
{
    HandlerBoundary::run([&] {
        if (m_phase != Phase::Connecting)
            return;
        // Stops the system's own attempt, which would go on for minutes.
        m_system->Shutdown(m_fd, SHUT_RDWR);
        ConnectFailed(ETIMEDOUT);
    });
}

void TCustomWinSocket::FailAndClose(TErrorEvent kind, const SystemFailure& failure)
{
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_generation;
    int code = failure.winsock;
    m_owner->OnError(m_owner, this, kind, code);
    // A new attempt the handler started is left alone.
    if (Still(self, generation))
        Close();
    if (code != 0)
        RaiseSystemError(code, failure.text, failure.winsock, failure.api);
}

void TCustomWinSocket::WriteReady()
{
    HandlerBoundary::run([&] {
        if (m_phase == Phase::Connecting) {
            int error = m_system->PendingError(m_fd);
            if (error < 0)
                error = errno;
            if (error == EINPROGRESS || error == EALREADY)
                return;  // not decided yet
            m_writeNotifier->setEnabled(false);
            if (error == 0)
                Established();
            else
                ConnectFailed(error);
        } else if (m_phase == Phase::Connected) {
            FlushOutgoing();
        } else {
            m_writeNotifier->setEnabled(false);
        }
    });
}

void TCustomWinSocket::ReadReady()
{
    HandlerBoundary::run([&] {
        if (m_phase != Phase::Connected || m_closing)
            return;
        // A one-byte peek tells what the notification means without taking
        // anything: data, the server's close (only once every byte before it
        // has been read) or a failure.
        char probe;
        const ssize_t peeked = m_system->Recv(m_fd, &probe, 1, MSG_PEEK);
        if (peeked > 0) {
            const QPointer<TCustomWinSocket> self(this);
            const quint64 generation = m_generation;
            // Not again while the handler runs, should it open a modal box.
            m_readNotifier->setEnabled(false);
            m_readTaken = false;
            Fire(m_owner->OnRead);
            if (!Still(self, generation) || m_phase != Phase::Connected || m_closing)
                return;
            if (m_readTaken)
                m_readNotifier->setEnabled(true);
            else
                m_readSuspended = true;
            return;
        }
        if (peeked == 0) {
            Close();
            return;
        }
        const int error = errno;
        if (WouldBlock(error))
            return;
        m_readNotifier->setEnabled(false);
        FailAndClose(eeReceive, SystemFailure::FromErrno(error, "recv"));
    });
}

int TCustomWinSocket::SendText(const QByteArray& text)
{
    if (!m_connected || m_fd < 0)
        return 0;
    if (!m_outgoing.empty()) {
        // Earlier bytes still wait; these follow them.
        Enqueue(text, 0);
        return 0;
    }
    const ssize_t sent = m_system->Send(m_fd, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        if (WouldBlock(error)) {
            Enqueue(text, 0);
            return 0;
        }
        FailAndClose(eeSend, SystemFailure::FromErrno(error, "send"));
        return 0;
    }
    if (sent < text.size())
        Enqueue(text, sent);
    return static_cast<int>(sent);
}

void TCustomWinSocket::Enqueue(const QByteArray& text, qsizetype alreadySent)
{
    if (text.size() <= alreadySent)
        return;
    if (m_outgoing.empty())
        m_frontSent = alreadySent;
    m_outgoing.push_back(text);
    m_writeNotifier->setEnabled(true);
}

void TCustomWinSocket::FlushOutgoing()
{
    if (m_outgoing.empty()) {
        m_writeNotifier->setEnabled(false);
        return;
    }
    // One send for each notification, so a large backlog never holds up the
    // event loop.
    const QByteArray& front = m_outgoing.front();
    const ssize_t sent = m_system->Send(m_fd, front.constData() + m_frontSent,
                                        static_cast<size_t>(front.size() - m_frontSent), MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        if (WouldBlock(error))
            return;
        m_writeNotifier->setEnabled(false);
        FailAndClose(eeSend, SystemFailure::FromErrno(error, "send"));
        return;
    }
    m_frontSent += sent;
    if (m_frontSent < front.size())
        return;
    m_outgoing.pop_front();
    m_frontSent = 0;
    if (!m_outgoing.empty())
        return;
    m_writeNotifier->setEnabled(false);
    Fire(m_owner->OnWrite);
}

QByteArray TCustomWinSocket::ReceiveText()
{
    if (!m_connected || m_fd < 0)
        return {};
    m_readTaken = true;
    if (m_readSuspended && !m_closing) {
        m_readSuspended = false;
        m_readNotifier->setEnabled(true);
    }
    const int waiting = m_system->BytesWaiting(m_fd);
    if (waiting < 0) {
        FailAndClose(eeReceive, SystemFailure::FromErrno(errno, "ioctl"));
        return {};
    }
    if (waiting == 0)
        return {};
    // A flood can leave tens of MiB waiting; taking at most this much per
    // read event keeps the window answering between events. What is left
    // raises the next read event at once.
    constexpr int MaxReadPerEvent = 1024 * 1024;
    const int wanted = qMin(waiting, MaxReadPerEvent);
    QByteArray buffer(wanted, Qt::Uninitialized);
    const ssize_t received = m_system->Recv(m_fd, buffer.data(), static_cast<size_t>(wanted), 0);
    if (received < 0) {
        const int error = errno;
        if (!WouldBlock(error))
            FailAndClose(eeReceive, SystemFailure::FromErrno(error, "recv"));
        return {};
    }
    buffer.truncate(received);
    return buffer;
}

int TCustomWinSocket::ReceiveLength()
{
    if (!m_connected || m_fd < 0)
        return 0;
    const int waiting = m_system->BytesWaiting(m_fd);
    return waiting < 0 ? 0 : waiting;
}

// ---------------------------------------------------------------------------
// TClientSocket

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent), m_system(SocketSystem::Default()), m_socket(new TCustomWinSocket(this))
{
}

TClientSocket::~TClientSocket()
{
    m_socket->Discard();
}

void TClientSocket::SetHost(const QString& host)
{
    if (m_socket->Connected() && QString::compare(host, m_host, Qt::CaseInsensitive) != 0)
        throw ESocketError(QByteArray("Can't change value while socket is active"));
    m_host = host;
}

void TClientSocket::SetPort(int port)
{
    if (m_socket->Connected() && port != m_port)
        throw ESocketError(QByteArray("Can't change value while socket is active"));
    m_port = port;
}

bool TClientSocket::Active() const
{
    return m_socket->SocketHandle() >= 0;
}

void TClientSocket::SetActive(bool active)
{
    if (!active)
        Close();
    else if (!Active())
        Open();
}

void TClientSocket::Open()
{
    m_socket->Open(m_host, m_port, m_system);
}

void TClientSocket::Close()
{
    m_socket->Close();
}

void TClientSocket::SetSystemForTesting(std::shared_ptr<SocketSystem> system)
{
    m_system = system ? std::move(system) : SocketSystem::Default();
}

TEventBase* TClientSocket::FindEvent(const QByteArray& name)
{
    if (name == "OnLookup")
        return &OnLookup;
    if (name == "OnConnecting")
        return &OnConnecting;
    if (name == "OnConnect")
        return &OnConnect;
    if (name == "OnDisconnect")
        return &OnDisconnect;
    if (name == "OnRead")
        return &OnRead;
    if (name == "OnWrite")
        return &OnWrite;
    if (name == "OnError")
        return &OnError;
    return nullptr;
}
