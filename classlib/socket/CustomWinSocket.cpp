#include "ClientSocket.h"

#include "HandlerBoundary.h"
#include "ReceiveBuffers.h"
#include "SendDrain.h"
#include "SocketFailure.h"
#include "SocketResolver.h"
#include "SocketSystem.h"
#include "WinsockErrors.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <new>

#include <netinet/in.h>

using SocketFailures::RaiseAsynchronousError;
using SocketFailures::RaiseSystemError;
using SocketFailures::WouldBlock;

namespace {

// What a read that took no bytes returns.
TReceivedText Nothing()
{
    return TReceivedText({}, nullptr, 0, TReceivedText::Now());
}

} // namespace

TCustomWinSocket::TCustomWinSocket(TClientSocket* owner)
    : QObject(owner), m_owner(owner), m_state([this] { ConnectTimedOut(); }), m_resolver(new SocketResolver(this))
{
}

TCustomWinSocket::~TCustomWinSocket()
{
    Discard();
}

bool TCustomWinSocket::Still(const QPointer<TCustomWinSocket>& self, quint64 generation)
{
    return self && self->m_state.Generation() == generation;
}

void TCustomWinSocket::Fire(const TSocketNotifyEvent& event)
{
    event(m_owner, this);
}

// ---------------------------------------------------------------------------
// The socket held

void TCustomWinSocket::Adopt(int fd, int family, std::shared_ptr<SocketSystem> system)
{
    m_fd = fd;
    m_family = family;
    m_system = std::move(system);
    m_state.NewSocket();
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

void TCustomWinSocket::ReleaseHandle() noexcept
{
    m_resolver->Cancel();
    Unwatch();
    if (m_fd >= 0) {
        // The socket goes with the bytes still queued for it; the drain
        // closes it once they are gone (at once when none wait).
        const QPointer<TClientSocket> owner(m_owner);
        auto report = [owner](qint64 bytes) {
            if (owner)
                owner->OnSendDropped(owner.data(), static_cast<int>(qMin<qint64>(bytes, INT_MAX)));
        };
        try {
            SendDrain::Start(m_fd, m_system, std::move(m_queue), m_state.Connected(), report);
        } catch (...) {
            m_system->Close(m_fd);
        }
    }
    m_queue.Clear();
    m_fd = -1;
    m_family = 0;
    m_readTaken = false;
    m_readSuspended = false;
    m_inReadEvent = false; // a handler still running belongs to the old socket
    m_readsOffered = false;
    m_readStopped = false;
    m_waitingForRoom = false;
    m_state.Reset();
}

void TCustomWinSocket::Discard() noexcept
{
    ReleaseHandle();
}

// ---------------------------------------------------------------------------
// Open and close

void TCustomWinSocket::Close()
{
    m_resolver->Cancel();
    if (m_fd < 0 || !m_state.BeginClose())
        return;
    // No notification may reach a handler while OnDisconnect runs (it may
    // show a modal box with its own event loop).
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_state.Generation();
    Fire(m_owner->OnDisconnect);
    // Destroyed by the handler: the destructor has given up the socket.
    // Opened anew by the handler: the old socket is gone and the new one is
    // not ours.
    if (!Still(self, generation))
        return;
    ReleaseHandle();
}

void TCustomWinSocket::Open(const QString& host, int port, std::shared_ptr<SocketSystem> system)
{
    const QPointer<TCustomWinSocket> self(this);
    if (m_state.Connected()) {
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
    m_port = static_cast<quint16>(port); // only the low 16 bits name a port
    const quint64 generation = m_state.Generation();

    if (host.isEmpty()) {
        FailAndClose(eeLookup,
                     {WinsockErrors::EmptyHost, WinsockErrors::Text(WinsockErrors::EmptyHost), "getaddrinfo"});
        return;
    }

    m_state.StartLookup();
    Fire(m_owner->OnLookup);
    if (!Still(self, generation))
        return;

    const int error = m_resolver->Request(
        host.toUtf8(), m_system, [this, generation](const SocketLookupResult& r) { LookupDone(generation, r); });
    if (error != 0) {
        const SocketFailure failure = SocketFailure::FromErrno(error, "getaddrinfo");
        Close();
        RaiseSystemError(failure.winsock, failure);
    }
}

void TCustomWinSocket::LookupDone(quint64 generation, const SocketLookupResult& result)
{
    if (generation != m_state.Generation() || m_state.CurrentPhase() != Phase::LookingUp)
        return; // abandoned by a close or a new open
    HandlerBoundary::run([&] {
        if (result.error != 0) {
            FailAndClose(eeLookup, {WinsockErrors::FromLookup(result.error, result.systemErrno),
                                    WinsockErrors::LookupText(result.error, result.systemErrno), "getaddrinfo"});
            return;
        }
        BeginConnect(result);
    });
}

// ---------------------------------------------------------------------------
// The connect attempt

void TCustomWinSocket::BeginConnect(const SocketLookupResult& result)
{
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_state.Generation();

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

    m_state.StartConnecting();
    Fire(m_owner->OnConnecting);
    if (!Still(self, generation))
        return;

    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    const int rc = m_system->Connect(m_fd, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = rc == 0 ? 0 : errno;
    switch (ConnectionState::StepAfterConnect(rc, error)) {
    case ConnectionState::ConnectStep::Established:
        Established();
        return;
    case ConnectionState::ConnectStep::Pending:
        m_writeNotifier->setEnabled(true);
        m_state.WaitForConnect(m_system->ConnectTimeout());
        return;
    case ConnectionState::ConnectStep::FailsLater:
        // Delivered from the event loop, as the attempt's outcome.
        QMetaObject::invokeMethod(
            this,
            [this, generation, error] {
                if (m_state.Generation() == generation)
                    HandlerBoundary::run([&] { ConnectFailed(error); });
            },
            Qt::QueuedConnection);
        return;
    case ConnectionState::ConnectStep::FailsNow: {
        const SocketFailure failure = SocketFailure::FromErrno(error, "connect");
        Close();
        RaiseSystemError(failure.winsock, failure);
    }
    }
}

void TCustomWinSocket::Established()
{
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_state.Generation();
    m_writeNotifier->setEnabled(false);
    m_state.Establish();
    Fire(m_owner->OnConnect);
    // Data is offered only after OnConnect has returned.
    if (!Still(self, generation))
        return;
    m_readsOffered = true;
    UpdateReading();
}

void TCustomWinSocket::ConnectFailed(int error)
{
    // The attempt is over. The socket stays held (so Close reports
    // OnDisconnect as for any socket) but is watched no more.
    m_writeNotifier->setEnabled(false);
    m_state.Fail();
    int code = WinsockErrors::FromErrno(error);
    m_owner->OnError(m_owner, this, eeConnect, code);
    if (code != 0)
        RaiseAsynchronousError(code);
}

void TCustomWinSocket::ConnectTimedOut()
{
    HandlerBoundary::run([&] {
        if (m_state.CurrentPhase() != Phase::Connecting)
            return;
        // Stops the system's own attempt, which would go on for minutes.
        m_system->Shutdown(m_fd, SHUT_RDWR);
        ConnectFailed(ETIMEDOUT);
    });
}

void TCustomWinSocket::FailAndClose(TErrorEvent kind, const SocketFailure& failure)
{
    const QPointer<TCustomWinSocket> self(this);
    const quint64 generation = m_state.Generation();
    int code = failure.winsock;
    m_owner->OnError(m_owner, this, kind, code);
    // A new attempt the handler started is left alone.
    if (Still(self, generation))
        Close();
    if (code != 0)
        RaiseSystemError(code, failure);
}

// ---------------------------------------------------------------------------
// Notifications

void TCustomWinSocket::WriteReady()
{
    HandlerBoundary::run([&] {
        if (m_state.CurrentPhase() == Phase::Connecting) {
            int error = m_system->PendingError(m_fd);
            if (error < 0)
                error = errno;
            if (ConnectionState::StillConnecting(error))
                return;
            m_writeNotifier->setEnabled(false);
            if (error == 0)
                Established();
            else
                ConnectFailed(error);
        } else if (m_state.CurrentPhase() == Phase::Connected) {
            FlushOutgoing();
        } else {
            m_writeNotifier->setEnabled(false);
        }
    });
}

void TCustomWinSocket::ReadReady()
{
    HandlerBoundary::run([&] {
        if (m_inReadEvent) {
            // The OnRead handler runs a loop of its own (a modal box): the
            // bytes wait until it has returned, which decides what follows.
            // Disarmed only now: arming and disarming on every read costs
            // the event loop a wake-up each time.
            m_readNotifier->setEnabled(false);
            return;
        }
        if (m_state.CurrentPhase() != Phase::Connected || m_state.Closing())
            return;
        // A one-byte peek tells what the notification means without taking
        // anything: data, the server's end of stream (only once every byte
        // before it has been read) or a failure.
        char probe;
        const ssize_t peeked = m_system->Recv(m_fd, &probe, 1, MSG_PEEK);
        if (peeked > 0) {
            const QPointer<TCustomWinSocket> self(this);
            const quint64 generation = m_state.Generation();
            m_readTaken = false;
            m_inReadEvent = true;
            Fire(m_owner->OnRead);
            if (self)
                self->m_inReadEvent = false;
            if (!Still(self, generation) || m_state.CurrentPhase() != Phase::Connected || m_state.Closing())
                return;
            // Unread bytes are not announced again on every turn of the
            // event loop: reading waits until the program takes some.
            m_readSuspended = !m_readTaken;
            UpdateReading();
            return;
        }
        if (peeked == 0) {
            // The server has nothing more to say; it may still be reading,
            // so what is queued goes on to it after the close.
            Close();
            return;
        }
        const int error = errno;
        if (WouldBlock(error))
            return;
        // A failure the connection reveals while open (reset, or a timeout
        // or unreachable network found by the kernel's retransmissions) is a
        // failed receive: the connection is over whatever its number.
        m_readNotifier->setEnabled(false);
        FailAndClose(eeReceive, SocketFailure::FromErrno(error, "recv"));
    });
}

// ---------------------------------------------------------------------------
// Sending and receiving

int TCustomWinSocket::SendText(const QByteArray& text)
{
    if (!m_state.Connected() || m_fd < 0)
        return 0;
    if (m_queue.WouldOverflow(text.size())) {
        // With nothing queued the system takes what its buffer has room
        // for, and only the rest would wait; with bytes queued it takes
        // nothing now. The estimate of its room errs on the generous side,
        // so a text that the system and the queue can take together goes.
        const qsizetype systemRoom = m_queue.Empty() ? SystemSendRoom() : 0;
        if (m_queue.WouldOverflow(text.size() - systemRoom))
            throw ESocketError("The server is not reading: " + QByteArray::number(BytesStillWaiting()) +
                               " bytes sent earlier are still waiting, so this text was not sent");
    }
    if (!m_queue.Empty()) {
        // Earlier bytes still wait; these follow them.
        m_queue.Append(text.constData(), text.size());
        return Accepted(text, 0);
    }
    const ssize_t sent = m_system->Send(m_fd, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL);
    if (sent < 0) {
        const int error = errno;
        if (!WouldBlock(error)) {
            FailAndClose(eeSend, SocketFailure::FromErrno(error, "send"));
            return 0;
        }
        // An empty text leaves nothing queued, so no OnWrite is owed for it.
        if (text.isEmpty())
            return 0;
        m_queue.Append(text.constData(), text.size());
        m_writeNotifier->setEnabled(true);
        return Accepted(text, 0);
    }
    if (sent < text.size()) {
        m_queue.Append(text.constData() + sent, text.size() - sent);
        m_writeNotifier->setEnabled(true);
    }
    return Accepted(text, static_cast<int>(sent));
}

int TCustomWinSocket::Accepted(const QByteArray& text, int sent)
{
    if (!text.isEmpty() && m_receiveBuffers)
        m_receiveBuffers->Sent();
    return sent;
}

qsizetype TCustomWinSocket::SystemSendRoom() const
{
    const int buffer = m_system->SendBufferSize(m_fd);
    const int held = m_system->BytesUnacknowledged(m_fd);
    if (buffer <= 0 || held < 0)
        return 0;
    return qMax(0, buffer - held);
}

qint64 TCustomWinSocket::BytesStillWaiting() const
{
    return m_queue.Size() + qMax(0, m_system->BytesUnacknowledged(m_fd));
}

void TCustomWinSocket::FlushOutgoing()
{
    int error = 0;
    switch (m_queue.SendSome(*m_system, m_fd, error)) {
    case SendQueue::Result::MoreToSend:
    case SendQueue::Result::WouldBlock:
        return;
    case SendQueue::Result::Failed:
        m_writeNotifier->setEnabled(false);
        FailAndClose(eeSend, SocketFailure::FromErrno(error, "send"));
        return;
    case SendQueue::Result::Drained:
        m_writeNotifier->setEnabled(false);
        Fire(m_owner->OnWrite);
        return;
    }
}

TReceivedText TCustomWinSocket::ReceiveText()
{
    if (!m_state.Connected() || m_fd < 0)
        return Nothing();
    m_readTaken = true;
    if (m_readSuspended) {
        m_readSuspended = false;
        UpdateReading();
    }
    const int waiting = m_system->BytesWaiting(m_fd);
    if (waiting < 0) {
        FailAndClose(eeReceive, SocketFailure::FromErrno(errno, "ioctl"));
        return Nothing();
    }
    if (waiting == 0)
        return Nothing();
    // A flood can leave tens of MiB waiting; taking at most this much per
    // read event keeps the window answering between events. What is left
    // raises the next read event at once.
    const int wanted = qMin(waiting, MaxReadPerEvent);
    ReceiveBuffers::Room room;
    if (m_receiveBuffers) {
        room = m_receiveBuffers->Take(wanted);
    } else {
        try {
            std::shared_ptr<char[]> heap(new char[size_t(wanted)]);
            room = {std::span<char>(heap.get(), size_t(wanted)), std::move(heap)};
        } catch (const std::bad_alloc&) {
        }
    }
    if (room.bytes.empty()) {
        // No memory now: the bytes stay with the system, which holds the
        // server back. The buffers say when they have room; the heap is
        // tried again by the next ReceiveText.
        if (m_receiveBuffers) {
            m_waitingForRoom = true;
        } else {
            m_readTaken = false;
            if (!m_inReadEvent)
                m_readSuspended = true; // else ReadReady holds reading off once the handler returns
        }
        UpdateReading();
        return TReceivedText::NoBuffer(TReceivedText::Now());
    }
    if (m_waitingForRoom) {
        m_waitingForRoom = false;
        UpdateReading();
    }
    // Nothing of this object is touched after the receive: a failure runs
    // handlers that may destroy it.
    const ssize_t received = Receive(room.bytes.data(), qMin(room.bytes.size(), size_t(wanted)));
    if (received <= 0)
        return Nothing();
    return TReceivedText(std::move(room.owner), room.bytes.data(), received, TReceivedText::Now());
}

// One recv; a failure other than "nothing there" closes the connection.
ssize_t TCustomWinSocket::Receive(char* into, size_t size)
{
    const ssize_t received = m_system->Recv(m_fd, into, size, 0);
    if (received < 0) {
        const int error = errno;
        if (!WouldBlock(error))
            FailAndClose(eeReceive, SocketFailure::FromErrno(error, "recv"));
    }
    return received;
}

bool TCustomWinSocket::ReadWanted() const
{
    return m_readsOffered && m_state.CurrentPhase() == Phase::Connected && !m_state.Closing() && !m_readStopped &&
           !m_readSuspended && !m_waitingForRoom;
}

void TCustomWinSocket::UpdateReading()
{
    if (!m_readNotifier)
        return;
    const bool wanted = ReadWanted();
    // A handler with a loop of its own is not entered again from it.
    if (wanted && m_inReadEvent)
        return;
    m_readNotifier->setEnabled(wanted);
}

void TCustomWinSocket::StartReading()
{
    m_readStopped = false;
    UpdateReading();
}

void TCustomWinSocket::StopReading()
{
    m_readStopped = true;
    UpdateReading();
}

void TCustomWinSocket::SetReceiveBuffers(ReceiveBuffers* buffers)
{
    if (m_receiveBuffers)
        m_receiveBuffers->SetOnAvailable({});
    m_receiveBuffers = buffers;
    m_waitingForRoom = false;
    if (buffers) {
        // The buffers may outlive this object.
        buffers->SetOnAvailable([self = QPointer<TCustomWinSocket>(this)]() noexcept {
            if (self)
                self->RoomAgain();
        });
    }
    UpdateReading();
}

// Bytes that waited for room are offered again through OnRead.
void TCustomWinSocket::RoomAgain()
{
    m_waitingForRoom = false;
    UpdateReading();
}

int TCustomWinSocket::ReceiveLength()
{
    if (!m_state.Connected() || m_fd < 0)
        return 0;
    const int waiting = m_system->BytesWaiting(m_fd);
    return waiting < 0 ? 0 : waiting;
}
