// The log's line index, its offsets into the text as shown, and snapshots
// of its bytes, checked against plain reference computations.
#include "log/LogText.h"
#include "log/Utf8.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

namespace {

// Lines by splitting at every LF, with the CR of a CR LF taken off.
QList<LogText::Span> ReferenceLines(const QByteArray& bytes)
{
    QList<LogText::Span> lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n')
            continue;
        const qsizetype end = (i > begin && bytes[i - 1] == '\r') ? i - 1 : i;
        lines.append({begin, end});
        begin = i + 1;
    }
    lines.append({begin, bytes.size()});
    return lines;
}

// The decoder as the log needs it: every piece decoded on its own, and a
// byte-order mark a character like any other, even at a piece's start.
QString DecodeStateless(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Byte offsets where a character starts, as the log's units cut them, and
// the end.
QList<qsizetype> UnitStarts(const QByteArray& bytes)
{
    QList<qsizetype> starts;
    for (qsizetype at = 0; at < bytes.size();) {
        starts.append(at);
        if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n')
            at += 2;
        else
            at += Utf8::UnitLength(bytes.constData() + at, bytes.constData() + bytes.size());
    }
    starts.append(bytes.size());
    return starts;
}

QByteArray RandomBytes(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    // Mostly the bytes that make UTF-8 interesting, and line breaks.
    static const char alphabet[] = "ab \r\n\t\xef\xbb\xbf\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\xc0\xff\x80";
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = alphabet[random.bounded(int(sizeof alphabet - 1))];
    return bytes;
}

} // namespace

class TestLogIndex : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void unitsMatchTheDecoder_data();
    void unitsMatchTheDecoder();
    void displayOffsets_data();
    void displayOffsets();
    void snapshotOutlivesClearAndLog();
};

void TestLogIndex::lines_data()
{
    QTest::addColumn<QByteArrayList>("added");

    QTest::newRow("empty log") << QByteArrayList{};
    QTest::newRow("one line") << QByteArrayList{"Connected to localhost:3456"};
    QTest::newRow("LF, CR LF, lone CR, empty") << QByteArrayList{"a\nb\r\nc\rd", "", "\r\r\n", "\n\n"};
    QByteArrayList shortLines; // checkpoints by count of lines
    for (int i = 0; i < 300; ++i)
        shortLines << QByteArray::number(i % 7) + (i % 3 ? "\n" : "");
    QTest::newRow("many short lines") << shortLines;
    QByteArrayList longLines; // checkpoints by distance
    for (int i = 0; i < 20; ++i)
        longLines << QByteArray(1000 + 997 * i, char('a' + i)) + "\n" + QByteArray(i * 300, 'z');
    QTest::newRow("lines around 4 KiB") << longLines;
    QTest::newRow("one line of 20 KiB between short ones")
        << QByteArrayList{"x", QByteArray(20000, 'y'), "z", QByteArray(5000, '\n')};
    QTest::newRow("random bytes") << QByteArrayList{RandomBytes(1, 30000), RandomBytes(2, 7), RandomBytes(3, 9000)};
    // Counted in rounds whose byte sums would pass 255 if a round ran long.
    QTest::newRow("40,000 line breaks in a row") << QByteArrayList{"x", QByteArray(40000, '\n'), "y"};
    // Reads large enough to be blocks of their own, with many breaks each.
    QTest::newRow("large reads") << QByteArrayList{RandomBytes(4, 200000), "x", RandomBytes(5, 70000)};
}

void TestLogIndex::lines()
{
    QFETCH(QByteArrayList, added);
    // Asked from the end first (as the view asks of blocks that just
    // arrived) and from the start, each on a log of its own.
    for (const bool fromEnd : {true, false}) {
        LogText log;
        for (const QByteArray& line : added)
            log.AddLine(line);
        const QByteArray bytes = log.ReadAll();
        const QList<LogText::Span> expected = ReferenceLines(bytes);

        QCOMPARE(log.LineCount(), expected.size());
        for (qint64 n = 0; n < expected.size(); ++n) {
            const qint64 i = fromEnd ? expected.size() - 1 - n : n;
            const LogText::Span span = log.LineSpan(i);
            QVERIFY2(span.begin == expected[i].begin && span.end == expected[i].end,
                     qPrintable(QStringLiteral("line %1: [%2, %3) instead of [%4, %5)")
                                    .arg(i)
                                    .arg(span.begin)
                                    .arg(span.end)
                                    .arg(expected[i].begin)
                                    .arg(expected[i].end)));
        }
        LogText fresh;
        for (const QByteArray& line : added)
            fresh.AddLine(line);
        qint64 line = fromEnd ? expected.size() - 1 : 0;
        for (qsizetype n = 0; n <= bytes.size(); ++n) {
            const qsizetype offset = fromEnd ? bytes.size() - n : n;
            if (fromEnd) {
                while (line > 0 && offset < expected[line].begin)
                    --line;
            } else if (line + 1 < expected.size() && offset >= expected[line + 1].begin) {
                ++line;
            }
            if (fresh.LineAt(offset) != line)
                QFAIL(qPrintable(
                    QStringLiteral("byte %1 is on line %2, not %3").arg(offset).arg(line).arg(fresh.LineAt(offset))));
        }
    }
}

// Positions on screen are mapped to bytes unit by unit; that only works if
// the units give exactly the characters the decoder makes.
void TestLogIndex::unitsMatchTheDecoder_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ASCII") << QByteArray("plain text");
    QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    QTest::newRow("cut short before ASCII") << QByteArray("\xe2\x82"
                                                          "A\xf0\x9f\x98"
                                                          "B");
    QTest::newRow("cut short at the end") << QByteArray("ok\xf0\x9f");
    QTest::newRow("overlong") << QByteArray("\xc0\x80\xc1\xbf\xe0\x80\x80\xf0\x80\x80\x80");
    QTest::newRow("surrogates") << QByteArray("\xed\xa0\x80\xed\xbf\xbf");
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80\xf5\x80\x80\x80");
    QTest::newRow("stray continuation bytes") << QByteArray("\x80\x80\x80\x80\xbf");
    QTest::newRow("byte-order marks") << QByteArray("\xef\xbb\xbf"
                                                    "a\xef\xbb\xbf\xef\xbb");
    QTest::newRow("bytes that never start anything") << QByteArray("\xf8\xfc\xfe\xff");
    for (quint32 seed = 10; seed < 15; ++seed)
        QTest::addRow("random %u", seed) << RandomBytes(seed, 4000);
}

void TestLogIndex::unitsMatchTheDecoder()
{
    QFETCH(QByteArray, bytes);
    const char* end = bytes.constData() + bytes.size();
    QString pieces;
    qsizetype width = 0;
    for (const char* p = bytes.constData(); p < end;) {
        const int length = Utf8::UnitLength(p, end);
        QVERIFY(length >= 1 && length <= 4 && p + length <= end);
        const QString unit = DecodeStateless(QByteArray(p, length));
        QCOMPARE(unit.size(), Utf8::UnitWidth(length));
        pieces += unit;
        width += Utf8::UnitWidth(length);
        p += length;
    }
    // Decoding unit by unit gives what decoding the whole does.
    QCOMPARE(pieces, DecodeStateless(bytes));
    QCOMPARE(width, DecodeStateless(bytes).size());
}

void TestLogIndex::displayOffsets_data()
{
    QTest::addColumn<QByteArrayList>("added");

    QTest::newRow("CR LF is one character") << QByteArrayList{"ab", "", "c\r\nd"};
    QTest::newRow("multi-byte, four-byte, invalid")
        << QByteArrayList{"gr\xc3\xbc\xc3\x9f", "\xf0\x9f\x98\x80 smile", "bad \xff\xfe bytes", "\x01\x7f"};
    QByteArrayList many; // offsets across many checkpoints
    for (int i = 0; i < 400; ++i)
        many << QByteArray(i % 50, 'x') + "\xc3\xa9" + QByteArray::number(i);
    QTest::newRow("many lines") << many;
    QTest::newRow("random bytes") << QByteArrayList{RandomBytes(20, 12000), RandomBytes(21, 3000)};
    QTest::newRow("byte-order marks at line starts")
        << QByteArrayList{"\xef\xbb\xbf", "\xef\xbb\xbfx", "y\xef\xbb\xbf"};
}

void TestLogIndex::displayOffsets()
{
    QFETCH(QByteArrayList, added);
    LogText log;
    for (const QByteArray& line : added)
        log.AddLine(line);
    const QByteArray bytes = log.ReadAll();
    QCOMPARE(log.DisplayLength(), Utf8::DisplayText(bytes).size());
    for (const qsizetype offset : UnitStarts(bytes)) {
        const qint64 shown = Utf8::DisplayText(bytes.left(offset)).size();
        if (log.DisplayOffset(offset) != shown)
            QFAIL(qPrintable(QStringLiteral("byte %1: display offset %2, expected %3")
                                 .arg(offset)
                                 .arg(log.DisplayOffset(offset))
                                 .arg(shown)));
        if (log.OffsetAtDisplay(shown) != offset)
            QFAIL(qPrintable(QStringLiteral("display offset %1: byte %2, expected %3")
                                 .arg(shown)
                                 .arg(log.OffsetAtDisplay(shown))
                                 .arg(offset)));
    }
}

void TestLogIndex::snapshotOutlivesClearAndLog()
{
    LogText::Snapshot kept;
    LogText::Snapshot keptAfterClear;
    {
        LogText log;
        for (int i = 0; i < 1000; ++i)
            log.AddLine("line " + QByteArray::number(i));
        kept = log.Range(6, 34);
        const QString before = kept.DisplayText();
        QCOMPARE(before, QStringLiteral("\nline 1\nline 2\nline 3\nli"));

        // Growing moves the array; the snapshot still reads the same text.
        for (int i = 0; i < 100000; ++i)
            log.AddLine("more");
        QCOMPARE(kept.DisplayText(), before);

        log.Clear();
        QCOMPARE(kept.DisplayText(), before);
        log.AddLine("after clear");
        keptAfterClear = log.Range(0, 5);
        QCOMPARE(kept.DisplayText(), before);
    }
    // The log is gone; what the snapshots read is not.
    QCOMPARE(kept.DisplayText(), QStringLiteral("\nline 1\nline 2\nline 3\nli"));
    QCOMPARE(keptAfterClear.DisplayText(), QStringLiteral("after"));
}

QTEST_APPLESS_MAIN(TestLogIndex)
#include "test_log_index.moc"
