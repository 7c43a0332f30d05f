#pragma once

#include <QCoreApplication>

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
