#include "SocketResolver.h"

#include "HandlerBoundary.h"

#include <QMetaObject>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <netdb.h>

using namespace std::chrono_literals;

namespace {

// How long the process waits at exit for lookups still running.
constexpr auto kExitWait = 1000ms;
// How often a request that found no free place looks again.
constexpr auto kRetryInterval = 20ms;

struct LookupCounter {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// Deliberately never destroyed: a lookup thread may end after static
// destruction has begun.
LookupCounter& Counter()
{
    static auto* counter = new LookupCounter;
    return *counter;
}

void WaitAtExit()
{
    SocketResolver::WaitForLookups(kExitWait);
}

// Takes one of the process-wide places, or returns null when all are taken.
// The place is given back when the last copy of the token is gone.
std::shared_ptr<void> TakePlace()
{
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(WaitAtExit); });
    LookupCounter& counter = Counter();
    {
        std::lock_guard lock(counter.mutex);
        if (counter.running >= SocketResolver::MaxRunning)
            return nullptr;
        ++counter.running;
    }
    return std::shared_ptr<void>(&counter, [](void*) {
        LookupCounter& c = Counter();
        std::lock_guard lock(c.mutex);
        if (--c.running == 0)
            c.idle.notify_all();
    });
}

} // namespace

// Shared by a resolver and its lookup thread. The receiver is cleared, under
// the mutex, when the resolver is destroyed, so the thread never reaches a
// freed object: it holds the mutex while it posts the answer, and the
// resolver cannot be destroyed before it has cleared its ticket.
struct SocketResolver::Ticket {
    Ticket(SocketResolver* r, QByteArray h, std::shared_ptr<SocketSystem> s)
        : receiver(r), host(std::move(h)), system(std::move(s))
    {
    }

    std::mutex mutex;
    SocketResolver* receiver;
    const QByteArray host;
    const std::shared_ptr<SocketSystem> system;
};

struct SocketResolver::Job {
    // Members go in reverse order, so `place` is given back last, after
    // everything else the thread holds.
    std::shared_ptr<void> place;
    std::shared_ptr<Ticket> ticket;

    void operator()() const
    {
        SocketLookupResult result;
        try {
            result = ticket->system->Lookup(ticket->host);
        } catch (...) {
            result = SocketLookupResult::Failure(EAI_FAIL);
        }
        std::lock_guard lock(ticket->mutex);
        if (SocketResolver* receiver = ticket->receiver) {
            QMetaObject::invokeMethod(
                receiver, [receiver, t = ticket, result] { receiver->Finished(t, result); }, Qt::QueuedConnection);
        }
    }
};

SocketResolver::SocketResolver(QObject* parent) : QObject(parent)
{
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, [this] { HandlerBoundary::run([&] { TryLaunchLater(); }); });
}

SocketResolver::~SocketResolver()
{
    if (m_running) {
        std::lock_guard lock(m_running->mutex);
        m_running->receiver = nullptr;
    }
}

QByteArray SocketResolver::Unbracketed(const QByteArray& host)
{
    if (host.size() > 2 && host.startsWith('[') && host.endsWith(']') && host.contains(':'))
        return host.mid(1, host.size() - 2);
    return host;
}

int SocketResolver::Request(const QByteArray& host, std::shared_ptr<SocketSystem> system, Answer answer)
{
    m_wanted = Wanted{Unbracketed(host), std::move(system), std::move(answer)};
    if (m_running)
        return 0; // Finished() takes the request on
    const int error = Launch();
    if (error != 0)
        m_wanted.reset();
    return error;
}

void SocketResolver::Cancel()
{
    m_wanted.reset();
    m_retry.stop();
}

int SocketResolver::Launch()
{
    std::shared_ptr<void> place = TakePlace();
    if (!place) {
        m_retry.start();
        return 0;
    }
    m_retry.stop();
    auto ticket = std::make_shared<Ticket>(this, m_wanted->host, m_wanted->system);
    const int error = m_wanted->system->StartLookup(Job{std::move(place), ticket});
    if (error == 0)
        m_running = std::move(ticket);
    return error;
}

// A request that waited for a place, or for its own earlier thread.
void SocketResolver::TryLaunchLater()
{
    if (!m_wanted || m_running) {
        m_retry.stop();
        return;
    }
    const int error = Launch();
    if (error != 0) {
        // Nobody waits on the call any more: the failure is the answer.
        Wanted wanted = std::move(*m_wanted);
        m_wanted.reset();
        wanted.answer(SocketLookupResult::Failure(EAI_SYSTEM, error));
    }
}

void SocketResolver::Finished(const std::shared_ptr<Ticket>& ticket, const SocketLookupResult& result)
{
    if (ticket != m_running)
        return;
    m_running.reset();
    if (!m_wanted)
        return;
    if (m_wanted->host == ticket->host && m_wanted->system == ticket->system) {
        Wanted wanted = std::move(*m_wanted);
        m_wanted.reset();
        wanted.answer(result);
        return;
    }
    // Another name was asked for while this lookup ran.
    TryLaunchLater();
}

int SocketResolver::RunningLookups()
{
    LookupCounter& counter = Counter();
    std::lock_guard lock(counter.mutex);
    return counter.running;
}

bool SocketResolver::WaitForLookups(std::chrono::milliseconds timeout)
{
    LookupCounter& counter = Counter();
    std::unique_lock lock(counter.mutex);
    return counter.idle.wait_for(lock, timeout, [&] { return counter.running == 0; });
}
