#pragma once

#include "SendQueue.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class SocketSystem;

// The end of a connection whose bytes have not all reached the peer yet.
// The socket is kept, in the background, until the peer has acknowledged
// every byte: what is queued here is sent as the socket drains, then the
// sending side is shut down (the end of stream follows the data), and the
// system is asked every AckPollInterval how much it still holds. Only when
// nothing is left, the peer resets, or the system's DrainTimeout() has
// passed, is the socket closed.
//
// Whatever the peer sends meanwhile is read and thrown away: closing with
// unread bytes would reset the connection, and a reset throws away what the
// system has not sent yet. The peer's end of stream (a half-close) only
// stops the reading; the peer still receives.
//
// What is finally given up (the queue and what the system has not even
// sent) is reported by its count: such a socket is closed with a reset, so
// nothing reported as lost arrives later after all. Bytes already sent but
// not yet acknowledged are not counted: the peer may well have them (its
// acknowledgement can be delayed), and the reset comes after them.
//
// A drain belongs to no connection object: the object may connect again,
// or be destroyed, while its old connection drains.
class SendDrain : public QObject {
    Q_OBJECT

public:
    // Told, from the event loop, how many bytes were given up; never called
    // when everything went.
    using DroppedReport = std::function<void(qint64 bytes)>;

    // At most this many drains run at once; a new one beyond that ends the
    // oldest at once, as if its time were up.
    static constexpr int MaxRunning = 8;
    // How often the system is asked whether the peer has acknowledged all.
    static constexpr std::chrono::milliseconds AckPollInterval{20};

    // Takes over `fd` (a socket made by `system`) and `queue`. A socket that
    // was never connected, or whose bytes have all been acknowledged, is
    // closed at once.
    static void Start(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, bool connected,
                      DroppedReport report);

    // Drains running now, process-wide.
    static int Running();
    // Runs the event loop until no drain runs or `timeout` has passed, then
    // ends the drains still running without a report (the system keeps
    // sending what it holds after the close). For the end of the program,
    // after its windows are gone.
    static void FinishAll(std::chrono::milliseconds timeout);

    ~SendDrain() override;

private:
    SendDrain(int fd, std::shared_ptr<SocketSystem> system, SendQueue queue, DroppedReport report);

    void WriteReady();
    void ReadReady();
    // Sends, half-closes once the queue is empty, and ends the drain once
    // the peer has acknowledged everything.
    void Advance();
    // Bytes of ours that have not been sent: queued, or held by the system.
    qint64 Unsent() const;
    // Closes the socket and reports what was left; deletes the drain.
    void Finish();

    int m_fd;
    std::shared_ptr<SocketSystem> m_system;
    SendQueue m_queue;
    DroppedReport m_report;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QTimer m_deadline;
    QTimer m_ackPoll;
    bool m_shutDown = false;
    bool m_finished = false;
};
