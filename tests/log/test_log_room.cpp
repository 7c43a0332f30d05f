// Whether the log takes another read: no while its writer catches up (room
// comes back by itself), no while memory or disk are used up (said once,
// tried again until there is room), not yet right after two small reads (what
// drips in is gathered, unless a reply is due), and everything let go on a
// clear. And the room it hands out: what a reader keeps of it stays as read.
#include "LogStorageFake.h"
#include "ReceivedText.h"
#include "log/LogRoom.h"
#include "log/LogText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

class TestLogRoom : public QObject {
    Q_OBJECT

private slots:
    void writerBehindPausesQuietly();
    void fullIsSaidOnceAndRetried_data();
    void fullIsSaidOnceAndRetried();
    void clearLetsTheReaderGo();
    void smallReadsAreGathered_data();
    void smallReadsAreGathered();
    void aHeldReadGoesWhenAReplyIsDue();
    void aKeptReadStaysAsItWas_data();
    void aKeptReadStaysAsItWas();

private:
    QTemporaryDir m_cache;
};

// A small budget filled faster than the writer goes: no room, no word of
// it, and room again once the writes are done.
void TestLogRoom::writerBehindPausesQuietly()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache.path());
    LogText log(storage);
    LogRoom room(log);
    room.SetGatherIntervalForTesting(std::chrono::milliseconds(0));
    QSignalSpy available(&room, &LogRoom::Available);
    QSignalSpy full(&room, &LogRoom::Full);
    storage->SetHang(true);
    int lines = 0;
    while (room.MakeRoom() && lines < 1000) {
        log.AddLine(QByteArray(20000, 'x'));
        ++lines;
    }
    QVERIFY(lines < 1000);
    QCOMPARE(available.count(), 0);
    storage->SetHang(false);
    QTRY_COMPARE(available.count(), 1);
    QVERIFY(room.MakeRoom());
    QCOMPARE(full.count(), 0);
}

void TestLogRoom::fullIsSaidOnceAndRetried_data()
{
    QTest::addColumn<bool>("memory"); // else the disk
    QTest::newRow("no memory for a read") << true;
    QTest::newRow("no disk for the spill file") << false;
}

// Used up: Full once however often the reader asks, and room again by
// itself once memory or disk are back.
void TestLogRoom::fullIsSaidOnceAndRetried()
{
    QFETCH(bool, memory);
    auto storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache.path());
    LogText log(storage);
    LogRoom room(log);
    room.SetGatherIntervalForTesting(std::chrono::milliseconds(0));
    QSignalSpy available(&room, &LogRoom::Available);
    QSignalSpy full(&room, &LogRoom::Full);
    if (memory) {
        room.OutOfMemory();
        room.OutOfMemory();
    } else {
        storage->SetCapacity(0);
        for (int i = 0; i < 200 && (room.MakeRoom() || full.isEmpty()); ++i) {
            log.AddLine(QByteArray(20000, 'x'));
            QCoreApplication::processEvents();
        }
    }
    QVERIFY(!room.MakeRoom());
    QVERIFY(!room.MakeRoom());
    QCOMPARE(full.count(), 1);
    QCOMPARE(available.count(), 0);
    if (!memory)
        storage->SetCapacity(-1);
    QTRY_COMPARE_WITH_TIMEOUT(available.count(), 1, 3 * LogRoom::RetryMs);
    QVERIFY(room.MakeRoom());
    QCOMPARE(full.count(), 1);
}

// Clearing lets a waiting reader go at once, and the next shortage is
// said again.
void TestLogRoom::clearLetsTheReaderGo()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache.path());
    LogText log(storage);
    LogRoom room(log);
    QSignalSpy available(&room, &LogRoom::Available);
    QSignalSpy full(&room, &LogRoom::Full);
    room.OutOfMemory();
    QCOMPARE(full.count(), 1);
    log.Clear();
    room.Reset();
    QCOMPARE(available.count(), 1);
    QVERIFY(room.MakeRoom());
    room.OutOfMemory();
    QCOMPARE(full.count(), 2);
}

enum Between { Nothing, Clear, Reply };

void TestLogRoom::smallReadsAreGathered_data()
{
    QTest::addColumn<qint64>("before"); // the read before the last; 0: none
    QTest::addColumn<qint64>("bytes");  // the last read
    QTest::addColumn<int>("apartUs");   // between the reads
    QTest::addColumn<int>("between");
    QTest::addColumn<bool>("gathered");
    const qint64 large = LogRoom::GatherBytes;
    QTest::newRow("a drip: the next read waits") << qint64(16) << qint64(16) << 1000 << int(Nothing) << true;
    QTest::newRow("just under the size that goes on, slowly")
        << large - 3 << large - 3 << 20000 << int(Nothing) << true;
    // On loopback a flood's reader that caught up takes one segment each
    // time, just under 64 KiB.
    QTest::newRow("a flood's segments: just under the size, but fast")
        << large - 3 << large - 3 << 100 << int(Nothing) << false;
    QTest::newRow("nothing read: the next goes at once") << qint64(16) << qint64(0) << 1000 << int(Nothing) << false;
    QTest::newRow("one short read after a quiet spell: at once")
        << qint64(0) << qint64(16) << 1000 << int(Nothing) << false;
    QTest::newRow("a flood catching up: one short read after a large one")
        << large << qint64(16) << 1000 << int(Nothing) << false;
    QTest::newRow("a large read: the next goes at once") << qint64(16) << large << 1000 << int(Nothing) << false;
    QTest::newRow("a clear in between: at once") << qint64(16) << qint64(16) << 1000 << int(Clear) << false;
    QTest::newRow("a reply due in between: at once") << qint64(16) << qint64(16) << 1000 << int(Reply) << false;
}

// After two reads in a row that took little and came slowly, the next is
// held back until the interval has passed, then the reader is told; the
// first reads, a read after a large or fast one or after a single small
// one, after a clear and after something was sent go at once.
void TestLogRoom::smallReadsAreGathered()
{
    QFETCH(qint64, before);
    QFETCH(qint64, bytes);
    QFETCH(int, apartUs);
    QFETCH(int, between);
    QFETCH(bool, gathered);
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 20, m_cache.path());
    LogText log(storage);
    LogRoom room(log);
    // Long enough that a busy machine cannot let it pass between two calls.
    room.SetGatherIntervalForTesting(std::chrono::milliseconds(1500));
    // The monotonic clock, and the time between the reads on top.
    std::chrono::nanoseconds skipped{0};
    room.SetClockForTesting([&] { return std::chrono::steady_clock::now().time_since_epoch() + skipped; });
    const auto readTakes = [&](qint64 size) {
        skipped += std::chrono::microseconds(apartUs);
        if (size > 0)
            log.AddLine(QByteArray(size, 'x'));
    };
    QSignalSpy available(&room, &LogRoom::Available);
    int told = 0;
    room.SetOnAvailable([&] { ++told; });
    if (before > 0) {
        QVERIFY(!room.Take(64).bytes.empty());
        readTakes(before);
    }
    QVERIFY(!room.Take(64).bytes.empty());
    readTakes(bytes);
    if (between == Clear) {
        log.Clear();
        room.Reset();
    } else if (between == Reply) {
        room.Sent();
    }
    QCOMPARE(room.Take(64).bytes.empty(), gathered);
    if (gathered) {
        QVERIFY(room.Take(64).bytes.empty()); // asking again does not shorten the wait
        QCOMPARE(told, 0);
        QTRY_COMPARE(told, 1);
        QVERIFY(!room.Take(64).bytes.empty());
    }
    QCOMPARE(told, gathered ? 1 : 0);
    QCOMPARE(available.count(), told);
}

// A reader held back to gather is told at once when something was sent:
// the reply must not wait for the interval.
void TestLogRoom::aHeldReadGoesWhenAReplyIsDue()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 20, m_cache.path());
    LogText log(storage);
    LogRoom room(log);
    room.SetGatherIntervalForTesting(std::chrono::minutes(1));
    std::chrono::nanoseconds skipped{0}; // a drip: a line a millisecond
    room.SetClockForTesting([&] { return std::chrono::steady_clock::now().time_since_epoch() + skipped; });
    QSignalSpy available(&room, &LogRoom::Available);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(room.MakeRoom());
        log.AddLine("line");
        skipped += std::chrono::milliseconds(1);
    }
    QVERIFY(!room.MakeRoom());
    room.Sent();
    QCOMPARE(available.count(), 0); // not inside the sending
    QTRY_COMPARE(available.count(), 1);
    QVERIFY(room.MakeRoom());
}

enum After { MoreReads, ALine, Cleared };

void TestLogRoom::aKeptReadStaysAsItWas_data()
{
    // Room after a read is the free end of the block being filled; the
    // first read's is a fresh region, in the block made ahead (the spare).
    QTest::addColumn<bool>("afterARead");
    QTest::addColumn<bool>("added");
    QTest::addColumn<int>("after");
    QTest::newRow("not added, more reads") << true << false << int(MoreReads);
    QTest::newRow("not added, a line added") << true << false << int(ALine);
    QTest::newRow("fresh region not added, more reads") << false << false << int(MoreReads);
    QTest::newRow("fresh region not added, a line added") << false << false << int(ALine);
    QTest::newRow("fresh region not added, the log cleared") << false << false << int(Cleared);
    QTest::newRow("added, its block spilled") << true << true << int(MoreReads);
    QTest::newRow("added, the log cleared") << true << true << int(Cleared);
}

// What was read into the log's room stays as it was for as long as its
// handle lives, whatever the log then does with its memory: the next reads,
// a line, a clear, the block written out and its region reused.
void TestLogRoom::aKeptReadStaysAsItWas()
{
    QFETCH(bool, afterARead);
    QFETCH(bool, added);
    QFETCH(int, after);
    // A small budget: regions of a few KiB, spilled and reused within the test.
    auto storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache.path());
    LogText log(storage);
    LogRoom room(log);
    room.SetGatherIntervalForTesting(std::chrono::milliseconds(0));
    const auto read = [&](char fill, qsizetype size) {
        ReceiveBuffers::Room r;
        if (!QTest::qWaitFor([&] { return !(r = room.Take(size)).bytes.empty(); }))
            return TReceivedText();
        const qsizetype n = std::min<qsizetype>(size, qsizetype(r.bytes.size()));
        std::memset(r.bytes.data(), fill, size_t(n));
        return TReceivedText(std::move(r.owner), r.bytes.data(), n, TReceivedText::Now());
    };
    const auto add = [&](const TReceivedText& text) { log.AddLine(QByteArray::fromRawData(text.Data(), text.Size())); };
    if (afterARead)
        add(read('a', 100));
    const TReceivedText kept = read('k', 3000);
    QCOMPARE(kept.Size(), 3000);
    if (added)
        add(kept);
    if (after == ALine)
        log.AddLine(QByteArray(200, 'l'));
    if (after == Cleared) {
        log.Clear();
        room.Reset();
    }
    for (int i = 0; i < 300; ++i) {
        const TReceivedText next = read('n', 5000);
        QVERIFY(!next.IsEmpty());
        add(next);
    }
    QTRY_VERIFY(storage->Writes() > 0);
    QCOMPARE(kept.Bytes(), QByteArray(3000, 'k'));
    const QByteArray all = log.ReadAll();
    QCOMPARE(all.count('k'), added && after != Cleared ? 3000 : 0);
    QCOMPARE(all.count('n'), 300 * 5000);
}

QTEST_GUILESS_MAIN(TestLogRoom)
#include "test_log_room.moc"
