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

} // namespace

void SendDrain::Start(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, DroppedReport report)
{
    if (queue.Empty()) {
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
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Finish(); });
    m_deadline.start(m_system->DrainTimeout());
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
        // Every byte is with the kernel; the end of stream follows them.
        m_system->Shutdown(m_fd, SHUT_WR);
        Finish();
        return;
    case SendQueue::Result::Failed:
        Finish(); // reset or gone: the rest cannot be sent
        return;
    }
}

void SendDrain::ReadReady()
{
    char scratch[16 * 1024];
    const ssize_t got = m_system->Recv(m_fd, scratch, sizeof scratch, 0);
    if (got > 0)
        return;
    if (got == 0) {
        // The peer's half-close: it may still be reading.
        m_readNotifier->setEnabled(false);
        return;
    }
    if (!SocketFailures::WouldBlock(errno))
        Finish();
}

void SendDrain::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    // Whatever the peer sent last is taken too: closing with unread bytes
    // would reset the connection.
    char scratch[16 * 1024];
    for (int i = 0; i < 64 && m_system->Recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_system->Close(m_fd);
    m_fd = -1;
    Drains().remove(this);
    const qint64 dropped = m_queue.Size();
    m_queue.Clear();
    DroppedReport report = std::move(m_report);
    deleteLater();
    if (dropped > 0 && report)
        HandlerBoundary::run([&] { report(dropped); });
}
