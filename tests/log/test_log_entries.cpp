// The log's entries: each string it is given, with its kind, its time and
// where its bytes are, found by index and by offset, in memory, after its
// block was spilled and read back, and when a block cannot be read back.
#include "LogStorageFake.h"
#include "log/LogText.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

struct Added {
    QByteArray bytes;
    LogEntryKind kind;
    qint64 microseconds;
};

// What each entry must be: its bytes begin after the line breaks of those
// before it.
struct Model {
    std::vector<Added> added;
    std::vector<qint64> begins;
    qint64 size = 0;

    void Add(const Added& a)
    {
        begins.push_back(size);
        added.push_back(a);
        size += a.bytes.size() + 2;
    }
    // The entry that holds `offset`: the last one that begins at or before it.
    qint64 IndexAt(qint64 offset) const
    {
        const auto after = std::upper_bound(begins.begin(), begins.end(), offset);
        return std::max<qint64>(0, (after - begins.begin()) - 1);
    }
};

// Adds `count` entries of every kind, some through the read room, with
// times one millisecond apart starting at `t0`.
Model AddEntries(LogText& log, LogStorageFake& storage, int count, qint64 t0, int lineBytes)
{
    Model model;
    for (int i = 0; i < count; ++i) {
        const auto kind = LogEntryKind(i % 3);
        QByteArray bytes = QByteArray::number(i).rightJustified(lineBytes, char('a' + i % 26));
        if (i % 7 == 3)
            bytes = QByteArray(); // an empty read adds an empty line
        if (i % 11 == 5)
            bytes.insert(bytes.size() / 2, "\r\nin\n"); // breaks inside an entry
        const qint64 time = t0 + qint64(i) * 1000;
        if (!QTest::qWaitFor([&] { return log.MakeRoom(); }, 20000))
            return model; // the count then tells
        if (kind == LogEntryKind::Received && !bytes.isEmpty()) {
            const std::span<char> room = log.TakeBuffer(bytes.size());
            if (qsizetype(room.size()) == bytes.size()) {
                storage.now = time;
                std::memcpy(room.data(), bytes.constData(), room.size());
                log.AddLine(QByteArray::fromRawData(room.data(), bytes.size()));
                model.Add({bytes, kind, time});
                continue;
            }
        }
        log.Add(bytes, kind, time);
        model.Add({bytes, kind, time});
    }
    storage.now = -1;
    return model;
}

} // namespace

class TestLogEntries : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_cache.isValid()); }
    void entriesKnowKindTimeAndSpan_data();
    void entriesKnowKindTimeAndSpan();
    void unreadableBlockKeepsItsEntries();
    void largeStringsAndClear();

private:
    QTemporaryDir m_cache;
};

void TestLogEntries::entriesKnowKindTimeAndSpan_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("lineBytes");
    QTest::newRow("in memory") << qint64(64) << 500 << 20;
    // A budget of a few KiB: most blocks are sealed, dropped and read back
    // while entries are looked up.
    QTest::newRow("spilled and read back") << qint64(0) << 3000 << 300;
}

void TestLogEntries::entriesKnowKindTimeAndSpan()
{
    QFETCH(qint64, budget);
    QFETCH(int, count);
    QFETCH(int, lineBytes);
    auto storage = std::make_shared<LogStorageFake>(budget > 0 ? budget << 20 : 64 << 10, m_cache.path());
    LogText log(storage);
    const qint64 t0 = qint64(1765000000) * 1000000;
    const Model model = AddEntries(log, *storage, count, t0, lineBytes);
    QCOMPARE(log.EntryCount(), qint64(count));
    QCOMPARE(log.Size(), model.size);
    if (budget == 0)
        QVERIFY(storage->Writes() > 0);

    for (qint64 i = 0; i < count; ++i) {
        const LogEntry entry = log.Entry(i);
        QCOMPARE(entry.index, i);
        QCOMPARE(int(entry.kind), int(model.added[size_t(i)].kind));
        QCOMPARE(entry.microseconds, model.added[size_t(i)].microseconds);
        QCOMPARE(entry.begin, model.begins[size_t(i)]);
        QCOMPARE(log.Read(entry.begin, entry.end), model.added[size_t(i)].bytes);
    }
    // By offset, everywhere: inside an entry, on its line break, at the end.
    for (qint64 offset = 0; offset <= log.Size(); offset += budget == 0 ? 97 : 1)
        QCOMPARE(log.EntryAt(offset).index, model.IndexAt(offset));
    QCOMPARE(log.EntryAt(log.Size()).index, qint64(count - 1));
    QVERIFY(!log.Entry(count).Valid());
    QVERIFY(!log.Entry(-1).Valid());
}

// A spilled block that fails its check keeps the number of its entries,
// each within the block with the time of its first; every other entry is
// as it was.
void TestLogEntries::unreadableBlockKeepsItsEntries()
{
    auto storage = std::make_shared<LogStorageFake>(64 << 10, m_cache.path());
    LogText log(storage);
    const Model model = AddEntries(log, *storage, 2000, qint64(1765000000) * 1000000, 200);
    QTRY_VERIFY(storage->Writes() > 2);
    storage->readFault = LogStorageFake::ReadFault::Flipped;
    // A block of many entries, not the first.
    for (size_t n = 1; n < 1000 && (storage->faultAt < 0 || storage->PlaceLength(storage->faultAt) < 2000); ++n)
        storage->faultAt = storage->NthPlace(n);
    QVERIFY(storage->faultAt >= 0);
    QCOMPARE(log.EntryCount(), qint64(2000));
    qint64 lost = 0;
    qint64 previousBegin = -1;
    for (qint64 i = 0; i < 2000; ++i) {
        const LogEntry entry = log.Entry(i);
        QCOMPARE(entry.index, i);
        QVERIFY(entry.begin > previousBegin || (i > 0 && entry.begin == previousBegin));
        previousBegin = entry.begin;
        if (entry.begin != model.begins[size_t(i)] || entry.microseconds != model.added[size_t(i)].microseconds) {
            ++lost;
            continue;
        }
        QCOMPARE(int(entry.kind), int(model.added[size_t(i)].kind));
    }
    // Some were in the tampered block, the rest are untouched.
    QVERIFY(lost > 0);
    QVERIFY(lost < 200);
    QCOMPARE(log.EntryAt(log.Size()).index, qint64(1999));
}

// A string large enough to become a block of its own, entries that span
// blocks, and a clear that starts the entries again.
void TestLogEntries::largeStringsAndClear()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(1) << 20, m_cache.path());
    LogText log(storage);
    const QByteArray large(300000, 'L');
    log.Add("first", LogEntryKind::Note, 1000);
    log.Add(large, LogEntryKind::Received, 2000);
    log.Add("", LogEntryKind::Sent, 3000);
    QCOMPARE(log.EntryCount(), qint64(3));
    QCOMPARE(log.Entry(1).begin, qint64(7));
    QCOMPARE(log.Entry(1).end, qint64(7) + large.size());
    QCOMPARE(log.EntryAt(200000).index, qint64(1));
    QCOMPARE(log.EntryAt(log.Size() - 1).index, qint64(2));
    QCOMPARE(log.Entry(2).begin, log.Entry(2).end);
    QCOMPARE(int(log.Entry(2).kind), int(LogEntryKind::Sent));
    log.Clear();
    QCOMPARE(log.EntryCount(), qint64(0));
    QVERIFY(!log.EntryAt(0).Valid());
    log.Add("again", LogEntryKind::Note, 4000);
    QCOMPARE(log.Entry(0).microseconds, qint64(4000));
    QCOMPARE(log.Entry(0).end, qint64(5));
}

QTEST_GUILESS_MAIN(TestLogEntries)
#include "test_log_entries.moc"
