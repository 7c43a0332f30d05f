// Show as Hex: the rows as text in rows of 8 or 16 as the width allows
// (entry marks, pictures, a short last row), none drawn past the viewport,
// read back from spilled blocks, scrolled by keys, selected by mouse in
// either column, copied as shown, switched back to the same place, and read
// by screen readers as drawn.
#include "LogStorageFake.h"

#include "controls/ControlPictures.h"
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

// A row of 16 (Row16) or 8 (Row8) bytes as shown: the offset, the hex part
// from the gap after the offset (marks included), the characters; padded as
// a short row is.
QString Row16(const QString& offset, const QString& hex, const QString& chars)
{
    // The 52 places are one space after the offset, three for each of 16 bytes (a mark or a space,
    // then two digits), one more in the middle of the row and two before the characters. With 8
    // offset digits, 16 characters and the line break, a row is 77 long.
    return offset + hex.leftJustified(52) + chars.leftJustified(16) + u'\n';
}

QString Row8(const QString& offset, const QString& hex, const QString& chars)
{
    // There is no middle gap here, so 1 + 8 * 3 + 2 = 27 places; the whole row is 8 + 27 + 8 + 1 =
    // 44 long, the length shownOffsets() counts with.
    return offset + hex.leftJustified(27) + chars.leftJustified(8) + u'\n';
}

// The whole log as the memo's hex view shows it.
QString AllRows(const TMemo& memo)
{
    // The rows come from the view itself, so they carry its current width and the pictures its
    // font has. The result therefore follows the memo's size, and tests that need a fixed text
    // build their own HexRows instead.
    const HexRows rows = memo.Hex()->Rows();
    const HexSpan span = ReadHexRows(memo.Log(), rows, 0, rows.RowCount());
    return rows.Text(span.begin, span.bytes, span.entryStarts);
}

// The offset of the top row on screen.
qint64 TopRow(const TMemo& memo)
{
    // The first eight characters on screen are the top row's offset in hex digits, so dividing by
    // the bytes in a row gives its number: "00000010" is row 2 with 8 a row. Text that does not
    // parse as hex, such as a line of the text view, gives -1. Eight digits are enough for the
    // small logs used here.
    bool ok = false;
    const qint64 offset = memo.VisibleText().left(8).toLongLong(&ok, 16);
    return ok ? offset / memo.Hex()->Rows().RowBytes() : -1;
}

// The log's width: 16 bytes a row do not fit at its font size.
constexpr int LogWidth = 353;

void Fill(TMemo& memo, int lines)
{
    for (int i = 0; i < lines; ++i)
        memo.AddLine(QByteArray("line ") + QByteArray::number(i));
}

// Large strings become blocks as they are; odd sizes put every block's edge
// inside a row. Far more than the budget: most are spilled.
bool FillSpilled(TMemo& memo, QByteArray* expected, std::vector<qint64>* starts)
{
    // The 24 entries come to 1,680,348 bytes with their line ends, against a budget of 256 KiB.
    // The letter tells the entries apart: entry 8 is all 'i' (69) after its control byte.
    for (int i = 0; i < 24; ++i) {
        QByteArray chunk(70001 + i, char('a' + i % 26));
        chunk[0] = char(i); // a control byte at each entry's start
        // Waits for the log to have room before each entry. A timeout is handed back as false for
        // the caller to verify, because QVERIFY returns without a value and cannot stand in a
        // function that returns bool.
        if (!QTest::qWaitFor([&] { return memo.ReadRoom()->MakeRoom(); }, 20000))
            return false;
        // Taken before the entry is appended, so it is the entry's first byte: 0, then 70003
        // (70001 bytes and CR LF), then 140007.
        starts->push_back(expected->size());
        memo.AddLine(chunk);
        *expected += chunk + "\r\n";
    }
    return true;
}

} // namespace

// Each test makes its own TMemo, fills it and turns hex on through HexAction(), while all of them
// share one storage with its budget and disk folder. Positions come in two kinds that must not be
// mixed: byte offsets into the log (Select, Caret, ShowPosition) and offsets into the rows as text
// (ShownOffset, ShownRect, the accessible text).
class TestLogHex : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rows_data();
    void rows();
    void noLineIsWiderThanTheViewport_data();
    void noLineIsWiderThanTheViewport();
    void shownOffsets();
    void spilledBlocksReadBack();
    void readBackWithoutMemoryIsContained();
    void keys_data();
    void keys();
    void mouseSelectsAndCopiesRows_data();
    void mouseSelectsAndCopiesRows();
    void copyAboveTheLimitIsRefused();
    void switchesBackToTheSamePlace_data();
    void switchesBackToTheSamePlace();
    void accessibleTextIsTheRows();

private:
    // Declared before m_storage and so destroyed after it: the folder is still there when this
    // class lets go of the storage that was given its path.
    QTemporaryDir m_cache;
    std::shared_ptr<LogStorageFake> m_storage;
};

void TestLogHex::initTestCase()
{
    QVERIFY(m_cache.isValid());
    // A small budget: most of a long log is spilled and read back.
    m_storage = std::make_shared<LogStorageFake>(qint64(256) << 10, m_cache.path());
    // Has to happen before a test creates its memo, so that the logs are made with the small
    // budget in place.
    LogStorageSystem::SetDefault(m_storage);
}

void TestLogHex::cleanupTestCase()
{
    // Puts the default back, so that the storage does not stay installed after the folder it was
    // given is gone.
    LogStorageSystem::SetDefault(nullptr);
}

// The expected text is written with every picture present; rows() derives the variant with dots
// from it. Each entry is followed by the CR LF that AddLine puts after it, which is why 0D 0A
// appears in every case.
void TestLogHex::rows_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a short last row") << LogWidth << QList<QByteArray>{"abc"}
                                      << Row8("00000000", " \u25B861 62 63 0D 0A", u"abc\u240D\u240A"_qs);
    // The length is given because the entry starts with a zero byte, where a plain literal would
    // end. C3 A9 would be one character in UTF-8, but the character column goes byte by byte and
    // shows two dots, so the columns stay aligned.
    QTest::newRow("pictures and bytes that are not text")
        << LogWidth << QList<QByteArray>{QByteArray("\x00\t\x1b\x7f\xff\xc3\xa9 ~", 9)}
        << Row8("00000000", " \u25B800 09 1B 7F FF C3 A9 20", u"\u2400\u2409\u241B\u2421... "_qs) +
               Row8("00000008", "  7E 0D 0A", u"~\u240D\u240A"_qs);
    // The entries start at bytes 0, 12 and 16. The mark takes the place of the space before its
    // byte, so the second one sits in the middle of a full row, and the empty entry still gets one
    // on its CR.
    QTest::newRow("entries mid-row, a full row, an empty entry")
        << LogWidth << QList<QByteArray>{"0123456789", "ab", ""}
        << Row8("00000000", " \u25B830 31 32 33 34 35 36 37", u"01234567"_qs) +
               Row8("00000008", "  38 39 0D 0A\u25B861 62 0D 0A", u"89\u240D\u240Aab\u240D\u240A"_qs) +
               Row8("00000010", " \u25B80D 0A", u"\u240D\u240A"_qs);
    QTest::newRow("16 a row where they fit")
        << 2 * LogWidth << QList<QByteArray>{"0123456789", QByteArray("\x00\x7f", 2), ""}
        << Row16("00000000", " \u25B830 31 32 33 34 35 36 37  38 39 0D 0A\u25B800 7F 0D 0A",
                 u"0123456789\u240D\u240A\u2400\u2421\u240D\u240A"_qs) +
               Row16("00000010", " \u25B80D 0A", u"\u240D\u240A"_qs);
}

// Checks the same bytes three ways: with every picture, with none, and as the view's own font
// allows. Only the first two have a fixed expected text, so they are built from HexRows directly.
void TestLogHex::rows()
{
    QFETCH(int, width);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QString, expected);
    TMemo memo;
    memo.resize(width, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    for (const QByteArray& entry : entries)
        memo.AddLine(entry);
    memo.HexAction()->setChecked(true);
    memo.ScrollToStart();
    const HexRows shown = memo.Hex()->Rows();
    const LogText& log = memo.Log();
    // Every row the same length, '\n' included.
    QCOMPARE(expected.size() % shown.RowLength(), 0);
    const HexSpan span = ReadHexRows(log, shown, 0, shown.RowCount());
    // Same size and row width as the view, but with all pictures on, so the result does not depend
    // on the fonts of the machine running the test.
    const HexRows pictures(log.Size(), shown.RowBytes(), HexRows::AllPictures);
    QCOMPARE(pictures.Text(span.begin, span.bytes, span.entryStarts), expected);
    // Without the font's pictures, control bytes show as '.'.
    const HexRows plain(log.Size(), shown.RowBytes(), 0);
    // A dot replaces a picture one for one, so both texts have the same length and can be compared
    // place by place below.
    QString dotted = expected;
    for (QChar& c : dotted)
        if (ControlPictures::Covers(c.unicode()) || c == u'\u2421')
            c = u'.';
    QCOMPARE(plain.Text(span.begin, span.bytes, span.entryStarts), dotted);
    // The screen shows the rows as the view's font has them.
    QCOMPARE(memo.VisibleText() + u'\n', AllRows(memo));
    // A font may have some of the pictures and lack others, so each character may match either
    // text; everything that is not a picture is the same in both and must match exactly.
    const QString onScreen = AllRows(memo);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY(onScreen[i] == expected[i] || onScreen[i] == dotted[i]);
}

void TestLogHex::noLineIsWiderThanTheViewport_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rowBytes");
    QTest::newRow("8 a row") << LogWidth << 8;
    QTest::newRow("16 a row") << 2 * LogWidth << 16;
    QTest::newRow("8 a row, shrunk") << 200 << 8;
}

// Checks the width by layout first and by pixels second: the last character's cell must end before
// the right margin, and then nothing may be painted to the right of it, in case glyphs are wider
// than their cells.
void TestLogHex::noLineIsWiderThanTheViewport()
{
    QFETCH(int, width);
    QFETCH(int, rowBytes);
    TMemo memo;
    memo.resize(width, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // Rows of nothing but pictures, the widest characters.
    for (int i = 0; i < 8; ++i) {
        // Odd places hold 7F and even ones a control byte below 20, which i * 5 shifts from line
        // to line. With CR LF the eight lines make 336 bytes, or 42 rows of 8.
        QByteArray line(40, '\0');
        for (int b = 0; b < line.size(); ++b)
            line[b] = char(b % 2 ? 0x7F : (i * 5 + b) % 0x20);
        memo.AddLine(line);
    }
    memo.HexAction()->setChecked(true);
    memo.ScrollToStart();
    const HexView& hex = *memo.Hex();
    const HexRows rows = hex.Rows();
    QCOMPARE(rows.RowBytes(), rowBytes);
    const int viewport = memo.viewport()->width();
    // A column on its own is an offset into row 0, so this is the cell of the first row's last
    // character.
    const QRect last = hex.ShownRect(rows.CharColumn(rowBytes - 1));
    QVERIFY2(last.right() < viewport - HexView::Margin, qPrintable(QString::number(last.right())));
    // Nothing is drawn past the last character's cell.
    const QImage image = memo.viewport()->grab().toImage();
    // The bottom right corner lies past the last cell and serves as the background colour for the
    // comparison.
    const QRgb base = image.pixel(image.width() - 1, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = last.right() + 1; x < image.width(); ++x)
            QVERIFY2(image.pixel(x, y) == base, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

// Pure arithmetic on HexRows, with no window. Going from a byte to its shown offset and back must
// give the same byte, and offsets in either column, on a second digit or on the line break must
// land on the right one.
void TestLogHex::shownOffsets()
{
    // A full last row: the end shows just after its last byte.
    for (const qint64 size : {qint64(37), qint64(48)}) {
        // Without a row width given, the rows are of 16. Both sizes make three rows: 37 leaves
        // five bytes in the last one and 48 fills it.
        const HexRows rows(size);
        QCOMPARE(rows.RowBytes(), 16);
        for (qint64 p = 0; p <= size; ++p)
            QCOMPARE(rows.PositionAtShown(rows.ShownOffset(p)), p);
        // Row 2 starts at byte 32, so column 3 is byte 35 in either half, also from its second
        // digit. The line break stands for the end of the row, byte 48, which is cut back to 37 in
        // the shorter log.
        const qint64 row2 = 2 * rows.RowLength();
        QCOMPARE(rows.PositionAtShown(row2 + rows.CharColumn(3)), std::min<qint64>(size, 35));
        QCOMPARE(rows.PositionAtShown(row2 + rows.HexColumn(3) + 1), std::min<qint64>(size, 35));
        QCOMPARE(rows.PositionAtShown(row2 + rows.RowLength() - 1), std::min<qint64>(size, 48));
        QVERIFY(rows.ShownOffset(size) <= rows.RowCount() * rows.RowLength());
    }
    // Rows of 8: the second row of 16 bytes is the third and fourth.
    const HexRows eight(37, 8);
    for (qint64 p = 0; p <= 37; ++p)
        QCOMPARE(eight.PositionAtShown(eight.ShownOffset(p)), p);
    // 8 digits, 27 places of hex, 8 characters and the line break.
    QCOMPARE(eight.RowLength(), 44);
    QCOMPARE(eight.PositionAtShown(2 * 44 + eight.CharColumn(3)), qint64(19));
    QCOMPARE(eight.PositionAtShown(3 * 44 + eight.HexColumn(7) + 1), qint64(31));
    // Place 43 is the line break of row 3, and it maps to byte 32, where the next row begins.
    QCOMPARE(eight.PositionAtShown(3 * 44 + 43), qint64(32));
    // The end of the log is shown where byte 37 would have its digits: row 4, column 5, since 4 *
    // 8 + 5 = 37.
    QCOMPARE(eight.ShownOffset(37), 4 * 44 + eight.HexColumn(5));
    // What counts is the last byte's offset, not the size: 2^32 bytes end at FFFFFFFF, still eight
    // digits, and one byte more needs a ninth.
    QCOMPARE(HexRows(qint64(1) << 32).Digits(), 8);
    QCOMPARE(HexRows((qint64(1) << 32) + 1).Digits(), 9);
}

// First reads rows of 16 around each entry's start straight from the log, then looks at the two
// ends of the log through the view, which has rows of 8 at this width.
void TestLogHex::spilledBlocksReadBack()
{
    TMemo memo;
    memo.resize(LogWidth, 201);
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
        const HexSpan span = ReadHexRows(log, rows, first, 3);
        const QByteArray bytes = expected.mid(first * 16, 48);
        QCOMPARE(span.bytes, bytes);
        // Entry starts are given as offsets into the whole log, not into the span. The entries are
        // some 70,000 bytes long, so each span of 48 bytes holds exactly one.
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
    // The zero byte shows as a picture or a dot depending on the font, so the expected character
    // is asked of the view's own rows.
    QVERIFY2(top.contains(QString(memo.Hex()->Rows().Shown(0)) + u"aaaaaaa\n00000008  61 61"_qs), qPrintable(top));
    QTest::keyClick(&memo, Qt::Key_End);
    const QString end = memo.VisibleText();
    const QString lastRow = end.section(u'\n', -1);
    // The last row holds only four bytes but is padded to full length; the one character less is
    // the line break, which the visible text does not end with.
    QCOMPARE(lastRow.size(), memo.Hex()->Rows().RowLength() - 1);
    // The last byte's offset rounded down to a row of 8: 1680347 becomes 1680344, shown as
    // 0019A3D8.
    QVERIFY2(lastRow.startsWith(QString::number((log.Size() - 1) / 8 * 8, 16).toUpper().rightJustified(8, u'0')),
             qPrintable(lastRow));
    QVERIFY2(lastRow.contains(u"78 0D 0A   "_qs), qPrintable(lastRow));
    const HexRows shown = memo.Hex()->Rows();
    QVERIFY2(lastRow.trimmed().endsWith(u"xx"_qs + shown.Shown('\r') + shown.Shown('\n')), qPrintable(lastRow));
}

// The log is filled and spilled while memory is plentiful, and only then do allocations fail, so
// the failures fall on reading back and painting rather than on adding.
void TestLogHex::readBackWithoutMemoryIsContained()
{
    TMemo memo;
    memo.resize(LogWidth, 201);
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
    // Compared by its start only, because the refused copy has added a line of its own behind the
    // entries.
    QVERIFY(memo.Log().ReadAll().startsWith(expected));
    QVERIFY2(memo.Log().ReadAll().contains("could not be copied: out of memory"), "the copy says why it failed");
    // With memory back, the same rows paint and read.
    QVERIFY(!memo.grab().isNull());
    memo.ScrollToStart();
    memo.ShowPosition(starts[8]);
    QVERIFY(memo.VisibleText().contains(u"\u25B808 69 69"_qs));
    // The accessible text counts from the first row of the log, wherever the view is scrolled:
    // here the view is at entry 8 and the text still begins with entry 0.
    QCOMPARE(accessible->textInterface()->text(0, 20), u"00000000 \u25B800 61 61 6"_qs);
}

void TestLogHex::keys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("top"); // in pages from the start, or "end"
    QTest::newRow("Home") << QList<int>{Qt::Key_Home} << "0";
    QTest::newRow("Home, PgDn, PgDn") << QList<int>{Qt::Key_Home, Qt::Key_PageDown, Qt::Key_PageDown} << "2";
    // One row down and a page up would go above the first row; the view has to stop at row 0.
    QTest::newRow("Home, Down, PgUp") << QList<int>{Qt::Key_Home, Qt::Key_Down, Qt::Key_PageUp} << "0";
    QTest::newRow("End") << QList<int>{Qt::Key_Home, Qt::Key_End} << "end";
    QTest::newRow("End, PgUp") << QList<int>{Qt::Key_End, Qt::Key_PageUp} << "end-1";
}

void TestLogHex::keys()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, top);
    TMemo memo;
    memo.resize(LogWidth, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    Fill(memo, 500);
    memo.HexAction()->setChecked(true);
    // The view follows the end while text is added, so the switch to hex starts there. The cases
    // without Home depend on it.
    QVERIFY2(memo.AtEnd(), "from the end, hex starts at the end");
    for (const int key : keys)
        QTest::keyClick(&memo, Qt::Key(key));
    const qint64 page = memo.PageRows();
    // The top row when the last row is at the bottom. The 500 lines are 4890 bytes, which makes
    // 612 rows of 8, the last one with two bytes.
    const qint64 last = memo.Hex()->Rows().RowCount() - page;
    const qint64 expected = top == "end" ? last : top == "end-1" ? last - page : top.toLongLong() * page;
    QCOMPARE(TopRow(memo), expected);
    QCOMPARE(memo.AtEnd(), top == "end");
    // At the end the view follows what is added.
    memo.AddLine(QByteArray(40, 'm'));
    // The new entry is 42 bytes with its CR LF and takes the log from 612 to 617 rows. The top row
    // moves down only if the view was at the end; anywhere else it must stay where the reader left
    // it.
    QCOMPARE(TopRow(memo) > expected, top == "end");
}

void TestLogHex::mouseSelectsAndCopiesRows_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("charColumn");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::newRow("hex column, within a row") << LogWidth << false << 3 << 7;
    QTest::newRow("hex column, over rows, backwards") << LogWidth << false << 40 << 5;
    QTest::newRow("character column, over rows") << LogWidth << true << 14 << 35;
    QTest::newRow("character column, the second line of a row") << LogWidth << true << 8 << 15;
    QTest::newRow("16 a row, hex column, over rows") << 2 * LogWidth << false << 3 << 20;
    QTest::newRow("16 a row, character column, the second half") << 2 * LogWidth << true << 8 << 15;
}

// Clicks on the anchor, then on the caret with Shift, and compares the clipboard with the matching
// rows. The 8 lines are 64 bytes, so all the positions used are on screen without scrolling.
void TestLogHex::mouseSelectsAndCopiesRows()
{
    QFETCH(int, width);
    QFETCH(bool, charColumn);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    TMemo memo;
    memo.resize(width, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    Fill(memo, 8);
    memo.HexAction()->setChecked(true);
    const HexView& hex = *memo.Hex();
    const HexRows rows = hex.Rows();
    const int n = rows.RowBytes();
    // Turns a byte offset into the middle of its cell in the column under test: byte 14 with 8 a
    // row is row 1, column 6. The middle keeps the click clear of the border to the next cell.
    const auto point = [&](qint64 at) {
        const qint64 column = charColumn ? rows.CharColumn(at % n) : rows.HexColumn(at % n);
        return hex.ShownRect(at / n * rows.RowLength() + column).center();
    };
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, point(anchor));
    QCOMPARE(memo.Caret(), qint64(anchor));
    QCOMPARE(memo.Anchor(), qint64(anchor));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, point(caret));
    QCOMPARE(memo.Anchor(), qint64(anchor));
    QCOMPARE(memo.Caret(), qint64(caret));

    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    const QString all = AllRows(memo);
    // Whole rows are copied, even if the selection begins or ends inside one. The end is
    // exclusive, hence the - 1: from 5 to 40 the last byte is 39, so rows 0 to 4 are copied and
    // row 5 is not.
    const qint64 first = std::min(anchor, caret) / n;
    const qint64 last = (std::max(anchor, caret) - 1) / n;
    QCOMPARE(QGuiApplication::clipboard()->text(),
             all.mid(first * rows.RowLength(), (last - first + 1) * rows.RowLength()));
}

// Rows are about ten times their bytes as text: past the limit the copy is
// refused with one line in the log, and the clipboard is left as it was.
void TestLogHex::copyAboveTheLimitIsRefused()
{
    TMemo memo;
    memo.resize(LogWidth, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // The loop ends only once more than CopyLimit bytes of payload are in, so a selection one byte
    // past the limit lies inside the log.
    const QByteArray chunk(64 * 1024, 'x');
    for (qint64 added = 0; added <= HexView::CopyLimit; added += chunk.size())
        memo.AddLine(chunk);
    memo.HexAction()->setChecked(true);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Taken before the copy, so that reading from here on gives just what the refusal wrote.
    const qint64 size = memo.Log().Size();
    // One byte too many is enough to be refused, and the message then gives both sizes as 4 MiB.
    // Exactly the limit, further down, must still be copied.
    memo.Select(0, HexView::CopyLimit + 1);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    const QByteArray said = memo.Log().Read(size, memo.Log().Size());
    QVERIFY2(said.startsWith("The selection is too large to copy as hex: 4 MiB, and at most 4 MiB can be copied"),
             said.constData());
    memo.Select(0, HexView::CopyLimit);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("00000000")));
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

// The selection is kept in bytes and has to survive both switches. The place on screen is restored
// exactly if hex was not scrolled, and otherwise follows the hex view's top row.
void TestLogHex::switchesBackToTheSamePlace()
{
    QFETCH(int, scroll);
    QFETCH(int, hexRows);
    TMemo memo;
    memo.resize(LogWidth, 201);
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
        QCOMPARE(TopRow(memo), lineStart / 8);
    memo.ScrollRows(hexRows);
    const qint64 hexTop = TopRow(memo);
    QCOMPARE(memo.SelectionStart(), qint64(100));

    memo.HexAction()->setChecked(false);
    QCOMPARE(memo.SelectionEnd(), qint64(140));
    if (hexRows == 0) {
        QCOMPARE(memo.VisibleText(), before);
    } else {
        // The line that holds the hex view's top row's first byte.
        QCOMPARE(memo.FirstVisibleLine(), memo.Log().LineAt(hexTop * 8));
    }
    QCOMPARE(memo.AtEnd(), scroll < 0);
    QTRY_COMPARE(TAnnouncer::For(&memo)->Spoken(), QStringLiteral("The log shows its text."));
}

void TestLogHex::accessibleTextIsTheRows()
{
    TMemo memo;
    memo.resize(LogWidth, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    Fill(memo, 20);
    // Brings the log to 176 bytes, exactly 22 rows of 8, with an escape byte that must be read out
    // as the row shows it.
    memo.AddLine(QByteArray("\x1b[0m", 4));
    memo.HexAction()->setChecked(true);
    memo.ScrollToStart();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(accessible && accessible->textInterface());
    QAccessibleTextInterface* text = accessible->textInterface();
    const HexView& hex = *memo.Hex();
    const HexRows rows = hex.Rows();
    QCOMPARE(rows.RowBytes(), 8);
    const QString all = AllRows(memo);
    QCOMPARE(text->characterCount(), int(rows.RowCount() * rows.RowLength()));
    QCOMPARE(text->text(0, text->characterCount()), all);
    QCOMPARE(text->text(5, 90), all.mid(5, 85));
    QVERIFY(memo.VisibleText().startsWith(all.left(rows.RowLength() * 3)));

    int start = 0;
    int end = 0;
    // A place in the character column of row 2. As a line the whole row is returned, its line
    // break included; as a character just the one shown there.
    const int inRow2 = 2 * rows.RowLength() + rows.CharColumn(4);
    QCOMPARE(text->textAtOffset(inRow2, QAccessible::LineBoundary, &start, &end),
             all.mid(2 * rows.RowLength(), rows.RowLength()));
    QCOMPARE(start, 2 * rows.RowLength());
    QCOMPARE(text->textAtOffset(inRow2, QAccessible::CharBoundary, &start, &end), all.mid(inRow2, 1));

    // Where each character is drawn, and what is under it.
    for (const int column : {0, rows.HexColumn(5), rows.HexColumn(7) + 1, rows.CharColumn(0), rows.CharColumn(7)}) {
        const int offset = rows.RowLength() + column;
        const QRect rect = text->characterRect(offset);
        QVERIFY2(!rect.isEmpty(), qPrintable(QString::number(column)));
        QCOMPARE(text->offsetAtPoint(rect.center()), offset);
    }

    // The selection, both ways.
    memo.Select(20, 37);
    // Bytes 20 and 37 are row 2, column 4 and row 4, column 5; both are reported in the hex
    // column.
    text->selection(0, &start, &end);
    QCOMPARE(start, 2 * rows.RowLength() + rows.HexColumn(4));
    QCOMPARE(end, 4 * rows.RowLength() + rows.HexColumn(5));
    // The start is given in the character column and the end in the hex column, and both must map
    // to bytes: 1 * 8 + 2 = 10 and 6 * 8 + 1 = 49. The caret goes to the end.
    text->setSelection(0, rows.RowLength() + rows.CharColumn(2), 6 * rows.RowLength() + rows.HexColumn(1));
    QCOMPARE(memo.SelectionStart(), qint64(10));
    QCOMPARE(memo.SelectionEnd(), qint64(49));
    QCOMPARE(text->cursorPosition(), 6 * rows.RowLength() + rows.HexColumn(1));
}

QTEST_MAIN(TestLogHex)
#include "test_log_hex.moc"
