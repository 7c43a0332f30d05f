#include "TerminationSignals.h"

#include "HandlerBoundary.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

std::atomic<int> g_writeEnd{-1};

// What each signal did before we took it over; only for those we took.
struct sigaction g_previous[kSignalCount];
bool g_taken[kSignalCount] = {};

void RestorePrevious()
{
    for (int i = 0; i < kSignalCount; ++i) {
        if (g_taken[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_taken[i] = false;
    }
}

extern "C" void OnTerminationSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        // A full pipe already holds a wake-up, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    if (g_writeEnd.load() >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_writeEnd.store(m_pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        // A signal the program was started to ignore (SIGHUP under nohup)
        // stays ignored: whoever started it wants it to outlive the session.
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0 || g_previous[i].sa_handler == SIG_IGN)
            continue;
        g_taken[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Received(); });
}

TerminationSignals::~TerminationSignals()
{
    if (m_pipe[1] < 0)
        return;
    RestorePrevious();
    g_writeEnd.store(-1);
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::Received()
{
    char bytes[16];
    while (::read(m_pipe[0], bytes, sizeof bytes) > 0) {
    }
    RestorePrevious();
    HandlerBoundary::run([&] { m_onSignal(); });
}
