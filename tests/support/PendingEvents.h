#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTest>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

// Handles what already waits for the event loop, a few turns over: posted
// events (queued reports, deferred deletes) and sockets that are ready. A
// test that checks "nothing more follows" runs this instead of sleeping:
// whatever is already under way then has happened. A timer still running is
// not waited for; such a test first checks that what would have started
// one has ended.
inline void DeliverPendingEvents(int turns = 5)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Waits until every event posted so far has been delivered: a marker posted
// now is delivered after them. A report already on its way has then arrived.
[[nodiscard]] inline bool PostedEventsDelivered(int timeoutMs = 5000)
{
    auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return *delivered; }, timeoutMs);
}

// Waits until the event loop has looked at its sockets after this call: a
// socket of its own is made ready now and waited for. Any watched socket
// that was ready before has been announced in the same look, so a test
// that then sees no announcement knows the socket was not being watched.
[[nodiscard]] inline bool SocketsPolled(int timeoutMs = 5000)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    bool seen = false;
    {
        QSocketNotifier notifier(pair[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
            seen = true;
            notifier.setEnabled(false);
        });
        (void)::send(pair[1], "x", 1, MSG_NOSIGNAL);
        (void)QTest::qWaitFor([&] { return seen; }, timeoutMs);
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return seen;
}
