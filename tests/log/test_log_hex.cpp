// Show as Hex: the rows as text (entry marks, pictures, a short last row),
// read back from spilled blocks, scrolled by keys, selected by mouse in
// either column, copied as shown, switched back to the same place, and read
// by screen readers as drawn.
#include "LogStorageFake.h"

#include "controls/HexView.h"
#include "controls/Memo.h"
#include "controls/ScreenReaderAnnouncer.h"
#include "log/LogText.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A row as shown: the offset, the hex part from the gap after the offset
// (marks included), the characters; padded as a short row is.
QString Row(const QString& offset, const QString& hex, const QString& chars)
{
    return offset + hex.leftJustified(52) + chars.leftJustified(16) + u'\n';
}

QString AllRows(const LogText& log)
{
    const HexSpan span = ReadHexRows(log, 0, HexRows::RowCount(log.Size()));
    return HexRows(log.Size()).Text(span.begin, span.bytes, span.entryStarts);
}

// The offset of the top row on screen.
qint64 TopRow(const TMemo& memo)
{
    bool ok = false;
    const qint64 offset = memo.VisibleText().left(8).toLongLong(&ok, 16);
    return ok ? offset / HexRows::RowBytes : -1;
}

void Fill(TMemo& memo, int lines)
{
    for (int i = 0; i < lines; ++i)
        memo.AddLine(QByteArray("line ") + QByteArray::number(i));
}

// Large strings become blocks as they are; odd sizes put every block's edge
// inside a row. Far more than the budget: most are spilled.
bool FillSpilled(TMemo& memo, QByteArray* expected, std::vector<qint64>* starts)
{
    for (int i = 0; i < 24; ++i) {
        QByteArray chunk(70001 + i, char('a' + i % 26));
        chunk[0] = char(i); // a control byte at each entry's start
        if (!QTest::qWaitFor([&] { return memo.ReadRoom()->MakeRoom(); }, 20000))
            return false;
        starts->push_back(expected->size());
        memo.AddLine(chunk);
        *expected += chunk + "\r\n";
    }
    return true;
}

} // namespace

class TestLogHex : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rows_data();
    void rows();
    void shownOffsets();
    void spilledBlocksReadBack();
    void readBackWithoutMemoryIsContained();
    void keys_data();
    void keys();
    void mouseSelectsAndCopiesRows_data();
    void mouseSelectsAndCopiesRows();
    void switchesBackToTheSamePlace_data();
    void switchesBackToTheSamePlace();
    void accessibleTextIsTheRows();

private:
    QTemporaryDir m_cache;
    std::shared_ptr<LogStorageFake> m_storage;
};

void TestLogHex::initTestCase()
{
    QVERIFY(m_cache.isValid());
    // A small budget: most of a long log is spilled and read back.
    m_storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache.path());
    LogStorageSystem::SetDefault(m_storage);
}

void TestLogHex::cleanupTestCase()
{
    LogStorageSystem::SetDefault(nullptr);
}

void TestLogHex::rows_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a short last row") << QList<QByteArray>{"abc"}
                                      << Row("00000000", " \u25B861 62 63 0D 0A", u"abc\u240D\u240A"_qs);
    QTest::newRow("pictures and bytes that are not text")
        << QList<QByteArray>{QByteArray("\x00\t\x1b\x7f\xff\xc3\xa9 ~", 9)}
        << Row("00000000", " \u25B800 09 1B 7F FF C3 A9 20  7E 0D 0A", u"\u2400\u2409\u241B\u2421... ~\u240D\u240A"_qs);
    QTest::newRow("entries mid-row, a full row, an empty entry")
        << QList<QByteArray>{"0123456789", "ab", ""}
        << Row("00000000", " \u25B830 31 32 33 34 35 36 37  38 39 0D 0A\u25B861 62 0D 0A",
               u"0123456789\u240D\u240Aab\u240D\u240A"_qs) +
               Row("00000010", " \u25B80D 0A", u"\u240D\u240A"_qs);
}

void TestLogHex::rows()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QString, expected);
    LogText log;
    for (const QByteArray& entry : entries)
        log.Add(entry, LogEntryKind::Received);
    QCOMPARE(AllRows(log), expected);
    // Every row the same length, '\n' included.
    QCOMPARE(expected.size() % HexRows(log.Size()).RowLength(), 0);
}

void TestLogHex::shownOffsets()
{
    // A full last row: the end shows just after its last byte.
    for (const qint64 size : {qint64(37), qint64(48)}) {
        const HexRows rows(size);
        for (qint64 p = 0; p <= size; ++p)
            QCOMPARE(rows.PositionAtShown(rows.ShownOffset(p)), p);
        const qint64 row2 = 2 * rows.RowLength();
        QCOMPARE(rows.PositionAtShown(row2 + rows.CharColumn(3)), std::min<qint64>(size, 35));
        QCOMPARE(rows.PositionAtShown(row2 + rows.HexColumn(3) + 1), std::min<qint64>(size, 35));
        QCOMPARE(rows.PositionAtShown(row2 + rows.RowLength() - 1), std::min<qint64>(size, 48));
        QVERIFY(rows.ShownOffset(size) <= HexRows::RowCount(size) * rows.RowLength());
    }
    QCOMPARE(HexRows(qint64(1) << 32).Digits(), 8);
    QCOMPARE(HexRows((qint64(1) << 32) + 1).Digits(), 9);
}

void TestLogHex::spilledBlocksReadBack()
{
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QByteArray expected;
    std::vector<qint64> starts;
    QVERIFY(FillSpilled(memo, &expected, &starts));
    QTRY_VERIFY(m_storage->Writes() > 4);
    const LogText& log = memo.Log();
    QCOMPARE(log.Size(), qint64(expected.size()));
    const HexRows rows(log.Size());
    for (const qint64 start : starts) {
        // The rows on either side of each edge, read back on their own.
        const qint64 first = std::max<qint64>(0, start / 16 - 1);
        const HexSpan span = ReadHexRows(log, first, 3);
        const QByteArray bytes = expected.mid(first * 16, 48);
        QCOMPARE(span.bytes, bytes);
        std::vector<qint64> within;
        for (const qint64 s : starts)
            if (s >= first * 16 && s < first * 16 + 48)
                within.push_back(s);
        QCOMPARE(span.entryStarts, within);
        QVERIFY(rows.Text(span.begin, span.bytes, span.entryStarts).contains(HexRows::EntryMark));
    }
    // The view shows the first (spilled) rows and the short last one.
    memo.HexAction()->setChecked(true);
    QTest::keyClick(&memo, Qt::Key_Home);
    const QString top = memo.VisibleText();
    QVERIFY2(top.startsWith(u"00000000 \u25B800 61 61"_qs), qPrintable(top));
    QVERIFY(top.contains(u"\u2400aaaaaaaaaaaaaaa"_qs));
    QTest::keyClick(&memo, Qt::Key_End);
    const QString end = memo.VisibleText();
    const QString lastRow = end.section(u'\n', -1);
    QCOMPARE(lastRow.size(), rows.RowLength() - 1);
    QVERIFY2(lastRow.startsWith(QString::number((log.Size() - 1) / 16 * 16, 16).toUpper().rightJustified(8, u'0')),
             qPrintable(lastRow));
    QVERIFY2(lastRow.contains(u"78 0D 0A   "_qs), qPrintable(lastRow));
    QVERIFY2(lastRow.trimmed().endsWith(u"xx\u240D\u240A"_qs), qPrintable(lastRow));
}

void TestLogHex::readBackWithoutMemoryIsContained()
{
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QByteArray expected;
    std::vector<qint64> starts;
    QVERIFY(FillSpilled(memo, &expected, &starts));
    QTRY_VERIFY(m_storage->Writes() > 4);
    memo.HexAction()->setChecked(true);
    memo.setFocus();
    // No memory for a block read back: the paint, a key, a click, a copy
    // and a screen reader's question come to nothing, and nothing unwinds.
    m_storage->failFrom = 32 * 1024;
    memo.ShowPosition(starts[8]);
    QVERIFY(!memo.grab().isNull());
    QTest::keyClick(&memo, Qt::Key_PageDown);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(100, 50));
    memo.Select(starts[8], starts[8] + 100);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(accessible->textInterface()->text(0, 200).isEmpty());
    m_storage->failFrom = -1;
    QVERIFY(memo.Log().ReadAll().startsWith(expected));
    QVERIFY2(memo.Log().ReadAll().contains("could not be copied: out of memory"), "the copy says why it failed");
    // With memory back, the same rows paint and read.
    QVERIFY(!memo.grab().isNull());
    memo.ScrollToStart();
    memo.ShowPosition(starts[8]);
    QVERIFY(memo.VisibleText().contains(u"\u25B808 69 69"_qs));
    QCOMPARE(accessible->textInterface()->text(0, 20), u"00000000 \u25B800 61 61 6"_qs);
}

void TestLogHex::keys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("top"); // in pages from the start, or "end"
    QTest::newRow("Home") << QList<int>{Qt::Key_Home} << "0";
    QTest::newRow("Home, PgDn, PgDn") << QList<int>{Qt::Key_Home, Qt::Key_PageDown, Qt::Key_PageDown} << "2";
    QTest::newRow("Home, Down, PgUp") << QList<int>{Qt::Key_Home, Qt::Key_Down, Qt::Key_PageUp} << "0";
    QTest::newRow("End") << QList<int>{Qt::Key_Home, Qt::Key_End} << "end";
    QTest::newRow("End, PgUp") << QList<int>{Qt::Key_End, Qt::Key_PageUp} << "end-1";
}

void TestLogHex::keys()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, top);
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    Fill(memo, 500);
    memo.HexAction()->setChecked(true);
    QVERIFY2(memo.AtEnd(), "from the end, hex starts at the end");
    for (const int key : keys)
        QTest::keyClick(&memo, Qt::Key(key));
    const qint64 page = memo.PageRows();
    const qint64 last = HexRows::RowCount(memo.Log().Size()) - page;
    const qint64 expected = top == "end" ? last : top == "end-1" ? last - page : top.toLongLong() * page;
    QCOMPARE(TopRow(memo), expected);
    QCOMPARE(memo.AtEnd(), top == "end");
    // At the end the view follows what is added.
    memo.AddLine(QByteArray(40, 'm'));
    QCOMPARE(TopRow(memo) > expected, top == "end");
}

void TestLogHex::mouseSelectsAndCopiesRows_data()
{
    QTest::addColumn<bool>("charColumn");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::newRow("hex column, within a row") << false << 3 << 9;
    QTest::newRow("hex column, over rows, backwards") << false << 40 << 5;
    QTest::newRow("character column, over rows") << true << 14 << 35;
    QTest::newRow("character column, the second half") << true << 8 << 15;
}

void TestLogHex::mouseSelectsAndCopiesRows()
{
    QFETCH(bool, charColumn);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    Fill(memo, 8);
    memo.HexAction()->setChecked(true);
    const HexView& hex = *memo.Hex();
    const HexRows rows = hex.Rows();
    const auto point = [&](qint64 at) {
        const qint64 column = charColumn ? rows.CharColumn(at % 16) : rows.HexColumn(at % 16);
        return hex.ShownRect(at / 16 * rows.RowLength() + column).center();
    };
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, point(anchor));
    QCOMPARE(memo.Caret(), qint64(anchor));
    QCOMPARE(memo.Anchor(), qint64(anchor));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, point(caret));
    QCOMPARE(memo.Anchor(), qint64(anchor));
    QCOMPARE(memo.Caret(), qint64(caret));

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    const QString all = AllRows(memo.Log());
    const qint64 first = std::min(anchor, caret) / 16;
    const qint64 last = (std::max(anchor, caret) - 1) / 16;
    QCOMPARE(QGuiApplication::clipboard()->text(),
             all.mid(first * rows.RowLength(), (last - first + 1) * rows.RowLength()));
}

void TestLogHex::switchesBackToTheSamePlace_data()
{
    QTest::addColumn<int>("scroll");  // rows from the start in the text view; -1 stays at the end
    QTest::addColumn<int>("hexRows"); // rows scrolled while in hex
    QTest::newRow("at the end") << -1 << 0;
    QTest::newRow("in the middle") << 77 << 0;
    QTest::newRow("at the start") << 0 << 0;
    QTest::newRow("moved in hex") << 40 << 25;
}

void TestLogHex::switchesBackToTheSamePlace()
{
    QFETCH(int, scroll);
    QFETCH(int, hexRows);
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setFocus();
    Fill(memo, 300);
    if (scroll >= 0) {
        memo.ScrollToStart();
        memo.ScrollRows(scroll);
    }
    memo.Select(100, 140);
    const QString before = memo.VisibleText();
    const qint64 line = memo.FirstVisibleLine();
    const qint64 lineStart = memo.Log().LineSpan(line).begin;

    memo.HexAction()->setChecked(true);
    QTRY_COMPARE(TAnnouncer::For(&memo)->Spoken(), QStringLiteral("The log shows its bytes in hex."));
    QCOMPARE(memo.AtEnd(), scroll < 0);
    if (scroll >= 0)
        QCOMPARE(TopRow(memo), lineStart / 16);
    memo.ScrollRows(hexRows);
    const qint64 hexTop = TopRow(memo);
    QCOMPARE(memo.SelectionStart(), qint64(100));

    memo.HexAction()->setChecked(false);
    QCOMPARE(memo.SelectionEnd(), qint64(140));
    if (hexRows == 0) {
        QCOMPARE(memo.VisibleText(), before);
    } else {
        // The line that holds the hex view's top row's first byte.
        QCOMPARE(memo.FirstVisibleLine(), memo.Log().LineAt(hexTop * 16));
    }
    QCOMPARE(memo.AtEnd(), scroll < 0);
    QTRY_COMPARE(TAnnouncer::For(&memo)->Spoken(), QStringLiteral("The log shows its text."));
}

void TestLogHex::accessibleTextIsTheRows()
{
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    Fill(memo, 20);
    memo.AddLine(QByteArray("\x1b[0m", 4));
    memo.HexAction()->setChecked(true);
    memo.ScrollToStart();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(accessible && accessible->textInterface());
    QAccessibleTextInterface* text = accessible->textInterface();
    const HexView& hex = *memo.Hex();
    const HexRows rows = hex.Rows();
    const QString all = AllRows(memo.Log());
    QCOMPARE(text->characterCount(), int(rows.RowCount() * rows.RowLength()));
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->text(5, 90), all.mid(5, 85));
    QVERIFY(memo.VisibleText().startsWith(all.left(rows.RowLength() * 3)));

    int start = 0;
    int end = 0;
    const int inRow2 = 2 * rows.RowLength() + rows.CharColumn(4);
    QCOMPARE(text->textAtOffset(inRow2, QAccessible::LineBoundary, &start, &end),
             all.mid(2 * rows.RowLength(), rows.RowLength()));
    QCOMPARE(start, 2 * rows.RowLength());
    QCOMPARE(text->textAtOffset(inRow2, QAccessible::CharBoundary, &start, &end), all.mid(inRow2, 1));

    // Where each character is drawn, and what is under it.
    for (const int column : {0, rows.HexColumn(5), rows.HexColumn(12) + 1, rows.CharColumn(0), rows.CharColumn(15)}) {
        const int offset = rows.RowLength() + column;
        const QRect rect = text->characterRect(offset);
        QVERIFY2(!rect.isEmpty(), qPrintable(QString::number(column)));
        QCOMPARE(text->offsetAtPoint(rect.center()), offset);
    }

    // The selection, both ways.
    memo.Select(20, 37);
    text->selection(0, &start, &end);
    QCOMPARE(start, rows.RowLength() + rows.HexColumn(4));
    QCOMPARE(end, 2 * rows.RowLength() + rows.HexColumn(5));
    text->setSelection(0, rows.RowLength() + rows.CharColumn(2), 3 * rows.RowLength() + rows.HexColumn(1));
    QCOMPARE(memo.SelectionStart(), qint64(18));
    QCOMPARE(memo.SelectionEnd(), qint64(49));
    QCOMPARE(text->cursorPosition(), 3 * rows.RowLength() + rows.HexColumn(1));
}

QTEST_MAIN(TestLogHex)
#include "test_log_hex.moc"
