#pragma once

#include <QObject>
#include <QTimer>

class LogText;

// Whether the log takes another read now: the flow control between a
// reader (the socket) and the log. A reader asks MakeRoom() before each
// read; on "no" it leaves the bytes with the system, which holds the
// server back, and reads again on Available().
//
// The log has no room while its writer catches up (Available() follows a
// finished write), and none while memory or disk are used up: then Full()
// is signalled once, until Reset(), and memory and disk are tried again
// every RetryMs until there is room.
class LogRoom : public QObject {
    Q_OBJECT

public:
    static constexpr int RetryMs = 2000;

    explicit LogRoom(LogText& log, QObject* parent = nullptr);

    // Takes the writer's finished work and starts new writes, then says
    // whether another read may be added now.
    bool MakeRoom();
    // Memory could not be had for a read or for adding one: no room until
    // memory has been tried again. Never throws.
    void OutOfMemory() noexcept;
    // The log was cleared: nothing holds the reader back any more.
    void Reset();

signals:
    // There is room again after MakeRoom() or OutOfMemory() said none.
    void Available();
    // Memory or disk are used up; once until Reset().
    void Full();

private:
    void Wait();
    void OnWritten();
    void Retry();
    void Resume();

    LogText& m_log;
    bool m_readerWaiting = false; // no room was given since it was last asked
    bool m_toldFull = false;
    bool m_outOfMemory = false;
    QTimer m_retry;
};
