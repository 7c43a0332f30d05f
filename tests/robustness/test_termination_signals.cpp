// SIGTERM, SIGINT and SIGHUP close the main window as its close box does:
// the program ends with exit code 0 and its connection is closed quietly.
#include "support/MainWindowSession.h"

#include "TerminationSignals.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// Whether `signal` is in process `pid`'s mask `field` in /proc (SigCgt:
// caught, SigIgn: ignored).
bool InMask(qint64 pid, const QByteArray& field, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith(field)) {
            bool ok = false;
            const quint64 mask = row.mid(field.size()).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

bool Catches(qint64 pid, int signal)
{
    return InMask(pid, "SigCgt:", signal);
}

volatile sig_atomic_t g_earlierHandlerRan = 0;

extern "C" void EarlierHandler(int)
{
    g_earlierHandlerRan = g_earlierHandlerRan + 1;
}

using Handler = void (*)(int);

Handler CurrentHandler(int signal)
{
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// Sets a signal's handling for one test and puts back what was there.
struct SignalHandling {
    SignalHandling(int s, Handler handler) : signal(s)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &saved);
    }
    ~SignalHandling() { ::sigaction(signal, &saved, nullptr); }

    int signal;
    struct sigaction saved {};
};

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT

private slots:
    void theProgramEndsWithZero_data();
    void theProgramEndsWithZero();
    void theWindowClosesAndTheConnectionEndsQuietly();
    void underNohupHangUpIsIgnored();
    void theEarlierHandlingReturns_data();
    void theEarlierHandlingReturns();
};

void TestTerminationSignals::theProgramEndsWithZero_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestTerminationSignals::theProgramEndsWithZero()
{
    QFETCH(int, signal);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PELLORIN_BINARY), {});
    QVERIFY(program.waitForStarted());
    // Signalled only once it has taken the signal over, so the test never
    // races the start-up.
    QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), signal), 30000);
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestTerminationSignals::theWindowClosesAndTheConnectionEndsQuietly()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray log = s.log();
    // As the program's entry sets it up.
    TerminationSignals termination([] {
        if (Application)
            Application->Terminate();
    });
    QVERIFY(::kill(::getpid(), SIGTERM) == 0);
    QTRY_VERIFY(!s.w->isVisible());
    QCOMPARE(s.log(), log); // no "Disconnected from" line: the close is quiet
    QVERIFY(s.errors.isEmpty());
    // The program then destroys its windows, and the server sees the close.
    s.app.reset();
    QTRY_VERIFY(server.closedByPeer);
}

// Started with SIGHUP ignored (as nohup starts it), the program leaves it
// ignored and still ends in order on SIGTERM.
void TestTerminationSignals::underNohupHangUpIsIgnored()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral("nohup"), {QStringLiteral(PELLORIN_BINARY)});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), SIGTERM), 30000);
    QVERIFY(InMask(program.processId(), "SigIgn:", SIGHUP));
    QVERIFY(!Catches(program.processId(), SIGHUP));
    QCOMPARE(::kill(pid_t(program.processId()), SIGHUP), 0);
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestTerminationSignals::theEarlierHandlingReturns_data()
{
    QTest::addColumn<bool>("afterASignal");
    QTest::newRow("the watch ends") << false;
    QTest::newRow("after the first signal") << true;
}

// What a signal did before the watch (here a handler of the test's own)
// returns, rather than the default effect; an ignored one stays ignored
// throughout.
void TestTerminationSignals::theEarlierHandlingReturns()
{
    QFETCH(bool, afterASignal);
    SignalHandling term(SIGTERM, EarlierHandler);
    SignalHandling hangUp(SIGHUP, SIG_IGN);
    g_earlierHandlerRan = 0;
    int calls = 0;
    auto watch = std::make_unique<TerminationSignals>([&] { ++calls; });
    QVERIFY(watch->Watching());
    QVERIFY(CurrentHandler(SIGTERM) != EarlierHandler);
    QVERIFY(CurrentHandler(SIGHUP) == SIG_IGN);

    if (afterASignal) {
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(int(g_earlierHandlerRan), 0);
    } else {
        watch.reset();
    }
    QVERIFY(CurrentHandler(SIGTERM) == EarlierHandler);
    QVERIFY(CurrentHandler(SIGHUP) == SIG_IGN);
    QCOMPARE(::raise(SIGTERM), 0);
    QCOMPARE(int(g_earlierHandlerRan), 1);
    watch.reset();
    QVERIFY(CurrentHandler(SIGTERM) == EarlierHandler);
}

QTEST_MAIN(TestTerminationSignals)
#include "test_termination_signals.moc"
