// How fast "Find" goes through a large log, most of it spilled to disk.
//
// Builds a log of --gib GiB (8) of text lines with LogText and the real
// storage system (so all but the last 64 MiB goes to the sealed spill
// file), writing the same bytes to a file in --dir (the temporary
// directory) as it goes, then prints one figure a line ("name: value"),
// each the median of --runs (3):
//
//   matcher         the matcher alone over text in memory, 1 MiB chunks:
//                   exact and folded, GiB/s
//   grep            grep -c -F of a text that is not there, over the file
//                   (after one run to bring it into the page cache)
//   absent.exact    the find window's search for the same text, forward
//                   from the start, matching case; ratio to grep
//   absent.folded   the same, case folded; ratio to grep
//   start.backward  a text near the start, searched backwards from the end
//   end.forward     a text near the end, searched forwards from the start
//   scan            LogScan alone reading the whole log (no matching): what
//                   reading back and checking the spill file costs
//   cancel          from Cancel() until the search's thread has stopped,
//                   half a second into a search (goal: 100 ms at most)
//
//   bench/find_log [--gib N] [--runs N] [--dir PATH]
#include "controls/FindSearch.h"
#include "log/LogScan.h"
#include "log/LogText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr qint64 EntryBytes = 256 * 1024;
const QByteArray Absent = "qzx-absent-jv";
const QByteArray NearStart = "Needle-Near-Start";
const QByteArray NearEnd = "Needle-Near-End";

// Lines as a server might write them: lower case words and numbers.
QByteArray TextPool(qint64 size)
{
    static const char* const words[] = {"request", "served", "client", "error",  "timeout", "info",    "debug",
                                        "warn",    "bytes",  "path",   "user",   "session", "closed",  "opened",
                                        "worker",  "queue",  "cache",  "static", "reply",   "latency", "the"};
    QRandomGenerator random(42);
    QByteArray pool;
    pool.reserve(size + 256);
    while (pool.size() < size) {
        pool += "2026-12-16 15:" + QByteArray::number(random.bounded(10, 60)) + ":" +
                QByteArray::number(random.bounded(10, 60)) + " ";
        for (int n = random.bounded(4, 14); n > 0; --n) {
            pool += words[random.bounded(int(std::size(words)))];
            pool += random.bounded(4) == 0 ? "=" + QByteArray::number(random.bounded(100000)) + " " : " ";
        }
        pool += '\n';
    }
    pool.truncate(size);
    return pool;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const char* name, double value)
{
    std::printf("%s: %.3f\n", name, value);
    std::fflush(stdout);
}

struct Outcome {
    double ms = 0;
    qint64 begin = -1;
};

Outcome Search(const LogText& log, const QByteArray& text, bool folded, TFindSearch::Direction direction, qint64 from)
{
    TFindSearch search(log);
    QEventLoop loop;
    Outcome outcome;
    QObject::connect(&search, &TFindSearch::Found, [&](qint64 begin, qint64) {
        outcome.begin = begin;
        loop.quit();
    });
    QObject::connect(&search, &TFindSearch::NotFound, &loop, &QEventLoop::quit);
    QObject::connect(&search, &TFindSearch::Failed, [&](const QString& why) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(why));
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    search.Start(MakeFindPattern(QString::fromUtf8(text), !folded, false).pattern, direction, from);
    loop.exec();
    outcome.ms = double(timer.nsecsElapsed()) / 1e6;
    return outcome;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    double gib = 8;
    int runs = 3;
    QString dir;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--gib")
            gib = args[i + 1].toDouble();
        else if (args[i] == "--runs")
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--dir")
            dir = args[i + 1];
    }
    QTemporaryDir temporary(dir.isEmpty() ? QDir::tempPath() + "/find_log-XXXXXX" : dir + "/find_log-XXXXXX");
    QFile file(temporary.filePath("log.bytes"));
    if (!temporary.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "no file for grep in %s\n", qPrintable(temporary.path()));
        return 1;
    }

    // The log, written to the file as it goes.
    LogText log;
    const QByteArray pool = TextPool(16 << 20);
    const qint64 entries = qint64(gib * (1 << 30)) / (EntryBytes + 2);
    QElapsedTimer building;
    building.start();
    for (qint64 i = 0; i < entries; ++i) {
        QByteArray entry = pool.mid((i * 7919 * 64) % (pool.size() - EntryBytes), EntryBytes);
        if (i == 1)
            entry.replace(1000, NearStart.size(), NearStart);
        if (i == entries - 2)
            entry.replace(1000, NearEnd.size(), NearEnd);
        while (!log.MakeRoom()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        log.Add(entry, LogEntryKind::Received);
        if (file.write(entry) != entry.size() || file.write("\r\n") != 2) {
            std::fprintf(stderr, "the disk is full: %s\n", qPrintable(file.errorString()));
            return 1;
        }
    }
    file.close();
    Print("log.gib", double(log.Size()) / (1 << 30));
    Print("log.build_s", double(building.elapsed()) / 1000);
    Print("log.resident_mib", double(log.ResidentBytes()) / (1 << 20));
    if (file.size() != log.Size()) {
        std::fprintf(stderr, "the file and the log differ in size\n");
        return 1;
    }

    for (const bool foldedText : {false, true}) {
        std::vector<double> speeds;
        for (int run = 0; run < runs; ++run) {
            StreamMatcher matcher(MakeFindPattern(QString::fromUtf8(Absent), !foldedText, false).pattern,
                                  StreamMatcher::Direction::Forward);
            QElapsedTimer timer;
            timer.start();
            qint64 offset = 0;
            for (int round = 0; round < 64; ++round)
                for (qsizetype at = 0; at < pool.size(); at += 1 << 20, offset += 1 << 20)
                    if (matcher.Feed(offset, QByteArrayView(pool).sliced(at, 1 << 20)))
                        std::fprintf(stderr, "found what is not there\n");
            speeds.push_back(double(offset) / (1 << 30) / (double(timer.nsecsElapsed()) / 1e9));
        }
        Print(foldedText ? "matcher.folded.gib_per_s" : "matcher.exact.gib_per_s", Median(speeds));
    }

    const auto grep = [&] {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start("grep", {"-c", "-F", QString::fromUtf8(Absent), file.fileName()});
        process.waitForFinished(-1);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    grep();
    std::vector<double> scans, greps, exact, folded, backward, forward, cancels;
    for (int run = 0; run < runs; ++run) {
        greps.push_back(grep());
        {
            LogScan scan(log, 0, log.Size());
            QElapsedTimer timer;
            timer.start();
            scan.Run(LogScan::Direction::Forward, [](const LogScan::Chunk&) { return LogScan::Step::Go; });
            scans.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        exact.push_back(Search(log, Absent, false, TFindSearch::Direction::Forward, 0).ms);
        folded.push_back(Search(log, Absent, true, TFindSearch::Direction::Forward, 0).ms);
        const Outcome start = Search(log, NearStart, false, TFindSearch::Direction::Backward, log.Size());
        if (start.begin != EntryBytes + 2 + 1000)
            std::fprintf(stderr, "the text near the start was not found where it is\n");
        backward.push_back(start.ms);
        const Outcome end = Search(log, NearEnd, false, TFindSearch::Direction::Forward, 0);
        if (end.begin != (entries - 2) * (EntryBytes + 2) + 1000)
            std::fprintf(stderr, "the text near the end was not found where it is\n");
        forward.push_back(end.ms);

        TFindSearch search(log);
        search.Start(MakeFindPattern(QString::fromUtf8(Absent), true, false).pattern, TFindSearch::Direction::Forward,
                     0);
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QElapsedTimer cancelling;
        cancelling.start();
        search.Cancel();
        cancels.push_back(double(cancelling.nsecsElapsed()) / 1e6);
    }
    const double gibs = double(log.Size()) / (1 << 30);
    Print("grep.ms", Median(greps));
    Print("grep.gib_per_s", gibs / Median(greps) * 1000);
    Print("scan.ms", Median(scans));
    Print("scan.ratio_to_grep", Median(scans) / Median(greps));
    Print("absent.exact.ms", Median(exact));
    Print("absent.exact.gib_per_s", gibs / Median(exact) * 1000);
    Print("absent.exact.ratio_to_grep", Median(exact) / Median(greps));
    Print("absent.folded.ms", Median(folded));
    Print("absent.folded.ratio_to_grep", Median(folded) / Median(greps));
    Print("start.backward.ms", Median(backward));
    Print("start.backward.ratio_to_grep", Median(backward) / Median(greps));
    Print("end.forward.ms", Median(forward));
    Print("end.forward.ratio_to_grep", Median(forward) / Median(greps));
    Print("cancel.ms", Median(cancels));
    Print("cancel.worst_ms", *std::max_element(cancels.begin(), cancels.end()));
    return 0;
}
