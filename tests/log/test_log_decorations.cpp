// What the log shows before its entries: the time of each (Show
// Timestamps) and the marker of a text the user sent. Drawn apart from the
// bytes, but part of what is copied and what screen readers read.
#include "LogStorageFake.h"
#include "controls/Memo.h"
#include "controls/ScreenReaderAnnouncer.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

// 2024-05-06 07:08:09.123456 UTC
constexpr qint64 T0 = qint64(1714979289) * 1000000 + 123456;

// A view over a log whose clock the test sets (times in µs), in a zone
// two and a half hours east of UTC.
struct View {
    QTemporaryDir cache;
    std::shared_ptr<LogStorageFake> storage;
    std::unique_ptr<TMemo> memo;

    explicit View(qint64 budget = qint64(64) << 20) : storage(std::make_shared<LogStorageFake>(budget, cache.path()))
    {
        LogStorageSystem::SetDefault(storage);
        memo = std::make_unique<TMemo>();
        LogStorageSystem::SetDefault(nullptr);
        memo->resize(420, 200);
    }
    void add(const QByteArray& line, qint64 microseconds)
    {
        storage->now = microseconds;
        memo->AddLine(line);
    }
    void sent(const QByteArray& line, qint64 microseconds)
    {
        storage->now = microseconds;
        memo->AddSent(line);
    }
    [[nodiscard]] bool shown()
    {
        memo->show();
        return QTest::qWaitForWindowExposed(memo.get());
    }
    void times(bool on) { memo->TimestampsAction()->setChecked(on); }
    QAccessibleTextInterface* text() { return QAccessible::queryAccessibleInterface(memo.get())->textInterface(); }
};

} // namespace

class TestLogDecorations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void timeText_data();
    void timeText();
    void timesComeFromSpilledBlocks();
    void copyHoldsWhatIsShown_data();
    void copyHoldsWhatIsShown();
    void copyKeepsTimesAfterClear();
    void screenReadersReadWhatIsDrawn();
    void switchingKeepsTheTopLineAndIsSaid();
    void clickOnATimeGoesToItsLine();
    void sentTextOnlyWhileOn();
};

void TestLogDecorations::initTestCase()
{
    qputenv("TZ", "XST-2:30");
    tzset();
    QAccessible::setActive(true);
}

void TestLogDecorations::timeText_data()
{
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("shown");
    QTest::newRow("local, milliseconds cut not rounded") << T0 + 999 << "09:38:09.124 ";
    QTest::newRow("the epoch") << qint64(0) << "02:30:00.000 ";
    QTest::newRow("just before local midnight") << qint64(86400 - 9000) * 1000000 - 1 << "23:59:59.999 ";
}

// The time as drawn and as read: local time to the millisecond, one width.
void TestLogDecorations::timeText()
{
    QFETCH(qint64, microseconds);
    QFETCH(QString, shown);
    QCOMPARE(LogDecorations::TimeText(microseconds), shown);
    View v;
    v.add("entry", microseconds);
    v.times(true);
    QVERIFY(v.shown());
    QCOMPARE(v.memo->VisibleText(), shown + "entry\n");
    QCOMPARE(v.memo->Decorations().DisplayText(0, v.memo->Log().Size()), shown + "entry\n");
}

// With a budget of 64 KiB most entries are only on disk: their times are
// read back with them, and finding them stays a look-up.
void TestLogDecorations::timesComeFromSpilledBlocks()
{
    View v(qint64(64) << 10);
    constexpr int Count = 8000;
    for (int i = 0; i < Count; ++i) {
        QTRY_VERIFY(v.memo->ReadRoom()->MakeRoom());
        v.add(QByteArray::number(i).rightJustified(40, '.'), T0 + qint64(i) * 1000);
    }
    QTRY_VERIFY(v.memo->ReadRoom()->MakeRoom() && v.storage->Writes() > 4);
    v.times(true);
    QVERIFY(v.shown());
    v.memo->ScrollToStart();
    QVERIFY(v.memo->VisibleText().startsWith("09:38:09.123 " + QByteArray::number(0).rightJustified(40, '.') + '\n'));
    const LogText& log = v.memo->Log();
    for (const int i : {1, 2500, Count - 1}) {
        const qint64 begin = log.Entry(i).begin;
        const QString expected = LogDecorations::TimeText(T0 + qint64(i) * 1000) +
                                 QString::fromLatin1(QByteArray::number(i).rightJustified(40, '.')) + '\n';
        // As read: the line at the entry, with its time.
        int start = 0;
        int end = 0;
        const int at = int(v.memo->Decorations().DisplayOffset(begin));
        QCOMPARE(v.text()->textAtOffset(at, QAccessible::LineBoundary, &start, &end), expected);
        QCOMPARE(start, at - 13);
        QCOMPARE(v.memo->Decorations().OffsetAtDisplay(start), begin);
        // As drawn: the line on top of the view.
        v.memo->ShowPosition(begin);
        v.memo->viewport()->grab();
        QVERIFY2(v.memo->VisibleText().contains(expected), qPrintable(v.memo->VisibleText()));
    }
}

void TestLogDecorations::copyHoldsWhatIsShown_data()
{
    QTest::addColumn<bool>("times");
    QTest::addColumn<qint64>("from"); // bytes
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QString>("copied");
    // "one\r\n" "two\r\nlines\r\n" "sent\n\r\n" (sent) "three\r\n"
    const QString t1 = LogDecorations::TimeText(T0);
    const QString t2 = LogDecorations::TimeText(T0 + 1000);
    const QString t3 = LogDecorations::TimeText(T0 + 2000);
    const QString t4 = LogDecorations::TimeText(T0 + 3000);
    QTest::newRow("all, with times") << true << qint64(0) << qint64(37)
                                     << t1 + "one\n" + t2 + "two\nlines\n" + t3 + "\u2192 sent\n\n" + t4 + "three\n";
    QTest::newRow("from within an entry: only the times of those that begin in it")
        << true << qint64(6) << qint64(18) << "wo\nlines\n" + t3 + "\u2192 s";
    QTest::newRow("from an entry's start") << true << qint64(5) << qint64(8) << t2 + "two";
    QTest::newRow("without times: the marker alone")
        << false << qint64(0) << qint64(37) << "one\ntwo\nlines\n\u2192 sent\n\nthree\n";
}

void TestLogDecorations::copyHoldsWhatIsShown()
{
    QFETCH(bool, times);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, copied);
    View v;
    v.memo->SentTextAction()->setChecked(true);
    v.add("one", T0);
    v.add("two\r\nlines", T0 + 1000);
    v.sent("sent\n", T0 + 2000);
    v.add("three", T0 + 3000);
    QCOMPARE(v.memo->Text(), QByteArray("one\r\ntwo\r\nlines\r\nsent\n\r\nthree\r\n"));
    v.times(times);
    v.memo->Select(from, to);
    v.memo->Copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QCOMPARE(v.memo->SelectedText(), copied);
}

// The copy reads the times from the log when pasted; clearing the log
// first takes them before they go.
void TestLogDecorations::copyKeepsTimesAfterClear()
{
    View v;
    v.add("kept", T0);
    v.times(true);
    v.memo->SelectAll();
    v.memo->Copy();
    v.memo->Clear();
    v.add("new", T0 + 1000);
    QCOMPARE(QGuiApplication::clipboard()->text(), "09:38:09.123 kept\n");
}

// The text interface counts in the text with its times and markers: the
// whole of it, piece by piece and character by character, is what is drawn.
void TestLogDecorations::screenReadersReadWhatIsDrawn()
{
    View v;
    v.memo->SentTextAction()->setChecked(true);
    v.add("first", T0);
    v.add("a\r\nb", T0 + 1000);
    v.sent("typed\r\n", T0 + 2000);
    v.add("\xc3\xa9t\xc3\xa9", T0 + 3000);
    v.times(true);
    QVERIFY(v.shown());
    const QString shown = v.memo->VisibleText();
    QVERIFY2(shown.contains("\u2192 typed\n\n"), qPrintable(shown));
    QAccessibleTextInterface* text = v.text();
    QCOMPARE(text->characterCount(), shown.size());
    QCOMPARE(text->text(0, text->characterCount()), shown);
    for (int offset = 0; offset < shown.size(); ++offset) {
        int start = -1;
        int end = -1;
        QCOMPARE(text->textAtOffset(offset, QAccessible::CharBoundary, &start, &end), QString(shown[offset]));
        QCOMPARE(start, offset);
        QCOMPARE(text->text(offset, offset + 3), shown.mid(offset, 3));
        QVERIFY2(!text->characterRect(offset).isEmpty() || shown[offset] == u'\n', qPrintable(QString::number(offset)));
    }
    // A time's characters lie left of its entry's text, on its row.
    const qint64 second = v.memo->Log().Entry(1).begin;
    const int at = int(v.memo->Decorations().DisplayOffset(second));
    const QRect time = text->characterRect(at - 13);
    const QRect first = text->characterRect(at);
    QVERIFY(time.right() < first.left());
    QCOMPARE(time.top(), first.top());
    // The caret set within a time goes to its entry's start.
    text->setCursorPosition(at - 5);
    QCOMPARE(v.memo->Caret(), second);
    QCOMPARE(text->cursorPosition(), at);
}

// Turning times on or off narrows or widens the text; the line on top
// stays, and a screen reader hears of it.
void TestLogDecorations::switchingKeepsTheTopLineAndIsSaid()
{
    View v;
    for (int i = 0; i < 400; ++i)
        v.add(QByteArray("line ") + QByteArray::number(i) + QByteArray(i % 5 == 0 ? 80 : 0, 'w'), T0 + i);
    QVERIFY(v.shown());
    v.memo->ShowPosition(v.memo->Log().LineSpan(200).begin);
    v.memo->ScrollRows(1); // a wrapped line's second row on top, maybe
    v.memo->viewport()->grab();
    const qint64 top = v.memo->FirstVisibleLine();
    const QString before = v.memo->VisibleText();
    for (const bool on : {true, false}) {
        v.times(on);
        v.memo->viewport()->grab();
        QCOMPARE(v.memo->FirstVisibleLine(), top);
        QVERIFY(!v.memo->AtEnd());
        QTRY_COMPARE(TAnnouncer::For(v.memo.get())->Spoken(), on ? "Timestamps shown" : "Timestamps hidden");
    }
    QCOMPARE(v.memo->VisibleText(), before);
    // At the end it stays at the end.
    v.memo->ScrollToEnd();
    v.times(true);
    QVERIFY(v.memo->AtEnd());
}

void TestLogDecorations::clickOnATimeGoesToItsLine()
{
    View v;
    v.add("first", T0);
    v.add("second", T0 + 1000);
    v.times(true);
    QVERIFY(v.shown());
    const qint64 second = v.memo->Log().Entry(1).begin;
    const QRect text = v.memo->CharacterRect(second + 3);
    QTest::mouseClick(v.memo->viewport(), Qt::LeftButton, {}, QPoint(10, text.center().y()));
    QCOMPARE(v.memo->Caret(), second);
    QVERIFY(text.left() > 13 * 4); // the text starts after the time column
}

// Sent texts are added only while the view is on, as they went, each its
// own entry of kind Sent stamped now, with the marker on its first line.
void TestLogDecorations::sentTextOnlyWhileOn()
{
    View v;
    v.sent("before\n", T0);
    QCOMPARE(v.memo->Text(), QByteArray());
    QVERIFY(!v.memo->Decorations().Any());
    v.memo->SentTextAction()->setChecked(true);
    v.sent(QByteArray("a\0\r\n", 4), T0 + 5);
    v.memo->SentTextAction()->setChecked(false);
    v.sent("after\n", T0 + 6);
    QCOMPARE(v.memo->Text(), QByteArray("a\0\r\n\r\n", 6));
    const LogEntry entry = v.memo->Log().Entry(0);
    QCOMPARE(entry.kind, LogEntryKind::Sent);
    QCOMPARE(entry.microseconds, T0 + 5);
    QCOMPARE(v.memo->Log().EntryCount(), 1);
    // Still marked when the view is off: the bytes stay in the log.
    QCOMPARE(v.memo->Decorations().DisplayText(0, 6), QString::fromUtf8("\u2192 a\u2400\n\n"));
}

QTEST_MAIN(TestLogDecorations)
#include "test_log_decorations.moc"
