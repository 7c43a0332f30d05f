#pragma once

#include "SendQueue.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class SocketSystem;

// The end of a connection whose bytes have not all gone yet, done the way
// the kernel treats its own buffer at close(): the socket is kept, in the
// background, and what is queued keeps being sent until it has all gone,
// the peer resets or closes, or the system's DrainTimeout() has passed. Only
// then is the socket closed; the kernel then sends what it holds itself.
//
// Whatever the peer sends meanwhile is read and thrown away: closing with
// unread bytes would reset the connection and could lose what the peer has
// not read yet. The peer's end of stream (a half-close) only stops the
// reading; the peer still receives.
//
// A drain belongs to no connection object: the object may connect again,
// or be destroyed, while its old connection drains.
class SendDrain : public QObject {
    Q_OBJECT

public:
    // Told, from the event loop, how many queued bytes were given up; never
    // called when everything went.
    using DroppedReport = std::function<void(qint64 bytes)>;

    // At most this many drains run at once; a new one beyond that ends the
    // oldest at once, as if its time were up.
    static constexpr int MaxRunning = 8;

    // Takes over `fd` (a connected socket made by `system`) and `queue`.
    // With nothing queued the socket is simply closed.
    static void Start(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, DroppedReport report);

    // Drains running now, process-wide.
    static int Running();
    // Runs the event loop until no drain runs or `timeout` has passed, then
    // ends the drains still running without a report. For the end of the
    // program, after its windows are gone.
    static void FinishAll(std::chrono::milliseconds timeout);

    ~SendDrain() override;

private:
    SendDrain(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, DroppedReport report);

    void WriteReady();
    void ReadReady();
    // Closes the socket and reports what was left; deletes the drain.
    void Finish();

    int m_fd;
    std::shared_ptr<SocketSystem> m_system;
    SendQueue m_queue;
    DroppedReport m_report;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QTimer m_deadline;
    bool m_finished = false;
};
