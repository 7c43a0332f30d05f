// How the hex view (Show as Hex) keeps up in a very large spilled log.
//
// Fills a log of --gib GiB (32) straight through TMemo::AddLine in 1 MiB
// chunks of lines (with a few control bytes), waiting for the spill writer
// as the window does, then prints one figure a line ("name: value"):
//
//   switch    hex on and off, at the end and in the middle of the log (whose
//             blocks are then read back from the spill file): the action
//             handled and the view repainted, in ms (goal: 50)
//   keys      End, Home, then --steps PgDn steps, in hex: each key handled
//             and the view repainted, in ms (goal: no frame over 16)
//   wheel     --steps wheel notches up from the end, then down from the start
//   sweep     --jumps jumps from the end to the start, each a repaint of rows
//             in another spilled block
//   text.*    the wheel and the jumps again in the text view, for the log's
//             own share (reading spilled blocks back)
//
// The spill file goes to XDG_CACHE_HOME (the disk must hold the log).
//   bench/hex_view [--gib 32] [--steps 2000] [--jumps 256]
#include "controls/Memo.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Figure(const char* name, double value, const char* unit = "")
{
    std::printf("%s: %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

template <class Work> double Ms(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void Summary(const char* name, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    const std::string prefix(name);
    Figure((prefix + ".frames").c_str(), double(ms.size()));
    Figure((prefix + ".median_ms").c_str(), at(0.5), "ms");
    Figure((prefix + ".p99_ms").c_str(), at(0.99), "ms");
    Figure((prefix + ".max_ms").c_str(), ms.back(), "ms");
    Figure((prefix + ".over_16ms").c_str(),
           double(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16; })));
}

// 1 MiB of lines of 100 bytes, a tab and an escape in each.
QByteArray Chunk()
{
    QByteArray chunk;
    chunk.reserve(1 << 20);
    for (int i = 0; chunk.size() + 100 <= (1 << 20); ++i) {
        QByteArray line = QByteArray::number(i).rightJustified(8, '0') + "\t\x1b[1mhex view line ";
        line += QByteArray(98 - line.size(), char('a' + i % 26));
        chunk += line + "\r\n";
    }
    return chunk;
}

int Arg(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int gib = Arg(argc, argv, "--gib", 32);
    const int steps = Arg(argc, argv, "--steps", 2000);
    const int jumps = Arg(argc, argv, "--jumps", 256);

    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    if (!QTest::qWaitForWindowExposed(&memo))
        return 1;
    memo.setFocus();
    const QByteArray chunk = Chunk();
    const qint64 target = qint64(gib) << 30;
    QElapsedTimer fill;
    fill.start();
    while (memo.Log().Size() < target) {
        if (!QTest::qWaitFor([&] { return memo.ReadRoom()->MakeRoom(); }, 600000)) {
            std::printf("fill: the log took no more (%s)\n", std::strerror(memo.Log().StorageError()));
            break;
        }
        memo.AddLine(chunk);
    }
    Figure("log.gib", double(memo.Log().Size()) / double(qint64(1) << 30), "GiB");
    Figure("log.fill_seconds", double(fill.elapsed()) / 1000, "s");
    QTest::qWait(100);

    QAction* hex = memo.HexAction();
    const auto repaint = [&] { memo.viewport()->repaint(); };
    const auto toggle = [&](bool on) {
        return Ms([&] {
            hex->setChecked(on);
            repaint();
        });
    };
    // At the end, then in the middle (scrolled there in the text view).
    Figure("switch.end.on_ms", toggle(true), "ms");
    Figure("switch.end.off_ms", toggle(false), "ms");
    memo.ScrollToStart();
    memo.ShowPosition(memo.Log().Size() / 2);
    repaint();
    Figure("switch.middle.on_ms", toggle(true), "ms");
    Figure("switch.middle.off_ms", toggle(false), "ms");
    Figure("switch.middle_again.on_ms", toggle(true), "ms");

    const auto key = [&](Qt::Key k) {
        return Ms([&] {
            QTest::keyClick(&memo, k);
            repaint();
        });
    };
    std::vector<double> keys;
    keys.push_back(key(Qt::Key_End));
    keys.push_back(key(Qt::Key_Home));
    Figure("keys.home_ms", keys.back(), "ms");
    for (int i = 0; i < steps; ++i)
        keys.push_back(key(Qt::Key_PageDown));
    Summary("keys", keys);

    const auto notch = [&](int delta) {
        return Ms([&] {
            const QPoint at(100, 100);
            QWheelEvent wheel(at, memo.viewport()->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo.viewport(), &wheel);
            repaint();
        });
    };
    // The wheel up from the end and down from the start, then jumps from
    // the end to the start: each jump lands in a block read back from the
    // spill file. The same in the text view gives the log's own share.
    const auto scrolling = [&](const std::string& view, qint64 shift) {
        std::vector<double> wheel;
        key(Qt::Key_End);
        for (int i = 0; i < steps; ++i)
            wheel.push_back(notch(120));
        key(Qt::Key_Home);
        for (int i = 0; i < steps; ++i)
            wheel.push_back(notch(-120));
        Summary((view + "wheel").c_str(), wheel);
        std::vector<double> sweep;
        key(Qt::Key_End);
        const qint64 size = memo.Log().Size();
        for (int i = 1; i <= jumps; ++i)
            sweep.push_back(Ms([&] {
                memo.ShowPosition(size - size / jumps * i + shift);
                repaint();
            }));
        Summary((view + "sweep").c_str(), sweep);
    };
    scrolling("", 0);
    Figure("switch.start.off_ms", toggle(false), "ms");
    // Half a jump on: other blocks than the hex view's, not in the page cache.
    scrolling("text.", memo.Log().Size() / jumps / 2);
    return 0;
}
