// Saving a long log, mostly spilled to disk, against cp of a file of the
// same bytes on the same disk; reading it through with a consumer that does
// nothing (what Find stands on) against cat; and how soon a save stops when
// cancelled. Prints "name: value" lines.
//
//   bench/log_save [--gib N (8)] [--runs N (3)]
//
// The log is made by adding 1 MiB received chunks to a LogText with the
// real storage system (its spill file in the user's cache directory); the
// saved file, cp's source (a saved copy of the log) and cp's copy go to the
// same directory.
//
// Fair by construction: before each timing the spill file and cp's source
// are put in the same cache state, both cold (written to the disk and
// dropped from the page cache) or both warm (read through once), and
// nothing else of ours is dirty (sync). A save ends with fdatasync
// (QSaveFile), so the yardstick is cp and an fdatasync of its copy (cp
// alone is printed too). Each run times save and cp in turn, alternating
// which goes first; ratios are taken within a run, then the median.
#include "PageCache.h"
#include "ProcessMemory.h"
#include "log/LogSaver.h"
#include "log/LogScan.h"
#include "log/LogStorageSystem.h"
#include "log/LogText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds a save of `log` to `path` takes; -1 when it failed.
double Save(const LogText& log, const QString& path)
{
    LogSaver saver(log, path, LogSaver::Kind::Text);
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    if (!saver.Start([&] { done = true; }) || !QTest::qWaitFor([&] { return done; }, 3600 * 1000) || !saver.Saved())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// Seconds `work` takes.
double Time(const std::function<bool()>& work)
{
    QElapsedTimer timer;
    timer.start();
    return work() ? timer.nsecsElapsed() / 1e9 : -1;
}

bool Run(const QString& program, const QStringList& args, const QString& output = QString())
{
    QProcess process;
    if (!output.isEmpty())
        process.setStandardOutputFile(output);
    process.start(program, args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool SyncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Files in `dir` whose names begin with `name`: a saved file or QSaveFile's
// temporary ones.
QStringList Left(const QString& dir, const QString& name)
{
    return QDir(dir).entryList({name + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const QString& name, qint64 fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : fallback;
    };
    const qint64 gib = option(QStringLiteral("--gib"), 8);
    const int runs = int(option(QStringLiteral("--runs"), 3));
    const QString dir = LogStorageSystem::Default()->Directory();
    QDir().mkpath(dir);

    LogText log;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = "abcdefghijklmnopqrstuvwxyz0123456789\n"[i % 37];
    QElapsedTimer timer;
    timer.start();
    for (qint64 n = 0; n < gib * 1024; ++n) {
        if (!QTest::qWaitFor([&] { return log.MakeRoom(); }, 600000)) {
            std::printf("error: the log stayed full (%d)\n", log.StorageError());
            return 1;
        }
        log.Add(chunk, LogEntryKind::Received);
    }
    std::printf("log.bytes: %lld\nlog.fill_s: %.2f\n", log.Size(), timer.nsecsElapsed() / 1e9);
    (void)QTest::qWaitFor([&] { return log.MakeRoom(); }, 60000);

    const QString saved = dir + QStringLiteral("/bench-save.log");
    const QString source = dir + QStringLiteral("/bench-src.log");
    const QString copy = dir + QStringLiteral("/bench-cp.log");
    const int spillFd = UnnamedFileIn(dir);
    QFile::remove(source);
    if (spillFd < 0 || Save(log, source) < 0) {
        std::printf("error: no spill file, or the log could not be saved as cp's source\n");
        return 1;
    }
    QFile sourceFile(source);
    if (!sourceFile.open(QIODevice::ReadOnly) || sourceFile.size() != log.Size()) {
        std::printf("error: cp's source is not the log's bytes\n");
        return 1;
    }
    const int sourceFd = sourceFile.handle();
    const auto prepare = [&](bool warm) {
        ::sync();
        for (const int fd : {spillFd, sourceFd})
            warm ? MakeWarm(fd) : MakeCold(fd);
    };

    struct Figures {
        std::vector<double> save, cp, cpSync, scan, cat, saveRatio, scanRatio;
    };
    Figures states[2]; // cold, warm
    const long idleKb = ResetPeak();
    for (int r = 0; r < runs; ++r) {
        for (const bool warm : {false, true}) {
            Figures& f = states[warm];
            const char* state = warm ? "warm" : "cold";
            double save = 0;
            double cp = 0;
            double sync = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (r % 2 == 0)) {
                    prepare(warm);
                    save = Save(log, saved);
                    QFile::remove(saved);
                } else {
                    prepare(warm);
                    QElapsedTimer timer;
                    timer.start();
                    const bool copied = Run(QStringLiteral("cp"), {source, copy});
                    cp = timer.nsecsElapsed() / 1e9;
                    sync = SyncFile(copy) && copied ? timer.nsecsElapsed() / 1e9 : -1;
                    QFile::remove(copy);
                }
            }
            prepare(warm);
            const double scan = Time([&] {
                LogScan scan(log, 0, log.Size());
                return scan.Run(LogScan::Direction::Forward, [](const LogScan::Chunk&) { return LogScan::Step::Go; })
                    .finished;
            });
            prepare(warm);
            const double cat = Time([&] { return Run(QStringLiteral("cat"), {source}, QProcess::nullDevice()); });
            if (save < 0 || sync < 0 || scan < 0 || cat < 0) {
                std::printf("error: a run failed\n");
                return 1;
            }
            f.save.push_back(save);
            f.cp.push_back(cp);
            f.cpSync.push_back(sync);
            f.scan.push_back(scan);
            f.cat.push_back(cat);
            f.saveRatio.push_back(save / sync);
            f.scanRatio.push_back(scan / cat);
            std::printf("run%d.%s: save %.2f s, cp+fdatasync %.2f s (cp %.2f s), save/cp %.3f; "
                        "scan %.2f s, cat %.2f s, scan/cat %.3f\n",
                        r, state, save, sync, cp, save / sync, scan, cat, scan / cat);
            std::fflush(stdout);
        }
    }
    const long peakKb = StatusKb("VmHWM");
    for (const bool warm : {false, true}) {
        const Figures& f = states[warm];
        const char* state = warm ? "warm" : "cold";
        std::printf("%s.save.median_s: %.2f\n%s.cp_fdatasync.median_s: %.2f\n%s.cp.median_s: %.2f\n"
                    "%s.save_over_cp: %.3f\n",
                    state, Median(f.save), state, Median(f.cpSync), state, Median(f.cp), state, Median(f.saveRatio));
        std::printf("%s.scan.median_s: %.2f\n%s.cat.median_s: %.2f\n%s.scan_over_cat: %.3f\n", state, Median(f.scan),
                    state, Median(f.cat), state, Median(f.scanRatio));
    }
    std::printf("save.peak_above_idle_mib: %.1f\n", (peakKb - idleKb) / 1024.0);
    sourceFile.close();
    QFile::remove(source);

    // Cancel: a save under way for a second, then cancelled; the time
    // until it says it is done, then until it is gone (what the window
    // waits for when it drops it), and what it left once gone.
    std::vector<double> cancels;
    std::vector<double> drops;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(saved);
        prepare(false);
        auto saver = std::make_unique<LogSaver>(log, saved, LogSaver::Kind::Text);
        bool done = false;
        saver->Start([&] { done = true; });
        QTest::qWait(1000);
        timer.restart();
        saver->Cancel();
        (void)QTest::qWaitFor([&] { return done; }, 60000);
        cancels.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        saver.reset();
        drops.push_back(timer.nsecsElapsed() / 1e6);
        (void)QTest::qWaitFor([&] { return Left(dir, QStringLiteral("bench-save.log")).isEmpty(); }, 10000);
        std::printf("cancel.run%d_ms: %.1f, dropped after %.1f ms (left: %s)\n", r, cancels.back(), drops.back(),
                    qPrintable(Left(dir, QStringLiteral("bench-save.log")).join(u' ')));
    }
    std::printf("cancel.median_ms: %.1f\ncancel.max_ms: %.1f\ncancel.drop_max_ms: %.1f\n", Median(cancels),
                *std::max_element(cancels.begin(), cancels.end()), *std::max_element(drops.begin(), drops.end()));
    QFile::remove(saved);
    return 0;
}
