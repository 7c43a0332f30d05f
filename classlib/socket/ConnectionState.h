#pragma once

#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <functional>

// Where a connection object's current attempt stands, and the rules for
// moving on:
//
//   Idle --Open--> LookingUp --address--> Connecting --connected--> Connected
//                      |                      |
//                      +------- failed -------+--> Failed
//   any --socket closed or given up--> Idle
//
// The connected flag is true only in Connected, from just before OnConnect
// until the socket is closed. Every change of the socket held, and every
// return to Idle, starts a new generation, so a callback or a handler's
// return can tell whether its attempt is still the current one. The connect
// attempt's timer lives here too: it runs only while Connecting.
class ConnectionState {
public:
    enum class Phase { Idle, LookingUp, Connecting, Connected, Failed };

    // What a connect() call's result means for the attempt.
    enum class ConnectStep {
        Established, // connected at once
        Pending,     // decided later; wait for writability or the timer
        FailsLater,  // a failure Linux reports at once but that is the attempt's outcome
        FailsNow,    // a failure of the call itself
    };

    explicit ConnectionState(std::function<void()> timedOut);

    Phase CurrentPhase() const { return m_phase; }
    bool Connected() const { return m_connected; }
    bool Closing() const { return m_closing; }
    quint64 Generation() const { return m_generation; }

    // A new socket is held (or the one held was replaced).
    void NewSocket() { ++m_generation; }
    void StartLookup() { m_phase = Phase::LookingUp; }
    void StartConnecting() { m_phase = Phase::Connecting; }
    // The connect call is under way without us (EINPROGRESS): the timer runs.
    void WaitForConnect(std::chrono::milliseconds timeout);
    void Establish();
    void Fail();
    // False when a close is already under way (a Close from inside
    // OnDisconnect leaves the rest to it).
    bool BeginClose();
    // Back to Idle: no socket, no attempt, a new generation.
    void Reset();

    static ConnectStep StepAfterConnect(int result, int error);
    // A pending connect's SO_ERROR: true when not decided yet.
    static bool StillConnecting(int error);

private:
    Phase m_phase = Phase::Idle;
    bool m_connected = false;
    bool m_closing = false;
    quint64 m_generation = 0;
    QTimer m_connectTimer;
};
