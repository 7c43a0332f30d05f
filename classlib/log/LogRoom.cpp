#include "LogRoom.h"

#include "log/LogText.h"

#include <algorithm>

LogRoom::LogRoom(LogText& log, QObject* parent) : QObject(parent), m_log(log)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &LogRoom::Retry);
    m_gather.setSingleShot(true);
    connect(&m_gather, &QTimer::timeout, this, &LogRoom::ResumeIfRoom);
    m_log.SetOnWritten([this] { OnWritten(); });
}

LogRoom::Room LogRoom::Take(qsizetype size) noexcept
{
    try {
        if (!MakeRoom())
            return {};
        const std::span<char> bytes = m_log.TakeBuffer(size);
        if (!bytes.empty())
            return {bytes, m_log.RoomOwner()};
    } catch (...) {
        // Saying that the log is full failed; the pause still holds.
    }
    OutOfMemory();
    return {};
}

void LogRoom::Sent() noexcept
{
    try {
        ReplyDue();
    } catch (...) {
        // The reply is then gathered like any other read.
    }
}

bool LogRoom::MakeRoom()
{
    if (!RoomNow())
        return false;
    m_smallBefore = LastReadSmall();
    m_lastRead = m_now();
    m_sizeAtRead = m_log.Size();
    return true;
}

// Whether a read may go now, without counting it as made; on "no", the
// reader is told by Available() when it may.
bool LogRoom::RoomNow()
{
    if (m_outOfMemory || !m_log.MakeRoom()) {
        Wait();
        return false;
    }
    if (const qint64 wait = GatherWaitMs(); wait > 0) {
        m_readerWaiting = true;
        if (!m_gather.isActive())
            m_gather.start(int(wait));
        return false;
    }
    return true;
}

bool LogRoom::LastReadSmall() const
{
    // Room given and not used (nothing added since) says nothing of a drip.
    const qint64 taken = m_log.Size() - m_sizeAtRead;
    if (!m_lastRead || taken <= 0 || taken >= GatherBytes)
        return false;
    // Slower than GatherBytes a GatherInterval, too.
    const std::chrono::nanoseconds interval = GatherInterval;
    const std::chrono::nanoseconds elapsed = std::min(m_now() - *m_lastRead, interval);
    return taken * interval.count() < GatherBytes * elapsed.count();
}

qint64 LogRoom::GatherWaitMs() const
{
    // One small read is no drip: a flood's reads catch up with the sender
    // now and then, and its last read is mostly short. Holding the next
    // read back then cost a flood a frame each time.
    if (!m_smallBefore || !LastReadSmall())
        return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_now() - *m_lastRead);
    return qMax<qint64>(0, (m_gatherInterval - elapsed).count());
}

std::chrono::nanoseconds LogRoom::SteadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

void LogRoom::ReplyDue()
{
    m_lastRead.reset();
    // From the event loop: this runs inside the sending.
    if (m_gather.isActive())
        m_gather.start(0);
}

void LogRoom::OutOfMemory() noexcept
{
    m_outOfMemory = true;
    try {
        Wait();
    } catch (...) {
        // The pause holds (m_outOfMemory) and is retried; only the news
        // that the log is full may be missing.
    }
}

void LogRoom::Reset()
{
    m_toldFull = false;
    m_outOfMemory = false;
    m_retry.stop();
    m_gather.stop();
    m_lastRead.reset();
    m_smallBefore = false;
    if (m_readerWaiting)
        Resume();
}

// The reader waits for room; while memory or disk are used up, the log
// says so once and tries them again now and then.
void LogRoom::Wait()
{
    m_readerWaiting = true;
    if (!m_outOfMemory && m_log.StorageError() == 0)
        return; // a finished write brings room
    if (!m_retry.isActive())
        m_retry.start(RetryMs);
    if (!m_toldFull) {
        m_toldFull = true;
        emit Full();
    }
}

void LogRoom::OnWritten()
{
    // A failed write may leave the log full: RoomNow() then says so.
    ResumeIfRoom();
}

void LogRoom::Retry()
{
    m_outOfMemory = false;
    m_log.RetryStorage();
    ResumeIfRoom();
}

void LogRoom::ResumeIfRoom()
{
    if (m_readerWaiting && RoomNow())
        Resume();
}

void LogRoom::Resume()
{
    m_readerWaiting = false;
    if (m_onAvailable)
        m_onAvailable();
    emit Available();
}
