// What Show Timestamps and Show Sent Text cost.
//   bench/log_decorations [--mib 64] [--runs 3] [--big-gib 4]
// flood: lines added to a shown log as fast as it takes them, the views off
// and on in turns (a sent text every 256 lines while on); the ratio of the
// times is the cost (goal: at most 1.1).
// switch: a log of --big-gib GiB (spilled to the cache directory), the
// timestamps turned on and off at its start, middle and end; each switch
// with its repaint is timed (goal: 50 ms).
#include "controls/Memo.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QByteArray Chunk(int lines, int first)
{
    QByteArray chunk;
    for (int i = 0; i < lines; ++i)
        chunk += "line " + QByteArray::number(first + i).rightJustified(10, '0') + " of the flood, some text\n";
    chunk.chop(1); // the log adds the break
    return chunk;
}

LogText& Log(TMemo& memo)
{
    return const_cast<LogText&>(memo.Log());
}

double Flood(qint64 bytes, bool views)
{
    TMemo memo;
    memo.resize(640, 400);
    memo.show();
    (void)QTest::qWaitForWindowExposed(&memo);
    memo.TimestampsAction()->setChecked(views);
    memo.SentTextAction()->setChecked(views);
    QElapsedTimer timer;
    timer.start();
    int line = 0;
    while (memo.Log().Size() < bytes) {
        // The log's own budget, not the socket's flow control (which holds
        // small reads back to gather them).
        if (!Log(memo).MakeRoom())
            (void)QTest::qWaitFor([&] { return Log(memo).MakeRoom(); }, 60000);
        memo.AddLine(Chunk(1, line++));
        if (line % 256 == 0)
            memo.AddSent("a sent line\n");
        if (line % 64 == 0)
            QCoreApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1e9;
}

void Switch(qint64 bytes)
{
    TMemo memo;
    memo.resize(640, 400);
    memo.show();
    (void)QTest::qWaitForWindowExposed(&memo);
    QElapsedTimer timer;
    timer.start();
    // Entries of 64 lines, as a server's chunks come.
    const QByteArray chunk = Chunk(64, 0);
    int n = 0;
    while (memo.Log().Size() < bytes) {
        // The log's own budget, not the socket's flow control (which holds
        // small reads back to gather them).
        if (!Log(memo).MakeRoom())
            (void)QTest::qWaitFor([&] { return Log(memo).MakeRoom(); }, 60000);
        memo.AddLine(chunk);
        if (++n % 16 == 0)
            QCoreApplication::processEvents();
    }
    std::printf("big log: %.2f GiB, %lld entries, %lld lines, built in %.1f s\n", memo.Log().Size() / double(1 << 30),
                qlonglong(memo.Log().EntryCount()), qlonglong(memo.Log().LineCount()), timer.elapsed() / 1000.0);
    const auto place = [&](const char* where) {
        double worst = 0;
        for (int i = 0; i < 6; ++i) {
            timer.restart();
            memo.TimestampsAction()->toggle();
            memo.viewport()->repaint();
            worst = std::max(worst, timer.nsecsElapsed() / 1e6);
        }
        std::printf("switch at %s: worst of 6 with repaint %.2f ms\n", where, worst);
    };
    memo.ScrollToEnd();
    place("end");
    memo.ScrollToStart();
    place("start (read back from disk)");
    memo.ShowPosition(memo.Log().Size() / 2);
    place("middle (read back from disk)");
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    qint64 mib = 64;
    int runs = 3;
    double bigGib = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--mib")
            mib = std::atoll(argv[i + 1]);
        else if (key == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (key == "--big-gib")
            bigGib = std::atof(argv[i + 1]);
    }
    double off = 1e30;
    double on = 1e30;
    for (int r = 0; r < runs; ++r) {
        off = std::min(off, Flood(mib << 20, false));
        on = std::min(on, Flood(mib << 20, true));
    }
    std::printf("flood %lld MiB: views off %.3f s, on %.3f s (best of %d), ratio %.3f\n", qlonglong(mib), off, on, runs,
                on / off);
    if (bigGib > 0)
        Switch(qint64(bigGib * double(qint64(1) << 30)));
    return 0;
}
