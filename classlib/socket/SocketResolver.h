#pragma once

#include "SocketSystem.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Name lookups for one connection object, off the UI thread.
//
// glibc cannot cancel a lookup blocked in the resolver, so a lookup that is
// no longer wanted runs on until the resolver answers. To keep such lookups
// from piling up:
//  * each resolver runs at most one lookup thread at a time. A new request
//    while its thread still runs waits for that thread; if the thread was
//    looking up the same name, its answer serves the new request;
//  * at most MaxRunning lookups run in the whole process; a request beyond
//    that waits for one of them to end.
// Threads end on their own once the system answers; the process waits for
// them at exit for at most one second.
class SocketResolver : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(const SocketLookupResult&)>;

    static constexpr int MaxRunning = 4;

    explicit SocketResolver(QObject* parent = nullptr);
    ~SocketResolver() override;

    // Asks for `host`; `answer` is called later, from the event loop, unless
    // the request is cancelled or replaced first. Returns 0, or the errno of
    // a lookup that could not be started (the request is then dropped).
    int Request(const QByteArray& host, std::shared_ptr<SocketSystem> system, Answer answer);
    // An IPv6 address is written in brackets next to a port ("[::1]"); the
    // lookup takes it without them.
    static QByteArray Unbracketed(const QByteArray& host);
    // Drops the request; a lookup already running ends unheard.
    void Cancel();

    // Lookups started and not yet ended, process-wide (also those whose
    // answer nobody waits for any more).
    static int RunningLookups();
    // Waits until no lookup runs or `timeout` has passed; true when none runs.
    static bool WaitForLookups(std::chrono::milliseconds timeout);

private:
    struct Ticket;
    struct Job;
    class Mailbox;
    struct Wanted {
        QByteArray host;
        std::shared_ptr<SocketSystem> system;
        Answer answer;
    };

    int Launch();
    void TryLaunchLater();
    void Finished(const std::shared_ptr<Ticket>& ticket, const SocketLookupResult& result);

    std::optional<Wanted> m_wanted;
    // The lookup thread of ours still running, whether or not it is wanted.
    std::shared_ptr<Ticket> m_running;
    // Retries a request that found every process-wide place taken.
    QTimer m_retry;
};
