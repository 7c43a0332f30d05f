#include "ConnectionState.h"

#include <cerrno>

ConnectionState::ConnectionState(std::function<void()> timedOut)
{
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, std::move(timedOut));
}

void ConnectionState::WaitForConnect(std::chrono::milliseconds timeout)
{
    m_connectTimer.start(timeout);
}

void ConnectionState::Establish()
{
    m_connectTimer.stop();
    m_phase = Phase::Connected;
    m_connected = true;
}

void ConnectionState::Fail()
{
    m_connectTimer.stop();
    m_phase = Phase::Failed;
}

bool ConnectionState::BeginClose()
{
    if (m_closing)
        return false;
    m_closing = true;
    m_connectTimer.stop();
    return true;
}

void ConnectionState::Reset()
{
    m_connectTimer.stop();
    m_phase = Phase::Idle;
    m_connected = false;
    m_closing = false;
    ++m_generation;
}

ConnectionState::ConnectStep ConnectionState::StepAfterConnect(int result, int error)
{
    if (result == 0)
        return ConnectStep::Established;
    switch (error) {
    case EINPROGRESS:
    case EINTR: // the connect goes on without us, as with EINPROGRESS
        return ConnectStep::Pending;
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH:
        // Linux reports these at once for some destinations where they are
        // otherwise found later; either way they reach the handlers alike,
        // as the outcome of the attempt.
        return ConnectStep::FailsLater;
    default:
        return ConnectStep::FailsNow;
    }
}

bool ConnectionState::StillConnecting(int error)
{
    return error == EINPROGRESS || error == EALREADY;
}
