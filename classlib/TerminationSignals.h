#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a session logging out, Ctrl+C in the terminal
// that started the program) delivered as a call from the event loop instead
// of ending the process on the spot. The signal handler only writes a byte
// to a pipe; a QSocketNotifier on the other end makes the call, through the
// handler boundary. One instance at a time; what the signals did before
// (normally their default effect) returns when it is destroyed, and also
// after the first signal, so a second Ctrl+C during a slow exit still ends
// the program at once. A signal that was ignored when the watch began (SIGHUP
// under nohup) is left ignored.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up; the signals
    // then keep their default effect.
    bool Watching() const { return m_notifier != nullptr; }

private:
    void Received();

    std::function<void()> m_onSignal;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};
