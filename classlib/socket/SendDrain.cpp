#include "SendDrain.h"

#include "HandlerBoundary.h"
#include "SocketFailure.h"
#include "SocketSystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <list>

#include <sys/socket.h>

namespace {

// In the order they started; only touched on the UI thread.
std::list<SendDrain*>& Drains()
{
    static std::list<SendDrain*> drains;
    return drains;
}

// Reads and throws away what the peer has sent, at most about 1 MiB so a
// fast peer never holds up the event loop. The last receive's result: above
// 0 when more may wait, 0 at the peer's end of stream, -1 with errno.
ssize_t DropIncoming(SocketSystem& system, int fd)
{
    char scratch[16 * 1024];
    ssize_t got = -1;
    for (int i = 0; i < 64; ++i) {
        got = system.Recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got <= 0)
            break;
    }
    return got;
}

} // namespace

void SendDrain::Start(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, bool connected,
                      DroppedReport report)
{
    if (!connected || (queue.Empty() && system->BytesUnacknowledged(fd) == 0)) {
        // Nothing of ours is on its way: a reset could lose nothing.
        if (connected)
            system->Shutdown(fd, SHUT_WR);
        DropIncoming(*system, fd);
        system->Close(fd);
        return;
    }
    if (static_cast<int>(Drains().size()) >= MaxRunning)
        Drains().front()->Finish();
    Drains().push_back(new SendDrain(fd, std::move(system), std::move(queue), std::move(report)));
}

int SendDrain::Running()
{
    return static_cast<int>(Drains().size());
}

void SendDrain::FinishAll(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!Drains().empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    while (!Drains().empty()) {
        SendDrain* drain = Drains().front();
        drain->m_report = nullptr; // nobody is left to tell
        drain->Finish();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SendDrain::SendDrain(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, DroppedReport report)
    : m_fd(fd), m_system(std::move(system)), m_queue(std::move(queue)), m_report(std::move(report)),
      m_readNotifier(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(fd, QSocketNotifier::Write, this))
{
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { ReadReady(); });
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { WriteReady(); });
    m_writeNotifier->setEnabled(!m_queue.Empty());
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Finish(); });
    m_deadline.start(m_system->DrainTimeout());
    connect(&m_ackPoll, &QTimer::timeout, this, [this] { Advance(); });
    // The first step from the event loop, never inside the close that
    // started the drain.
    m_ackPoll.start(0);
}

SendDrain::~SendDrain()
{
    Drains().remove(this);
    if (m_fd >= 0)
        m_system->Close(m_fd);
}

void SendDrain::WriteReady()
{
    int error = 0;
    switch (m_queue.SendSome(*m_system, m_fd, error)) {
    case SendQueue::Result::MoreToSend:
    case SendQueue::Result::WouldBlock:
        return;
    case SendQueue::Result::Drained:
        Advance();
        return;
    case SendQueue::Result::Failed:
        Finish(); // reset or gone: the rest cannot be sent
        return;
    }
}

void SendDrain::ReadReady()
{
    const ssize_t got = DropIncoming(*m_system, m_fd);
    if (got == 0) {
        // The peer's half-close: it may still be reading.
        m_readNotifier->setEnabled(false);
        return;
    }
    if (got < 0 && !SocketFailures::WouldBlock(errno))
        Finish();
}

void SendDrain::Advance()
{
    if (m_finished)
        return;
    if (!m_queue.Empty()) {
        m_ackPoll.stop(); // the write notifier drives the sending
        m_writeNotifier->setEnabled(true);
        return;
    }
    m_writeNotifier->setEnabled(false);
    if (!m_shutDown) {
        // Every byte is with the system; the end of stream follows them.
        if (m_system->Shutdown(m_fd, SHUT_WR) != 0) {
            Finish(); // the connection is already gone
            return;
        }
        m_shutDown = true;
    }
    if (m_system->BytesUnacknowledged(m_fd) <= 0) {
        Finish();
        return;
    }
    if (m_ackPoll.interval() != AckPollInterval.count() || !m_ackPoll.isActive())
        m_ackPoll.start(AckPollInterval);
}

qint64 SendDrain::Unsent() const
{
    qint64 held = m_system->BytesUnsent(m_fd);
    if (held > 0 && m_shutDown)
        --held; // the end of stream, unsent behind them, is not a byte of the user's
    return m_queue.Size() + qMax<qint64>(held, 0);
}

void SendDrain::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_ackPoll.stop();
    // Whatever the peer sent last is taken too: closing with unread bytes
    // would reset the connection.
    DropIncoming(*m_system, m_fd);
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    const qint64 dropped = Unsent();
    DroppedReport report = std::move(m_report);
    // Bytes reported as not sent must not arrive later after all: the
    // system throws away what it holds. Unreported (at the end of the
    // program), it keeps sending on its own after the close.
    if (dropped > 0 && report)
        m_system->DiscardOnClose(m_fd);
    m_system->Close(m_fd);
    m_fd = -1;
    Drains().remove(this);
    m_queue.Clear();
    deleteLater();
    if (dropped > 0 && report) {
        // From the event loop, never inside the close that ended the drain.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [report, dropped] { HandlerBoundary::run([&] { report(dropped); }); },
            Qt::QueuedConnection);
    }
}
