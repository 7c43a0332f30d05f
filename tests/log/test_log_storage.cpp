// The log's storage: a memory budget, the rest in a sealed, unnamed spill
// file in the cache directory, read back byte-exact; pausing (never losing
// bytes) when memory and disk are used up; Clear and snapshots.
#include "LogStorageFake.h"
#include "log/LogText.h"
#include "log/Utf8.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Bytes a server might send: mostly text, with line breaks (LF and CR LF),
// multi-byte and broken UTF-8, byte-order marks and controls.
QByteArray Stream(quint32 seed, qint64 size)
{
    static const char alphabet[] = "abcdefgh ijk\r\n\t\xc3\xa9\xef\xbb\xbf\xf0\x9f\x98\x80\xff\x01";
    constexpr int letters = sizeof alphabet - 1;
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    std::vector<quint32> words(size_t(size / 4 + 1));
    random.fillRange(words.data(), qsizetype(words.size()));
    const auto* noise = reinterpret_cast<const unsigned char*>(words.data());
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = alphabet[noise[i] % letters];
    return bytes;
}

// Cuts a stream into chunks of the sizes a socket hands out: whole reads
// of up to 1 MiB, mid-sized ones and a drip of short lines.
std::vector<QByteArray> Chunks(const QByteArray& stream, const std::vector<qint64>& sizes)
{
    std::vector<QByteArray> chunks;
    size_t next = 0;
    for (qint64 at = 0; at < stream.size(); next = (next + 1) % sizes.size()) {
        const qint64 n = std::min(sizes[next], stream.size() - at);
        chunks.push_back(stream.mid(at, n));
        at += n;
    }
    return chunks;
}

// What the log must hold after adding `chunks` (see the line rule).
QByteArray Expected(const std::vector<QByteArray>& chunks)
{
    QByteArray expected;
    for (const QByteArray& chunk : chunks)
        expected += chunk + "\r\n";
    return expected;
}

// Adds like the window's reader: waits while the log has no room.
bool AddWhenRoom(LogText& log, QByteArray chunk, int timeoutMs = 20000)
{
    if (!QTest::qWaitFor([&] { return log.MakeRoom(); }, timeoutMs))
        return false;
    log.AddLine(std::move(chunk));
    return true;
}

QByteArray Hash(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

class TestLogStorage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsEveryByteWithinBudget_data();
    void keepsEveryByteWithinBudget();
    void snapshotsKeepOnlyWhatTheyCoverPastClear();
    void fullDiskPausesAndLosesNothing();
    void noPlaceForTheFile();
    void fileIsUnnamedSealedAndChecked();
    void unreadableBlockKeepsItsLines_data();
    void unreadableBlockKeepsItsLines();
    void memoryOrThreadShortPausesAndResumes_data();
    void memoryOrThreadShortPausesAndResumes();
    void readBufferAddsWithoutMemory_data();
    void readBufferAddsWithoutMemory();
    void readsFillTheLogsOwnMemoryInPlace();
    void failedAddLeavesTheLogAsItWas();
    void exitLeavesAHungWriterBehind();

private:
    QTemporaryDir m_cache;
};

void TestLogStorage::initTestCase()
{
    QVERIFY(m_cache.isValid());
    // The real system's place follows XDG_CACHE_HOME, as Qt's cache location does.
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
    QVERIFY(LogStorageSystem().Directory().startsWith(m_cache.path()));
}

void TestLogStorage::keepsEveryByteWithinBudget_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<qint64>("streamBytes");
    QTest::addColumn<std::vector<qint64>>("chunkSizes");

    // A tiny budget and a long stream: nearly everything goes through the
    // file, and reads cross the memory/disk boundary all the time.
    QTest::newRow("1 MiB budget, 64 MiB stream")
        << qint64(1 << 20) << qint64(64 << 20) << std::vector<qint64>{1 << 20, 300000, 17, 65536, 5000, 1 << 20, 3};
    // Short lines gathered into blocks, spilled as the budget fills.
    QTest::newRow("64 KiB budget, short lines")
        << qint64(64 << 10) << qint64(2 << 20) << std::vector<qint64>{40, 1, 300, 2000, 7};
    // Everything fits: nothing is written at all.
    QTest::newRow("within budget") << qint64(64 << 20) << qint64(4 << 20) << std::vector<qint64>{1 << 20, 100, 70000};
}

void TestLogStorage::keepsEveryByteWithinBudget()
{
    QFETCH(qint64, budget);
    QFETCH(qint64, streamBytes);
    QFETCH(std::vector<qint64>, chunkSizes);
    auto storage = std::make_shared<LogStorageFake>(budget, m_cache.path());
    const std::vector<QByteArray> chunks = Chunks(Stream(7, streamBytes), chunkSizes);
    LogText log(storage);
    qint64 peak = 0;
    for (const QByteArray& chunk : chunks) {
        QVERIFY(AddWhenRoom(log, chunk));
        peak = std::max(peak, log.ResidentBytes());
    }
    const QByteArray expected = Expected(chunks);
    // Within the budget, give or take the chunk that was let in last.
    QVERIFY2(peak <= budget + (1 << 20) + 2, qPrintable(QString::number(peak)));
    QCOMPARE(storage->Writes() > 0, streamBytes > budget);

    QCOMPARE(log.Size(), expected.size());
    QCOMPARE(Hash(log.ReadAll()), Hash(expected));
    // Ranges at the start, the middle and the end, read back one by one.
    for (const qint64 at : {qint64(0), expected.size() / 2 - 12345, expected.size() - 70000}) {
        const QByteArray part = log.Read(at, at + 70000);
        QVERIFY2(part == expected.mid(at, 70000), qPrintable(QString::number(at)));
    }

    // Lines, against the LFs of the expected bytes; sampled, they are many.
    std::vector<qint64> breaks;
    for (qint64 i = expected.indexOf('\n'); i >= 0; i = expected.indexOf('\n', i + 1))
        breaks.push_back(i);
    QCOMPARE(log.LineCount(), qint64(breaks.size()) + 1);
    const qint64 step = std::max<qint64>(1, qint64(breaks.size()) / 3000);
    for (size_t n = 1; n < breaks.size(); n += size_t(step)) {
        const LogText::Span span = log.LineSpan(qint64(n));
        qint64 end = breaks[n];
        if (end > breaks[n - 1] + 1 && expected[end - 1] == '\r')
            --end;
        QCOMPARE(span.begin, breaks[n - 1] + 1);
        QCOMPARE(span.end, end);
        QCOMPARE(log.LineAt(breaks[n - 1] + 1), qint64(n));
        QCOMPARE(log.LineAt(breaks[n]), qint64(n));
    }

    // Offsets as shown, across blocks in memory and on disk.
    QCOMPARE(log.DisplayLength(), Utf8::DisplayText(expected).size());
    QRandomGenerator random(3);
    for (int i = 0; i < 200; ++i) {
        qint64 at = random.bounded(expected.size());
        while (at > 0 && (static_cast<unsigned char>(expected[at]) & 0xC0) == 0x80)
            --at; // a character's start
        if (at > 0 && expected[at] == '\n' && expected[at - 1] == '\r')
            --at; // a line break's start
        QCOMPARE(log.OffsetAtDisplay(log.DisplayOffset(at)), at);
    }
}

void TestLogStorage::snapshotsKeepOnlyWhatTheyCoverPastClear()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(1) << 20, m_cache.path());
    const std::vector<QByteArray> chunks = Chunks(Stream(11, 8 << 20), {1 << 20, 200000, 9});
    const QByteArray expected = Expected(chunks);
    LogText::Snapshot acrossDiskAndMemory;
    LogText::Snapshot small;
    {
        LogText log(storage);
        for (const QByteArray& chunk : chunks)
            QVERIFY(AddWhenRoom(log, chunk));
        const qint64 from = expected.size() - (3 << 20) - 5;
        acrossDiskAndMemory = log.Range(from, expected.size() - 1);
        small = log.Range(1000, 1010);
        QCOMPARE(acrossDiskAndMemory.Bytes(), expected.mid(from, (3 << 20) + 4));

        log.Clear();
        QCOMPARE(log.Size(), 0);
        QCOMPARE(log.ResidentBytes(), 0);
        // The file keeps only the blocks the big snapshot covers.
        QTRY_VERIFY(storage->Used() <= (3 << 20) + (2 << 20));
        QCOMPARE(acrossDiskAndMemory.Bytes(), expected.mid(from, (3 << 20) + 4));

        log.AddLine("after");
        QCOMPARE(log.ReadAll(), QByteArray("after\r\n"));
    }
    QCOMPARE(small.Bytes(), expected.mid(1000, 10));
    QCOMPARE(Hash(acrossDiskAndMemory.Bytes()), Hash(expected.mid(expected.size() - (3 << 20) - 5, (3 << 20) + 4)));
    acrossDiskAndMemory = LogText::Snapshot();
    QCOMPARE(storage->Used(), 0);
    QCOMPARE(storage->GaveBackOnUiThread(), 0);
}

// Memory and disk both used up: the log stops taking bytes (MakeRoom) and
// says why, keeps everything it took, and goes on once the disk has room.
void TestLogStorage::fullDiskPausesAndLosesNothing()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(1) << 20, m_cache.path());
    storage->SetCapacity(3 << 20);
    const std::vector<QByteArray> chunks = Chunks(Stream(5, 12 << 20), {500000, 1 << 20, 30});
    LogText log(storage);
    size_t taken = 0;
    while (taken < chunks.size() && AddWhenRoom(log, chunks[taken], 2000))
        ++taken;
    QVERIFY(taken < chunks.size());
    QCOMPARE(log.StorageError(), ENOSPC);
    QVERIFY(!log.MakeRoom());
    const std::vector<QByteArray> first(chunks.begin(), chunks.begin() + qsizetype(taken));
    QCOMPARE(Hash(log.ReadAll()), Hash(Expected(first)));

    storage->SetCapacity(-1);
    log.RetryStorage();
    for (; taken < chunks.size(); ++taken)
        QVERIFY(AddWhenRoom(log, chunks[taken]));
    QCOMPARE(log.StorageError(), 0);
    QCOMPARE(Hash(log.ReadAll()), Hash(Expected(chunks)));
}

void TestLogStorage::noPlaceForTheFile()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(256) << 10, QStringLiteral("/proc/no-such-place"));
    LogText log(storage);
    QByteArray expected;
    for (int i = 0; i < 20 && log.MakeRoom(); ++i) {
        const QByteArray chunk(100000, char('a' + i));
        log.AddLine(chunk);
        expected += chunk + "\r\n";
    }
    QVERIFY(!log.MakeRoom());
    QVERIFY(log.StorageError() != 0);
    QCOMPARE(log.ReadAll(), expected);
}

// No name on disk, in the cache directory, nothing readable in it, and a
// block changed on disk is refused rather than shown.
void TestLogStorage::fileIsUnnamedSealedAndChecked()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 10, m_cache.path());
    const QByteArray secret = "the server's secret line ";
    LogText log(storage);
    for (int i = 0; i < 40; ++i)
        QVERIFY(AddWhenRoom(log, secret.repeated(3000)));
    QTRY_VERIFY(storage->Writes() > 10);
    QVERIFY(storage->fd >= 0);

    char path[4096] = {};
    QVERIFY(::readlink(qPrintable(QStringLiteral("/proc/self/fd/%1").arg(storage->fd)), path, sizeof path - 1) > 0);
    const QString where = QString::fromLocal8Bit(path);
    QVERIFY2(where.startsWith(m_cache.path()) && where.endsWith(QLatin1String("(deleted)")), qPrintable(where));

    QByteArray onDisk(1 << 20, Qt::Uninitialized);
    const ssize_t got = ::pread(storage->fd, onDisk.data(), size_t(onDisk.size()), 0);
    QVERIFY(got > 500000);
    onDisk.truncate(got);
    QVERIFY(!onDisk.contains("secret"));

    // Change one byte of the first block on disk: reading it back gives
    // SUB characters of the same length, never altered text.
    char byte = 0;
    QCOMPARE(::pread(storage->fd, &byte, 1, 100), 1);
    byte = char(byte ^ 1);
    QCOMPARE(::pwrite(storage->fd, &byte, 1, 100), 1);
    const QByteArray first = log.Read(0, 100);
    QCOMPARE(first, QByteArray(100, '\x1A'));
    QCOMPARE(log.Read(log.Size() - 27, log.Size()), secret + "\r\n");
}

void TestLogStorage::unreadableBlockKeepsItsLines_data()
{
    QTest::addColumn<LogStorageFake::ReadFault>("fault");
    QTest::newRow("fails its check") << LogStorageFake::ReadFault::Flipped;
    QTest::newRow("read fails") << LogStorageFake::ReadFault::Fails;
    QTest::newRow("read stops short") << LogStorageFake::ReadFault::Short;
}

// A block on disk that cannot be read back shows as SUB bytes with the
// same length and the same number of line breaks, so the lines before,
// in and after it are where the index says, and the bytes agree.
void TestLogStorage::unreadableBlockKeepsItsLines()
{
    QFETCH(LogStorageFake::ReadFault, fault);
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 10, m_cache.path());
    // Records of 16 bytes, as a server sending numbered lines would.
    std::vector<QByteArray> chunks;
    for (int c = 0; c < 24; ++c) {
        QByteArray chunk;
        for (int r = 0; r < 4096; ++r)
            chunk += QByteArray::number(c * 4096 + r).rightJustified(15, '0') + '\n';
        chunks.push_back(chunk);
    }
    const QByteArray expected = Expected(chunks);
    LogText log(storage);
    for (const QByteArray& chunk : chunks)
        QVERIFY(AddWhenRoom(log, chunk));
    QTRY_VERIFY(log.MakeRoom() && storage->Writes() > 20);

    // The second record chunk's place in the file: its lines lie past the
    // first chunk's.
    off_t place = -1;
    for (size_t n = 0, big = 0; place < 0; ++n) {
        const off_t at = storage->NthPlace(n);
        QVERIFY(at >= 0);
        if (storage->PlaceLength(at) >= 65536 && ++big == 2)
            place = at;
    }
    // The length as shown, as a screen reader is told it before anything
    // is read back: it stays when the block turns out unreadable.
    const qint64 shown = log.DisplayLength();
    storage->faultAt = place;
    storage->readFault = fault;

    const qint64 lines = 4 * 4097; // the first four chunks, each with its own CR LF line
    QVERIFY(log.LineCount() > lines);
    qint64 lost = 0;
    qint64 previousEnd = -1;
    for (qint64 k = 0; k < lines; ++k) {
        const LogText::Span span = log.LineSpan(k);
        QVERIFY(span.begin > previousEnd && span.begin <= span.end && span.end < log.Size());
        QCOMPARE(log.LineAt(span.begin), k);
        QCOMPARE(log.LineAt(span.end), k);
        const QByteArray text = log.Read(span.begin, span.end);
        const qint64 next = expected.indexOf('\n', span.begin);
        if (text.contains('\x1A')) {
            QCOMPARE(text, QByteArray(text.size(), '\x1A'));
            ++lost;
        } else {
            // Where the bytes are right, so is the line.
            QCOMPARE(span.end, next - (expected[next - 1] == '\r' ? 1 : 0));
            QCOMPARE(text, expected.mid(span.begin, span.end - span.begin));
        }
        QCOMPARE(log.ByteAt(span.end + (log.ByteAt(span.end) == '\r' ? 1 : 0)), '\n');
        previousEnd = span.end;
    }
    QVERIFY2(lost >= 4000 && lost <= 4097, qPrintable(QString::number(lost)));
    // The lines after it and the whole log's shape are untouched.
    QCOMPARE(log.LineSpan(lines).begin, qint64(4 * (65536 + 2)));
    QCOMPARE(log.Read(4 * (65536 + 2), 4 * (65536 + 2) + 16), chunks[4].left(16));
    QCOMPARE(log.LineCount(), qint64(24 * 4097 + 1));
    QCOMPARE(log.Size(), expected.size());
    QCOMPARE(log.DisplayLength(), Utf8::DisplayText(log.ReadAll()).size());
    QCOMPARE(log.DisplayLength(), shown);
}

void TestLogStorage::memoryOrThreadShortPausesAndResumes_data()
{
    QTest::addColumn<QString>("shortOf");
    QTest::addColumn<int>("error");
    QTest::newRow("no memory to seal a block") << "memory" << ENOMEM;
    QTest::newRow("no thread to write with") << "thread" << EAGAIN;
    QTest::newRow("no random numbers for the key") << "key" << ENOMEM;
}

// The writer cannot seal for want of memory or of a key, or cannot start:
// the log stops taking bytes, says why, keeps all it took, and goes on
// when tried again with memory, random numbers and threads back.
void TestLogStorage::memoryOrThreadShortPausesAndResumes()
{
    QFETCH(QString, shortOf);
    QFETCH(int, error);
    auto storage = std::make_shared<LogStorageFake>(qint64(1) << 20, m_cache.path());
    storage->refuseThreads = shortOf == "thread";
    storage->noKey = shortOf == "key";
    if (shortOf == "memory") {
        storage->failOnWriterOnly = true;
        storage->failFrom = 0;
    }
    const std::vector<QByteArray> chunks = Chunks(Stream(13, 8 << 20), {300000, 1 << 20, 50});
    LogText log(storage);
    size_t taken = 0;
    while (taken < chunks.size() && AddWhenRoom(log, chunks[taken], 2000))
        ++taken;
    QVERIFY(taken < chunks.size());
    QCOMPARE(log.StorageError(), error);
    QVERIFY(!log.MakeRoom());
    QCOMPARE(Hash(log.ReadAll()), Hash(Expected({chunks.begin(), chunks.begin() + qsizetype(taken)})));

    storage->refuseThreads = false;
    storage->noKey = false;
    storage->failFrom = -1;
    log.RetryStorage();
    for (; taken < chunks.size(); ++taken)
        QVERIFY(AddWhenRoom(log, chunks[taken]));
    QCOMPARE(log.StorageError(), 0);
    QCOMPARE(Hash(log.ReadAll()), Hash(Expected(chunks)));
}

void TestLogStorage::readBufferAddsWithoutMemory_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("a chunk kept as it came") << qsizetype(200000);
    QTest::newRow("a chunk that would be gathered") << qsizetype(1000);
}

// A read buffer the log handed out is added back without memory: whatever
// was read is never lost. Without memory no buffer is handed out at all.
void TestLogStorage::readBufferAddsWithoutMemory()
{
    QFETCH(qsizetype, size);
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 20, m_cache.path());
    LogText log(storage);
    log.AddLine("before");
    storage->failFrom = 0;
    QVERIFY(log.TakeBuffer(size).empty());
    storage->failFrom = -1;
    const std::span<char> room = log.TakeBuffer(size);
    QCOMPARE(qsizetype(room.size()), size);
    std::fill(room.begin(), room.end(), 'r');
    const QByteArray read(room.data(), qsizetype(room.size()));
    storage->failFrom = 0;
    log.AddLine(QByteArray::fromRawData(room.data(), qsizetype(room.size())));
    storage->failFrom = -1; // reading needs memory of its own
    QCOMPARE(log.ReadAll(), "before\r\n" + read + "\r\n");
    QCOMPARE(log.LineCount(), 3);
    log.AddLine("after");
    QCOMPARE(log.ReadAll(), "before\r\n" + read + "\r\nafter\r\n");
}

// Reads land one after another in the log's own memory, each where its
// room was handed out and followed by its line break; a read larger than
// what is free gets the shorter room; memory cleared on connect is used
// again rather than taken afresh.
void TestLogStorage::readsFillTheLogsOwnMemoryInPlace()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 20, m_cache.path());
    LogText log(storage);
    QByteArray expected;
    const char* next = nullptr;
    for (char fill : {'a', 'b', 'c'}) {
        const std::span<char> room = log.TakeBuffer(100000);
        QCOMPARE(room.size(), size_t(100000));
        if (next)
            QCOMPARE(static_cast<const char*>(room.data()), next);
        std::fill(room.begin(), room.end(), fill);
        log.AddLine(QByteArray::fromRawData(room.data(), qsizetype(room.size())));
        expected += QByteArray(100000, fill) + "\r\n";
        next = room.data() + room.size() + 2;
    }
    QCOMPARE(log.ReadAll(), expected);
    QCOMPARE(log.LineCount(), 4);

    const std::span<char> shorter = log.TakeBuffer(8 << 20);
    QCOMPARE(static_cast<const char*>(shorter.data()), next);
    QVERIFY(!shorter.empty() && shorter.size() < size_t(2) << 20);

    log.Clear();
    const qint64 kept = log.ResidentBytes();
    QVERIFY2(kept > 0 && kept <= log.Budget(), qPrintable(QString::number(kept)));
    storage->failFrom = 4096; // no fresh memory to be had now
    QVERIFY(!log.TakeBuffer(1000).empty());
    QCOMPARE(log.ResidentBytes(), kept);
}

// A chunk whose line break finds no memory is not kept, and the log is as it
// was: its bytes, its lines and the memory it counts; the next line goes in.
void TestLogStorage::failedAddLeavesTheLogAsItWas()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 20, m_cache.path());
    LogText log(storage);
    log.AddLine("before");
    const QByteArray text = log.ReadAll();
    const qint64 resident = log.ResidentBytes();
    QByteArray chunk(100000, 'x');
    chunk.squeeze(); // no room for the line break: adding it must allocate
    storage->failFrom = chunk.size();
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, log.AddLine(chunk));
    QCOMPARE(log.ReadAll(), text);
    QCOMPARE(log.LineCount(), 2);
    QCOMPARE(log.ResidentBytes(), resident);
    storage->failFrom = -1;
    log.AddLine("after");
    QCOMPARE(log.ReadAll(), text + "after\r\n");
    QCOMPARE(log.LineCount(), 3);
}

// A write that hangs on the disk does not hold the log's end: the writer
// is left behind, and once it comes back it lets the file go without
// touching the log (the address sanitizer would see it).
void TestLogStorage::exitLeavesAHungWriterBehind()
{
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 10, m_cache.path());
    {
        auto log = std::make_unique<LogText>(storage);
        storage->SetHang(true);
        for (int i = 0; i < 4; ++i)
            log->AddLine(QByteArray(100000, char('a' + i)));
        QTRY_VERIFY(storage->Hanging());
        log.reset();
        QVERIFY(storage->Hanging());
        QCOMPARE(storage->Closes(), 0);
    }
    storage->SetHang(false);
    QTRY_COMPARE(storage->Closes(), 1);
}

QTEST_GUILESS_MAIN(TestLogStorage)
#include "test_log_storage.moc"
