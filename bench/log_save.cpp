// Saving a long log, mostly spilled to disk, against cp of a file of the
// same bytes on the same disk; and how soon a save stops when cancelled.
// Prints "name: value" lines.
//
//   bench/log_save [--gib N (8)] [--runs N (3)]
//
// The log is made by adding 1 MiB received chunks to a LogText with the
// real storage system (its spill file in the user's cache directory); the
// saved file and cp's go to the same directory.
#include "ProcessMemory.h"
#include "log/LogSaver.h"
#include "log/LogStorageSystem.h"
#include "log/LogText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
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
    const long idleKb = ResetPeak();

    const QString saved = dir + QStringLiteral("/bench-save.log");
    const QString copy = dir + QStringLiteral("/bench-cp.log");
    std::vector<double> saves;
    std::vector<double> copies;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(saved);
        const double s = Save(log, saved);
        if (s < 0) {
            std::printf("error: the save failed\n");
            return 1;
        }
        saves.push_back(s);
        QFile::remove(copy);
        timer.restart();
        if (QProcess::execute(QStringLiteral("cp"), {saved, copy}) != 0) {
            std::printf("error: cp failed\n");
            return 1;
        }
        copies.push_back(timer.nsecsElapsed() / 1e9);
        std::printf("run%d.save_s: %.2f\nrun%d.cp_s: %.2f\n", r, s, r, copies.back());
    }
    const long peakKb = StatusKb("VmHWM");
    std::printf("save.median_s: %.2f\ncp.median_s: %.2f\nsave_over_cp: %.3f\n", Median(saves), Median(copies),
                Median(saves) / Median(copies));
    std::printf("save.peak_above_idle_mib: %.1f\n", (peakKb - idleKb) / 1024.0);
    QFile::remove(copy);

    // Cancel: a save under way for a second, then cancelled; time until it
    // is done and its file gone.
    std::vector<double> cancels;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(saved);
        LogSaver saver(log, saved, LogSaver::Kind::Text);
        bool done = false;
        saver.Start([&] { done = true; });
        QTest::qWait(1000);
        timer.restart();
        saver.Cancel();
        (void)QTest::qWaitFor([&] { return done; }, 60000);
        cancels.push_back(timer.nsecsElapsed() / 1e6);
        std::printf("cancel.run%d_ms: %.1f (left a file: %s)\n", r, cancels.back(),
                    QFile::exists(saved) ? "yes" : "no");
    }
    std::printf("cancel.median_ms: %.1f\ncancel.max_ms: %.1f\n", Median(cancels),
                *std::max_element(cancels.begin(), cancels.end()));
    QFile::remove(saved);
    return 0;
}
