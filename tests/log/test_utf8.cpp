/*
 * Checks four functions of Utf8 on raw bytes, both well formed and broken. UnitLength and
 * NextBoundary are compared with hand-written tables, and NextBoundary is also run at every cut of
 * one mixed sample, with Qt's own decoder as the judge. DisplayLength must agree with the size of
 * what DisplayText returns. Qt Test runs each _data slot first and then calls the test of the same
 * name once per row, so the column names and types must match the QFETCH calls.
 */
#include "log/Utf8.h"

#include <QStringDecoder>
#include <QTest>

// The log's UTF-8 rules: how long a shown character is in bytes, where the
// next one starts when a piece or a window is cut at any byte, and how long
// bytes are once shown.
class TestUtf8 : public QObject {
    Q_OBJECT

private slots:
    void unitLengthMatchesTheDecoder_data();
    void unitLengthMatchesTheDecoder();
    void nextBoundary_data();
    void nextBoundary();
    void everyBoundaryDecodesAlone();
    void displayLengthMatchesTheText_data();
    void displayLengthMatchesTheText();
};

void TestUtf8::unitLengthMatchesTheDecoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::newRow("ASCII") << QByteArray("A") << 1;
    QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << 2;
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << 3;
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << 4;
    // In the rows with length 1, the bytes do not form a valid character, so the first byte is a
    // unit of its own and the scan can resume at the very next byte.
    QTest::newRow("overlong two") << QByteArray("\xC0\x80") << 1;
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\x80") << 1;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << 1;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 1;
    QTest::newRow("cut short") << QByteArray("\xE2\x82") << 1;
    // The literal is split because a hex escape takes every hex digit after it: "\x82A" would be
    // read as one escape.
    QTest::newRow("broken by ASCII") << QByteArray("\xE2\x82"
                                                   "A")
                                     << 1;
    QTest::newRow("stray continuation") << QByteArray("\x80") << 1;
}

void TestUtf8::unitLengthMatchesTheDecoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QCOMPARE(Utf8::UnitLength(bytes.constData(), bytes.constData() + bytes.size()), length);
}

void TestUtf8::nextBoundary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("begin");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    const QByteArray smile("\xF0\x9F\x98\x80");
    QTest::newRow("ASCII") << QByteArray("abc") << 0 << 1 << 1;
    QTest::newRow("inside two bytes") << QByteArray("\xC3\xA9z") << 0 << 1 << 2;
    QTest::newRow("four bytes, after 1") << smile << 0 << 1 << 4;
    QTest::newRow("four bytes, after 2") << smile << 0 << 2 << 4;
    QTest::newRow("four bytes, after 3") << smile << 0 << 3 << 4;
    // The four-byte character is complete at offset 4, so the strays behind it are not drawn into
    // it and the offset stays.
    QTest::newRow("stray after a whole character") << smile + "\x80\x80" << 0 << 4 << 4;
    QTest::newRow("second stray") << smile + "\x80\x80" << 0 << 5 << 5;
    QTest::newRow("a run of strays") << QByteArray("\x80\x80\x80\x80\x80") << 0 << 2 << 2;
    QTest::newRow("lead cut short by ASCII") << QByteArray("\xE2\x82"
                                                           "A")
                                             << 0 << 1 << 1;
    // E2 at index 1 lacks its third byte, so 82 is a unit of its own and offset 2 is already a
    // boundary.
    QTest::newRow("lead cut short by the end") << QByteArray("x\xE2\x82") << 0 << 2 << 2;
    QTest::newRow("overlong lead") << QByteArray("\xC0\x80") << 0 << 1 << 1;
    QTest::newRow("at the end") << QByteArray("\xC3\xA9") << 0 << 2 << 2;
    // The lead byte at index 0 lies before begin and must not count; with begin 0 the same offset
    // 3 moves to 4.
    QTest::newRow("range begins inside a character") << smile << 2 << 3 << 3;
}

void TestUtf8::nextBoundary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, begin);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    const auto byteAt = [&bytes](qint64 at) { return bytes.at(at); };
    QCOMPARE(Utf8::NextBoundary(byteAt, offset, begin, bytes.size()), qint64(boundary));
}

// Cut anywhere and moved to the next boundary, both halves decode to the
// characters the whole decodes to: no unit is split, none is joined.
void TestUtf8::everyBoundaryDecodesAlone()
{
    // Twenty bytes mixing whole characters with a stray, a cut-short, an overlong and a surrogate
    // sequence. A cut at 4, inside the four-byte character at 3 to 6, must move to 7.
    const QByteArray bytes("a\xC3\xA9\xF0\x9F\x98\x80\x80\xE2\x82"
                           "b\xE2\x82\xAC\xC0\x80\xED\xA0\x80z");
    const auto decode = [](QByteArrayView part) {
        // Stateless makes the decoder treat each part as complete, so a character split between
        // the halves shows up as errors instead of being held back for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        return QString(decoder.decode(part));
    };
    const QString whole = decode(bytes);
    const auto byteAt = [&bytes](qint64 at) { return bytes.at(at); };
    for (qint64 cut = 0; cut <= bytes.size(); ++cut) {
        const qint64 at = Utf8::NextBoundary(byteAt, cut, 0, bytes.size());
        // Three is the furthest move: a four-byte character cut after its first byte.
        QVERIFY2(at >= cut && at <= cut + 3, qPrintable(QString::number(cut)));
        QCOMPARE(decode(bytes.first(at)) + decode(bytes.sliced(at)), whole);
    }
}

void TestUtf8::displayLengthMatchesTheText_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::newRow("ASCII") << QByteArray("abcdefghijklmnopqrstuvwxyz0123456789 ");
    // CR is at index 31 and LF at 32, on either side of a word edge. The pattern is 34 bytes long,
    // so each repeat shifts the pair by two against the words.
    QTest::newRow("CR LF across words") << QByteArray("0123456789abcdefghijklmnopqrstu\r\nv");
    QTest::newRow("characters after ASCII runs")
        << QByteArray("abcdefghijklmnopqrstuvwxyz01234\xC3\xA9xyz\xF0\x9F\x98\x80");
    QTest::newRow("broken and controls") << QByteArray("abcdefgh\xE2\x82\r\x80\x01\x7F\r\r\n\t");
}

// Every prefix, so runs of ASCII end at, before and after each word and
// at the end of the bytes.
void TestUtf8::displayLengthMatchesTheText()
{
    QFETCH(QByteArray, pattern);
    const QByteArray bytes = pattern.repeated(4);
    for (qsizetype n = 0; n <= bytes.size(); ++n) {
        const QByteArray prefix = bytes.first(n);
        // Prefixes also end inside a character or between CR and LF: 32 bytes of the second row
        // end in a lone CR.
        QCOMPARE(Utf8::DisplayLength(prefix.constData(), prefix.constData() + n), Utf8::DisplayText(prefix).size());
    }
}

QTEST_APPLESS_MAIN(TestUtf8)
#include "test_utf8.moc"
