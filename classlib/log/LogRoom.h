#pragma once

#include "ReceiveBuffers.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class LogText;

// Whether the log takes another read now, and the memory it goes into: the
// flow control between a reader (the socket) and the log. The reader takes
// room for each read (Take: MakeRoom(), then the log's own memory); on none
// it leaves the bytes with the system, which holds the server back, and
// reads again when told (the callback, and Available()).
//
// The log has no room while its writer catches up (Available() follows a
// finished write), and none while memory or disk are used up: then Full()
// is signalled once, until Reset(), and memory and disk are tried again
// every RetryMs until there is room.
//
// A server that drips (a short line every millisecond) would wake the
// program once per line, and on a virtual machine each wake-up costs far
// more than the line. So after two reads in a row that took little, the
// next one comes only a GatherInterval after the last: what arrives
// meanwhile waits with the system and comes in one read. A read takes
// little when it took less than GatherBytes and came slower than
// GatherBytes a GatherInterval (4 MiB/s): a hold then gathers less than
// that, far inside the socket's buffer, so it never stops a sender. A
// flood's reads come faster whatever their size (on loopback a reader that
// caught up takes one segment, just under 64 KiB; holding those back cost
// a 64 MiB flood 16-32 ms of its 45). The first reads after a quiet spell,
// every read after a large or fast one or after a single small one, and
// the first after ReplyDue() (the user sent something) go at once; the
// window shows at most a frame every 16 ms anyway.
class LogRoom : public QObject, public ReceiveBuffers {
    Q_OBJECT

public:
    static constexpr int RetryMs = 2000;
    static constexpr std::chrono::milliseconds GatherInterval{16};
    static constexpr qint64 GatherBytes = 64 * 1024;

    explicit LogRoom(LogText& log, QObject* parent = nullptr);

    // Room in the log's memory (LogText::TakeBuffer), when MakeRoom() says
    // a read may go; its owner keeps the region, which the log does not
    // hand out again while the owner lives. None: the reader is told later.
    // What was read goes to LogText::AddLine as the room, before anything
    // else is added, to become part of the log in place.
    Room Take(qsizetype size) noexcept override;
    void SetOnAvailable(std::function<void()> callback) override { m_onAvailable = std::move(callback); }
    void Sent() noexcept override;

    // Takes the writer's finished work and starts new writes, then says
    // whether another read may be added now.
    bool MakeRoom();
    // For tests: how long a small read holds the next one back, and the
    // monotonic clock reads are timed by.
    void SetGatherIntervalForTesting(std::chrono::milliseconds interval) { m_gatherInterval = interval; }
    void SetClockForTesting(std::function<std::chrono::nanoseconds()> now) { m_now = std::move(now); }
    // Something was sent that may be answered: the next read goes at once,
    // and a read held back to gather goes now.
    void ReplyDue();
    // Memory could not be had for a read or for adding one: no room until
    // memory has been tried again. Never throws.
    void OutOfMemory() noexcept;
    // The log was cleared: nothing holds the reader back any more.
    void Reset();

signals:
    // There is room again after MakeRoom(), Take() or OutOfMemory() said
    // none; the callback is called first.
    void Available();
    // Memory or disk are used up; once until Reset().
    void Full();

private:
    void Wait();
    void OnWritten();
    void Retry();
    void Resume();
    // Tells a waiting reader when there is room now.
    void ResumeIfRoom();
    bool RoomNow();
    // How long the next read should still wait to gather more; 0 for now.
    qint64 GatherWaitMs() const;
    // The read since room was last given took something, but little.
    bool LastReadSmall() const;
    static std::chrono::nanoseconds SteadyNow();

    LogText& m_log;
    std::function<void()> m_onAvailable;
    bool m_readerWaiting = false; // no room was given since it was last asked
    bool m_toldFull = false;
    bool m_outOfMemory = false;
    QTimer m_retry;
    QTimer m_gather;
    std::chrono::milliseconds m_gatherInterval = GatherInterval;
    std::function<std::chrono::nanoseconds()> m_now = &SteadyNow;
    std::optional<std::chrono::nanoseconds> m_lastRead; // when room was last given; none after a clear
    qint64 m_sizeAtRead = 0;                            // the log's size then: what the read took follows
    bool m_smallBefore = false;                         // the read before that one was small too
};
