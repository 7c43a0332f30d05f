#include "SocketResolver.h"

#include "HandlerBoundary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    SocketLookupResult result; // set by the lookup thread, under the mutex
    const QByteArray host;
    const std::shared_ptr<SocketSystem> system;
};

// How answers cross from the lookup threads to the UI thread: a thread
// leaves its ticket in a list under a mutex and only wakes the UI thread
// through an eventfd, which a notifier watches. No object made on one thread
// is handed to the other through Qt's event queue, whose locking the thread
// checker cannot see in an uninstrumented Qt; everything shared is under a
// std::mutex it does see.
class SocketResolver::Mailbox {
public:
    // The process's one mailbox; the first call, on the UI thread, opens it.
    static Mailbox& Instance()
    {
        static auto* mailbox = new Mailbox; // lookup threads may outlive statics
        return *mailbox;
    }

    // UI thread: makes sure answers are delivered from the event loop (a
    // new application object needs a new notifier). False when the
    // system has no eventfd left.
    bool Watch()
    {
        if (m_wakeUp < 0)
            return false;
        if (!m_notifier) {
            m_notifier = new QSocketNotifier(m_wakeUp, QSocketNotifier::Read, QCoreApplication::instance());
            QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { Deliver(); });
        }
        return true;
    }

    // Lookup thread.
    void Post(std::shared_ptr<Ticket> ticket)
    {
        {
            std::lock_guard lock(m_mutex);
            m_answered.push_back(std::move(ticket));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeUp, &one, sizeof one); // a full counter still wakes
    }

private:
    Mailbox() : m_wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Deliver()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(m_wakeUp, &count, sizeof count);
        std::deque<std::shared_ptr<Ticket>> answered;
        {
            std::lock_guard lock(m_mutex);
            answered.swap(m_answered);
        }
        for (const std::shared_ptr<Ticket>& ticket : answered) {
            SocketResolver* receiver = nullptr;
            SocketLookupResult result;
            {
                std::lock_guard lock(ticket->mutex);
                receiver = ticket->receiver; // cleared by a destroyed resolver
                result = ticket->result;
            }
            if (receiver)
                receiver->Finished(ticket, result);
        }
    }

    const int m_wakeUp;
    QPointer<QSocketNotifier> m_notifier;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<Ticket>> m_answered;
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
        {
            std::lock_guard lock(ticket->mutex);
            if (!ticket->receiver)
                return; // nobody waits for the answer any more
            ticket->result = result;
        }
        Mailbox::Instance().Post(ticket);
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
    if (!Mailbox::Instance().Watch())
        return EMFILE;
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
