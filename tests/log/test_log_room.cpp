// Whether the log takes another read: no while its writer catches up (room
// comes back by itself), no while memory or disk are used up (said once,
// tried again until there is room), and everything let go on a clear.
#include "LogStorageFake.h"
#include "log/LogRoom.h"
#include "log/LogText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestLogRoom : public QObject {
    Q_OBJECT

private slots:
    void writerBehindPausesQuietly();
    void fullIsSaidOnceAndRetried_data();
    void fullIsSaidOnceAndRetried();
    void clearLetsTheReaderGo();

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

QTEST_GUILESS_MAIN(TestLogRoom)
#include "test_log_room.moc"
