// The real program started through its dynamic loader
// (`ld-linux-x86-64.so.2 pellorin`), as debuggers, valgrind and packaging
// tools start it: it must run as the one process it was started as, with
// the environment it was given, and end with 0 on SIGTERM.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <signal.h>

namespace {

// The interpreter a 64-bit ELF program names (PT_INTERP), or empty.
QString InterpreterOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray image = file.readAll();
    Elf64_Ehdr header;
    if (image.size() < qsizetype(sizeof header))
        return {};
    std::memcpy(&header, image.constData(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const quint64 at = header.e_phoff + quint64(i) * header.e_phentsize;
        if (at + sizeof segment > quint64(image.size()))
            return {};
        std::memcpy(&segment, image.constData() + at, sizeof segment);
        if (segment.p_type != PT_INTERP)
            continue;
        if (segment.p_offset + segment.p_filesz > quint64(image.size()))
            return {};
        // The name ends with its NUL inside the segment.
        return QString::fromLocal8Bit(image.constData() + segment.p_offset);
    }
    return {};
}

QByteArray ProcFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether process `pid` catches `signal` (its SigCgt mask).
bool Catches(qint64 pid, int signal)
{
    for (const QByteArray& row : ProcFile(pid, "status").split('\n')) {
        if (row.startsWith("SigCgt:")) {
            bool ok = false;
            const quint64 mask = row.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

} // namespace

class TestStartThroughLoader : public QObject {
    Q_OBJECT

private slots:
    void runsAsOneProcessAndEndsOnSigterm();
};

void TestStartThroughLoader::runsAsOneProcessAndEndsOnSigterm()
{
    const QString binary = QStringLiteral(PELLORIN_BINARY);
    const QString loader = InterpreterOf(binary);
    if (loader.isEmpty())
        QSKIP("the program names no dynamic loader");

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    program.setProcessEnvironment(environment);
    program.start(loader, {binary});
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    // Up once its entry has taken SIGTERM over; a program that replaced
    // itself through the loader would have ended by then instead.
    QTRY_VERIFY_WITH_TIMEOUT(program.state() != QProcess::Running || Catches(pid, SIGTERM), 30000);
    QCOMPARE(program.state(), QProcess::Running);

    // Still the process as started, and its environment as given, which
    // every program it starts inherits.
    const QByteArray commandLine = ProcFile(pid, "cmdline");
    QCOMPARE(commandLine, loader.toLocal8Bit() + '\0' + binary.toLocal8Bit() + '\0');
    const QList<QByteArray> variables = ProcFile(pid, "environ").split('\0');
    QVERIFY(std::none_of(variables.begin(), variables.end(),
                         [](const QByteArray& v) { return v.startsWith("GLIBC_TUNABLES="); }));

    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestStartThroughLoader)
#include "test_start_through_loader.moc"
