// Started with too few file descriptors allowed, the program says so in one
// line and ends with 1 before it opens a window (which would hang deep in
// the display library); a low soft limit under a higher hard one is raised.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <sys/resource.h>

class TestDescriptorLimit : public QObject {
    Q_OBJECT

private slots:
    void tooFewIsSaidAtStart_data();
    void tooFewIsSaidAtStart();
};

void TestDescriptorLimit::tooFewIsSaidAtStart_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("hard limit too low")
        << 12 << 12
        << QByteArray("pellorin: only 12 file descriptors may be open (ulimit -n); the window needs at least 24. "
                      "Raise the limit and start again.\n");
    // Raised, the program goes on to look for a display, which the test
    // takes away so that it ends there.
    QTest::newRow("soft limit raised") << 12 << 4096
                                       << QByteArray("pellorin: no display found (neither DISPLAY nor "
                                                     "WAYLAND_DISPLAY is set)\n");
}

void TestDescriptorLimit::tooFewIsSaidAtStart()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(QByteArray, said);
    rlimit own{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &own) == 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < rlim_t(hard))
        QSKIP("this process may not allow the child that many descriptors");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setChildProcessModifier([soft, hard] {
        const rlimit limit{rlim_t(soft), rlim_t(hard)};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    program.start(QStringLiteral(PELLORIN_BINARY), {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(program.readAllStandardError(), said);
}

QTEST_APPLESS_MAIN(TestDescriptorLimit)
#include "test_descriptor_limit.moc"
