// The log's line rules and how its bytes are shown.
#include "log/LogText.h"
#include "log/Utf8.h"

#include <QTest>

// Checks two things apart: the bytes a log stores for the lines added to it, and the text those
// bytes are shown as. Each `_data` slot fills a table, and Qt Test runs the slot it is named after
// once per row, which fetches the columns by name and type. The storage rows go through a fresh
// LogText; the display rows go straight to Utf8::DisplayText and need no log.
class TestLogText : public QObject {
    Q_OBJECT

private slots:
    void addLine_data();
    void addLine();
    void displayText_data();
    void displayText();
    void clearThenAdd();
};

void TestLogText::addLine_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("first line") << QByteArrayList{"Connected to localhost:3456"}
                                << QByteArray("Connected to localhost:3456\r\n");
    QTest::newRow("two lines") << QByteArrayList{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty line") << QByteArrayList{"a", "", "b"} << QByteArray("a\r\n\r\nb\r\n");
    // CR LF is added even after a chunk that ends in one, so an empty line stands before "c".
    QTest::newRow("inner breaks stay") << QByteArrayList{"a\r\nb\r\n", "c"} << QByteArray("a\r\nb\r\n\r\nc\r\n");
    QTest::newRow("LF-only chunk") << QByteArrayList{"x\n", "y"} << QByteArray("x\n\r\ny\r\n");
    // The explicit sizes keep the NUL from ending the array: 3 bytes in, 5 out with the CR LF.
    QTest::newRow("NUL and all bytes kept") << QByteArrayList{QByteArray("a\0b", 3)} << QByteArray("a\0b\r\n", 5);
}

void TestLogText::addLine()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, expected);
    LogText log;
    for (const QByteArray& line : lines)
        log.AddLine(line);
    QCOMPARE(log.ReadAll(), expected);
}

void TestLogText::displayText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    QTest::newRow("CR LF is one break") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
    QTest::newRow("LF is a break") << QByteArray("a\nb") << QStringLiteral("a\nb");
    QTest::newRow("lone CR shown") << QByteArray("a\rb") << QString::fromUtf16(u"a\u240Db");
    QTest::newRow("NUL shown, rest kept") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\u2400b");
    // A control byte's picture is U+2400 plus the byte, so 0x1b gives U+241B; DEL (0x7f) lies
    // outside that run and has U+2421.
    QTest::newRow("C0 and DEL pictured") << QByteArray("\x01\x1b\x1f\x7f")
                                         << QString::fromUtf16(u"\u2401\u241B\u241F\u2421");
    // Tab is a C0 byte too, but stays itself instead of becoming U+2409.
    QTest::newRow("tab kept") << QByteArray("a\tb") << QStringLiteral("a\tb");
    QTest::newRow("UTF-8 decoded") << QByteArray("gr\xc3\xbc\xc3\x9f") << QString::fromUtf16(u"gr\u00FC\u00DF");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("a\xff"
                                                          "b")
                                            << QString::fromUtf16(u"a\uFFFDb");
    // QString::fromUtf16 would consume a leading mark, so the expected text is copied through
    // QStringView.
    QTest::newRow("byte-order mark at the start kept") << QByteArray("\xef\xbb\xbf"
                                                                     "a")
                                                       << QStringView(u"\uFEFFa").toString();
    QTest::newRow("byte-order mark after a break kept")
        << QByteArray("a\r\n\xef\xbb\xbf\xef\xbb\xbf") << QStringView(u"a\n\uFEFF\uFEFF").toString();
    QTest::newRow("markup is text") << QByteArray("<b>x</b>") << QStringLiteral("<b>x</b>");
}

void TestLogText::displayText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(Utf8::DisplayText(bytes), shown);
}

void TestLogText::clearThenAdd()
{
    LogText log;
    log.AddLine("old");
    log.Clear();
    QVERIFY(log.IsEmpty());
    log.AddLine("new");
    // Nothing of "old" is left, not even its line break.
    QCOMPARE(log.ReadAll(), QByteArray("new\r\n"));
}

// No application object is created, so these tests can't rely on an event loop.
QTEST_APPLESS_MAIN(TestLogText)
#include "test_log_text.moc"
