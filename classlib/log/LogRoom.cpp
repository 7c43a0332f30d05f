#include "LogRoom.h"

#include "log/LogText.h"

LogRoom::LogRoom(LogText& log, QObject* parent) : QObject(parent), m_log(log)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &LogRoom::Retry);
    m_log.SetOnWritten([this] { OnWritten(); });
}

bool LogRoom::MakeRoom()
{
    if (!m_outOfMemory && m_log.MakeRoom())
        return true;
    Wait();
    return false;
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
    // A failed write may leave the log full: MakeRoom() then says so.
    if (m_readerWaiting && MakeRoom())
        Resume();
}

void LogRoom::Retry()
{
    m_outOfMemory = false;
    m_log.RetryStorage();
    if (m_readerWaiting && MakeRoom())
        Resume();
}

void LogRoom::Resume()
{
    m_readerWaiting = false;
    emit Available();
}
