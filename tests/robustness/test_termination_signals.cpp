// SIGTERM, SIGINT and SIGHUP close the main window as its close box does:
// the program ends with exit code 0 and its connection is closed quietly.
#include "support/MainWindowSession.h"

#include "TerminationSignals.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <unistd.h>

namespace {

// Whether process `pid` catches `signal` (its SigCgt mask in /proc).
bool Catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith("SigCgt:")) {
            bool ok = false;
            const quint64 mask = row.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT

private slots:
    void theProgramEndsWithZero_data();
    void theProgramEndsWithZero();
    void theWindowClosesAndTheConnectionEndsQuietly();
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

QTEST_MAIN(TestTerminationSignals)
#include "test_termination_signals.moc"
