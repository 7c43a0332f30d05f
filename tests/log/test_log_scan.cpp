// Reading the log on another thread: in order both ways, from a snapshot
// the window goes on changing, cancelled, and past blocks that cannot be
// read back.
#include "LogStorageFake.h"
#include "SpilledLog.h"
#include "log/LogRegion.h"
#include "log/LogScan.h"
#include "log/LogText.h"

#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <thread>

namespace {

// What a scan delivered, chunk by chunk.
struct Delivered {
    std::mutex mutex;
    std::vector<std::pair<qint64, QByteArray>> chunks;
    LogScan::Consumer Consumer()
    {
        return [this](const LogScan::Chunk& chunk) {
            std::lock_guard lock(mutex);
            chunks.emplace_back(chunk.offset, chunk.bytes.toByteArray());
            return LogScan::Step::Go;
        };
    }
};

} // namespace

class TestLogScan : public QObject {
    Q_OBJECT

private slots:
    void init();
    void readsInOrder_data();
    void readsInOrder();
    void snapshotStaysWhileTheLogChanges();
    void heldBlocksCountAgainstTheBudget_data();
    void heldBlocksCountAgainstTheBudget();
    void cancelAndStopEndIt();
    void unreadableBlockIsNamedNotMadeUp();
    void noMemoryToReadBackEndsIt();

private:
    std::unique_ptr<QTemporaryDir> m_cache;
    std::shared_ptr<LogStorageFake> m_storage;
};

void TestLogScan::init()
{
    m_cache = std::make_unique<QTemporaryDir>();
    m_storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache->path());
}

void TestLogScan::readsInOrder_data()
{
    QTest::addColumn<LogScan::Direction>("direction");
    QTest::addColumn<qint64>("begin"); // from the start; -1: a third in
    QTest::addColumn<qint64>("end");   // from the end
    QTest::addColumn<bool>("ahead");   // a thread to read ahead could be had
    const auto forward = LogScan::Direction::Forward;
    const auto backward = LogScan::Direction::Backward;
    QTest::newRow("forward, whole") << forward << qint64(0) << qint64(0) << true;
    QTest::newRow("backward, whole") << backward << qint64(0) << qint64(0) << true;
    QTest::newRow("forward, mid-block range") << forward << qint64(-1) << qint64(12345) << true;
    QTest::newRow("backward, mid-block range") << backward << qint64(-1) << qint64(12345) << true;
    QTest::newRow("forward, no thread to read ahead") << forward << qint64(-1) << qint64(12345) << false;
    QTest::newRow("backward, no thread to read ahead") << backward << qint64(0) << qint64(0) << false;
}

// Chunks follow one another without gap or overlap, in the direction
// asked, each within ChunkBytes, and together are the range's bytes.
void TestLogScan::readsInOrder()
{
    QFETCH(LogScan::Direction, direction);
    QFETCH(qint64, begin);
    QFETCH(qint64, end);
    QFETCH(bool, ahead);
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 300));
    if (!ahead)
        m_storage->failSite = LogSite::ScanAhead;
    if (begin < 0)
        begin = log.Size() / 3 + 1;
    end = log.Size() - end;

    LogScan scan(log, begin, end);
    QCOMPARE(scan.Total(), end - begin);
    Delivered delivered;
    bool done = false;
    QVERIFY(scan.Start(direction, delivered.Consumer(), [&] { done = true; }));
    QTRY_VERIFY(done);
    QVERIFY(scan.Result().finished);
    QVERIFY(scan.Result().unreadable.empty());
    QCOMPARE(scan.Done(), end - begin);

    const bool forward = direction == LogScan::Direction::Forward;
    qint64 next = forward ? begin : end;
    QByteArray joined;
    for (const auto& [offset, bytes] : delivered.chunks) {
        QVERIFY(bytes.size() > 0 && bytes.size() <= LogScan::ChunkBytes);
        QCOMPARE(forward ? offset : offset + bytes.size(), next);
        next = forward ? offset + bytes.size() : offset;
        joined = forward ? joined + bytes : bytes + joined;
    }
    QCOMPARE(next, forward ? end : begin);
    QVERIFY(joined == filled.text.mid(begin, end - begin));
}

// What the log gets, drops or clears after the scan was made changes
// nothing it reads.
void TestLogScan::snapshotStaysWhileTheLogChanges()
{
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 150));
    LogScan scan(log, 0, log.Size());
    Delivered delivered;
    bool done = false;
    QVERIFY(scan.Start(LogScan::Direction::Forward, delivered.Consumer(), [&] { done = true; }));
    // The window goes on: more bytes (spilling older ones and dropping
    // those read back), then a clear.
    SpilledLog more;
    QVERIFY(more.Fill(log, *m_storage, 150, 99));
    log.Clear();
    QTRY_VERIFY(done);
    QVERIFY(scan.Result().finished);
    QByteArray joined;
    for (const auto& chunk : delivered.chunks)
        joined += chunk.second;
    QVERIFY(joined == filled.text);
}

// Blocks a scan still holds when the log lets them go stay counted, so a
// stream that goes on meanwhile makes room out of the log's own blocks
// instead of growing beside them; what goes past half of the
// budget is not counted, so reading never waits for the scan.
void TestLogScan::heldBlocksCountAgainstTheBudget_data()
{
    QTest::addColumn<int>("heldQuarters"); // of the budget, in memory when the scan begins
    QTest::newRow("half the budget held") << 2;
    QTest::newRow("all of it held") << 4;
}

void TestLogScan::heldBlocksCountAgainstTheBudget()
{
    QFETCH(int, heldQuarters);
    const qint64 budget = qint64(4) << 20;
    auto storage = std::make_shared<LogStorageFake>(budget, m_cache->path());
    const qint64 before = LogRegion::LiveBytes();
    {
        LogText log(storage);
        // As the socket reads: into the log's own memory, taken where it lies.
        const auto add = [&](qint64 bytes) {
            for (qint64 added = 0; added < bytes;) {
                if (!QTest::qWaitFor([&] { return log.MakeRoom(); }, 20000))
                    return false;
                const std::span<char> room = log.TakeBuffer(100000);
                if (room.empty())
                    return false;
                std::fill(room.begin(), room.end(), char('a' + added % 26));
                log.AddLine(QByteArray::fromRawData(room.data(), qsizetype(room.size())));
                added += qint64(room.size());
            }
            return true;
        };
        QVERIFY(add(budget / 4 * heldQuarters));
        const QByteArray held = log.ReadAll();
        auto scan = std::make_unique<LogScan>(log, 0, log.Size());
        const qint64 uncounted = std::max<qint64>(0, log.ResidentBytes() - budget / 2);
        qint64 peak = 0;
        for (int i = 0; i < 40; ++i) {
            QVERIFY(add(budget / 4)); // reading goes on
            peak = std::max(peak, LogRegion::LiveBytes() - before);
        }
        // The log's count and its own memory with the blocks held, within
        // the budget give or take the region being filled (and what was
        // held past the part that is counted).
        QVERIFY2(log.ResidentBytes() <= budget + 2 * log.RegionBytes(),
                 qPrintable(QString::number(log.ResidentBytes())));
        QVERIFY2(peak <= budget + uncounted + 2 * log.RegionBytes(), qPrintable(QString::number(peak)));
        Delivered delivered;
        QVERIFY(scan->Run(LogScan::Direction::Forward, delivered.Consumer()).finished);
        QByteArray joined;
        for (const auto& chunk : delivered.chunks)
            joined += chunk.second;
        QVERIFY(joined == held);
        scan.reset();
        QVERIFY(log.MakeRoom());
        QCOMPARE(log.LentBytes(), 0);
    }
    QCOMPARE(LogRegion::LiveBytes(), before);
}

void TestLogScan::cancelAndStopEndIt()
{
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 200));

    // Cancelled from the window's thread while the consumer is busy: no
    // chunk after the one under way.
    {
        LogScan scan(log, 0, log.Size());
        std::atomic<int> calls{0};
        std::atomic<bool> released{false};
        bool done = false;
        QVERIFY(scan.Start(
            LogScan::Direction::Forward,
            [&](const LogScan::Chunk&) {
                ++calls;
                while (!released)
                    std::this_thread::yield();
                return LogScan::Step::Go;
            },
            [&] { done = true; }));
        QTRY_COMPARE(calls.load(), 1);
        scan.Cancel();
        released = true;
        QTRY_VERIFY(done);
        QVERIFY(scan.Result().cancelled);
        QVERIFY(!scan.Result().finished);
        QCOMPARE(calls.load(), 1);
    }
    // Stopped by the consumer: no chunk after.
    {
        LogScan scan(log, 0, log.Size());
        int calls = 0;
        const auto outcome = scan.Run(LogScan::Direction::Backward, [&](const LogScan::Chunk&) {
            ++calls;
            return LogScan::Step::Stop;
        });
        QVERIFY(outcome.stopped && !outcome.finished);
        QCOMPARE(calls, 1);
    }
    // Dropped while running: waits for the thread, calls nothing after.
    {
        bool done = false;
        {
            LogScan scan(log, 0, log.Size());
            QVERIFY(scan.Start(
                LogScan::Direction::Forward, [](const LogScan::Chunk&) { return LogScan::Step::Go; },
                [&] { done = true; }));
        }
        QCoreApplication::processEvents();
        QVERIFY(!done);
    }
}

// A spilled block failing its check: its range is named, every other
// byte comes as it was, none are made up.
void TestLogScan::unreadableBlockIsNamedNotMadeUp()
{
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 200));
    for (size_t n = 1; n < 1000 && m_storage->PlaceLength(m_storage->faultAt) < 4096; ++n)
        m_storage->faultAt = m_storage->NthPlace(n);
    QVERIFY(m_storage->faultAt >= 0);
    m_storage->readFault = LogStorageFake::ReadFault::Flipped;

    LogScan scan(log, 0, log.Size());
    Delivered delivered;
    const auto outcome = scan.Run(LogScan::Direction::Forward, delivered.Consumer());
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.unreadable.size(), size_t(1));
    const LogScan::Range bad = outcome.unreadable[0];
    QVERIFY(bad.end - bad.begin >= 4096 - 16 - 64);
    qint64 next = 0;
    for (const auto& [offset, bytes] : delivered.chunks) {
        if (next == bad.begin)
            next = bad.end;
        QCOMPARE(offset, next);
        QVERIFY(bytes == filled.text.mid(offset, bytes.size()));
        next += bytes.size();
    }
    QCOMPARE(next == bad.begin ? bad.end : next, log.Size());
}

// No memory for a spilled block's buffer: the scan ends saying so, after
// the blocks in memory before it, each delivered whole.
void TestLogScan::noMemoryToReadBackEndsIt()
{
    LogText log(m_storage);
    SpilledLog filled;
    QVERIFY(filled.Fill(log, *m_storage, 200));
    m_storage->failSite = LogSite::ScanRead;
    for (const auto direction : {LogScan::Direction::Forward, LogScan::Direction::Backward}) {
        LogScan scan(log, 0, log.Size());
        Delivered delivered;
        const auto outcome = scan.Run(direction, delivered.Consumer());
        QVERIFY(outcome.outOfMemory && !outcome.finished);
        QVERIFY(outcome.unreadable.empty());
        for (const auto& [offset, bytes] : delivered.chunks)
            QVERIFY(bytes == filled.text.mid(offset, bytes.size()));
        if (direction == LogScan::Direction::Forward)
            QVERIFY(delivered.chunks.empty() || delivered.chunks.front().first == 0);
    }
}

QTEST_GUILESS_MAIN(TestLogScan)
#include "test_log_scan.moc"
