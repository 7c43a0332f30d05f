// Started where there is no display (over ssh, `pellorin --help`), the
// program says so in one line and ends with 1, where Qt alone aborts (134)
// with advice to reinstall it.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class TestNoDisplay : public QObject {
    Q_OBJECT

private slots:
    void saysSoInOneLine_data();
    void saysSoInOneLine();
};

void TestNoDisplay::saysSoInOneLine_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("nothing set") << QString()
                                 << QByteArray(
                                        "pellorin: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
    // A display number with no server behind it.
    int free = 90;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)))
        ++free;
    QTest::newRow("a display that does not answer")
        << QStringLiteral(":%1").arg(free)
        << QByteArray("pellorin: no display found (cannot open DISPLAY=:" + QByteArray::number(free) + ")\n");
}

void TestNoDisplay::saysSoInOneLine()
{
    QFETCH(QString, display);
    QFETCH(QByteArray, said);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PELLORIN_BINARY), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(program.readAllStandardError(), said);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_APPLESS_MAIN(TestNoDisplay)
#include "test_no_display.moc"
