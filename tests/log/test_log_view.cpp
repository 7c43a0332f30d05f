// The log's view: selection and copy, following the end, word wrap,
// painting once a frame, and what screen readers get.
#include "LogStorageFake.h"
#include "controls/Memo.h"
#include "log/Utf8.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// A log the size of the main window's, shown by shown().
struct View {
    TMemo memo;
    PaintCounter painted;

    View()
    {
        memo.resize(353, 201);
        memo.viewport()->installEventFilter(&painted);
    }
    [[nodiscard]] bool shown()
    {
        memo.show();
        return QTest::qWaitForWindowExposed(&memo);
    }
    [[nodiscard]] bool addNumbered(int count)
    {
        for (int i = 0; i < count; ++i)
            memo.AddLine(QByteArray::number(i).rightJustified(4, '0').prepend('L'));
        return drawn();
    }
    // Waits for the view to draw what the test just changed (it draws at
    // most once a frame, after the change).
    [[nodiscard]] bool drawn()
    {
        const int before = painted.paints;
        return QTest::qWaitFor([&] { return painted.paints > before; });
    }
    // A point just inside the left edge of the character at `position`,
    // which a click puts the caret before.
    QPoint before(qsizetype position) const
    {
        const QRect r = memo.CharacterRect(position);
        return r.topLeft() + QPoint(1, r.height() / 2);
    }
    void wheel(int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF at(memo.viewport()->width() / 2.0, memo.viewport()->height() / 2.0);
        QWheelEvent event(at, memo.viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(memo.viewport(), &event);
    }
    bool endOnScreen() const { return !memo.CharacterRect(memo.Text().size()).isEmpty(); }
};

QClipboard* Clipboard()
{
    return QGuiApplication::clipboard();
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT

    QTemporaryDir m_cache;

private slots:
    void initTestCase();
    void selectAllAndCopyManyLines();
    void mouseSelectionAcrossLines();
    void copyIsTheTextAtTheTimeOfCopying();
    void copyAboveTheLimitIsRefused();
    void scrollingAwayAndBack_data();
    void scrollingAwayAndBack();
    void clearStartsOver();
    void wrapsLongLines_data();
    void wrapsLongLines();
    void paintsAtMostOnceAFrame_data();
    void paintsAtMostOnceAFrame();
    void byteOrderMarkKeepsPositions();
    void topRowIsWhole();
    void selectionSurvivesArrivingLines();
    void accessibleText();
    void accessibleTextIsBounded();
    void unreadableBlockIsShownInItsPlace();
    void readBuffersPauseWhileMemoryIsShort();
};

void TestLogView::initTestCase()
{
    // The log spills what exceeds its memory into the cache directory;
    // the tests' spill files go to a directory of their own.
    QVERIFY(m_cache.isValid());
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
}

void TestLogView::selectAllAndCopyManyLines()
{
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(3000));
    v.memo.AddLine(QByteArray("bytes \xc3\xa9\xff\x01 CR LF\r\n", 18));
    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(v.memo.SelectionStart(), 0);
    QCOMPARE(v.memo.SelectionEnd(), v.memo.Text().size());
    QTest::keyClick(&v.memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard()->text(), v.memo.DisplayText());
    QVERIFY(Clipboard()->text().startsWith(QStringLiteral("L0000\nL0001\n")));
}

void TestLogView::mouseSelectionAcrossLines()
{
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(3000));
    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_Home, Qt::ControlModifier);
    QVERIFY(v.memo.AtStart());

    // From the start of line 2 to the end of line 5, by dragging.
    const LogText& log = v.memo.Log();
    QWidget* viewport = v.memo.viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, v.before(log.LineSpan(2).begin));
    QTest::mouseMove(viewport, v.before(log.LineSpan(5).end));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, v.before(log.LineSpan(5).end));
    QCOMPARE(v.memo.SelectedText(), QStringLiteral("L0002\nL0003\nL0004\nL0005"));
    QTest::keyClick(&v.memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard()->text(), QStringLiteral("L0002\nL0003\nL0004\nL0005"));

    // Shift+click moves the end of the selection, the anchor stays.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, v.before(log.LineSpan(3).begin + 3));
    QCOMPARE(v.memo.SelectedText(), QStringLiteral("L0002\nL00"));
}

void TestLogView::copyIsTheTextAtTheTimeOfCopying()
{
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(50));
    v.memo.SelectAll();
    const QString copied = v.memo.DisplayText();
    v.memo.Copy();
    // The clipboard reads the log's bytes only when pasted; adding and
    // clearing must not change what it gives.
    QVERIFY(v.addNumbered(20000));
    QCOMPARE(Clipboard()->text(), copied);
    v.memo.Clear();
    QVERIFY(v.addNumbered(3));
    QCOMPARE(Clipboard()->text(), copied);

    // With nothing selected, Copy leaves the clipboard alone.
    QCOMPARE(v.memo.SelectionStart(), v.memo.SelectionEnd());
    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard()->text(), copied);
}

void TestLogView::scrollingAwayAndBack_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("rowsUp"); // -1: to the start

    QTest::newRow("wheel, one notch") << "wheel" << QApplication::wheelScrollLines();
    QTest::newRow("Shift+wheel: a page") << "shift-wheel" << -2;
    QTest::newRow("Up") << "up" << 1;
    QTest::newRow("Page Up") << "pageup" << -2;
    QTest::newRow("Ctrl+Home") << "ctrl-home" << -1;
}

// The view follows the end; the user can scroll away, and then added lines
// leave the view where it is (the caret still goes to the end) until the
// user scrolls back to the end, which the view follows again.
void TestLogView::scrollingAwayAndBack()
{
    QFETCH(QString, input);
    QFETCH(int, rowsUp);
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(500));
    QVERIFY(v.memo.AtEnd());
    QVERIFY(v.endOnScreen());
    const qint64 first = v.memo.FirstVisibleLine();
    QVERIFY(first > 400);
    const int page = v.memo.PageRows();
    QVERIFY(page > 5);

    v.memo.setFocus();
    if (input == "wheel")
        v.wheel(120);
    else if (input == "shift-wheel")
        v.wheel(120, Qt::ShiftModifier);
    else if (input == "up")
        QTest::keyClick(&v.memo, Qt::Key_Up);
    else if (input == "pageup")
        QTest::keyClick(&v.memo, Qt::Key_PageUp);
    else if (input == "ctrl-home")
        QTest::keyClick(&v.memo, Qt::Key_Home, Qt::ControlModifier);

    QVERIFY(!v.memo.AtEnd());
    const qint64 away = rowsUp == -1 ? 0 : first - (rowsUp == -2 ? page : rowsUp);
    if (rowsUp == -1)
        QVERIFY(v.memo.AtStart());
    QCOMPARE(v.memo.FirstVisibleLine(), away);

    v.memo.AddLine("new");
    QVERIFY(v.drawn());
    QVERIFY(!v.memo.AtEnd());
    QVERIFY(!v.endOnScreen());
    QCOMPARE(v.memo.FirstVisibleLine(), away);
    QCOMPARE(v.memo.Caret(), v.memo.Text().size());

    // Scrolling back down by keys reaches the end and stops there; from
    // then on the view follows again.
    for (int i = 0; i < 600 / page + 2; ++i)
        QTest::keyClick(&v.memo, Qt::Key_PageDown);
    QVERIFY(v.memo.AtEnd());
    QCOMPARE(v.memo.FirstVisibleLine(), first + 1);
    v.memo.AddLine("newer");
    QVERIFY(v.drawn());
    QVERIFY(v.endOnScreen());
    QCOMPARE(v.memo.FirstVisibleLine(), first + 2);
}

// Pasting a huge selection would take twice its size in memory: above the
// limit, Copy leaves the clipboard alone and the log says why.
void TestLogView::copyAboveTheLimitIsRefused()
{
    View v;
    QVERIFY(v.shown());
    const QByteArray chunk(1 << 20, 'x');
    for (qint64 added = 0; added <= TMemo::CopyLimit; added += chunk.size())
        v.memo.AddLine(chunk);
    Clipboard()->setText(QStringLiteral("before"));
    v.memo.SelectAll();
    v.memo.Copy();
    QCOMPARE(Clipboard()->text(), QStringLiteral("before"));
    const LogText& log = v.memo.Log();
    const QByteArray said = log.Read(log.LineSpan(log.LineCount() - 2).begin, log.Size());
    QVERIFY2(said.startsWith("The selection is too large to copy"), said.constData());

    // Just below the limit, it copies.
    v.memo.Select(0, TMemo::CopyLimit);
    v.memo.Copy();
    // 63 whole chunks with their CR LF (one character each), and the start of the 64th.
    QCOMPARE(Clipboard()->text().size(), TMemo::CopyLimit - 63);
}

void TestLogView::clearStartsOver()
{
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(1000));
    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_PageUp);
    v.memo.SelectAll();
    v.memo.Clear();
    QVERIFY(v.memo.Text().isEmpty());
    QCOMPARE(v.memo.DisplayText(), QString());
    QVERIFY(v.memo.AtStart() && v.memo.AtEnd());
    QCOMPARE(v.memo.SelectionStart(), v.memo.SelectionEnd());
    v.memo.AddLine("a");
    QVERIFY(v.drawn());
    QCOMPARE(v.memo.DisplayText(), QStringLiteral("a\n"));
    QCOMPARE(v.memo.FirstVisibleLine(), 0);
}

void TestLogView::wrapsLongLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("unitBytes"); // bytes per character

    QTest::newRow("words") << QByteArray("word ").repeated(300) << 1;
    QTest::newRow("no spaces") << QByteArray(1500, 'x') << 1;
    QTest::newRow("two-byte characters") << QByteArray("\xc3\xa9").repeated(700) << 2;
    QTest::newRow("three-byte characters, cut between pieces") << QByteArray("\xe2\x82\xac").repeated(2000) << 3;
    QTest::newRow("longer than a piece, longer than the screen") << QByteArray("abc ").repeated(6000) << 1;
    QTest::newRow("100 KB without a break or space") << QByteArray(100000, 'z') << 1;
}

void TestLogView::wrapsLongLines()
{
    QFETCH(QByteArray, line);
    QFETCH(int, unitBytes);
    View v;
    QVERIFY(v.shown());
    v.memo.AddLine("before");
    v.memo.AddLine(line);
    QVERIFY(v.drawn());
    const LogText::Span span = v.memo.Log().LineSpan(1);
    QCOMPARE(span.end - span.begin, line.size());

    // The end of the long line is on screen, right above the caret's row.
    const QRect last = v.memo.CharacterRect(span.end - unitBytes);
    QVERIFY(!last.isEmpty());
    QVERIFY(last.bottom() < v.memo.CharacterRect(v.memo.Text().size()).top());

    // Characters in reading order, row after row, each row within the
    // width, and each found again by a click on it: from the line's start,
    // and across the place where a long line is cut for layout.
    const int width = v.memo.viewport()->width();
    const QString shownLine = Utf8::DisplayText(line);
    int rows = 1;
    const auto walk = [&](qsizetype from) {
        QRect previous;
        for (qsizetype at = from; at < span.end; at += unitBytes) {
            const QRect r = v.memo.CharacterRect(at);
            if (r.isEmpty())
                break; // below the screen
            const char c = line[at - span.begin];
            // (a space that ends a row may hang past the edge, as in any editor)
            if (c != ' ') {
                QVERIFY2(r.left() >= 0 && r.right() < width,
                         qPrintable(QStringLiteral("byte %1 at x %2").arg(at).arg(r.left())));
                QCOMPARE(v.memo.PositionAt(r.topLeft() + QPoint(1, r.height() / 2)), at);
            }
            if (previous.isNull() || r.top() == previous.top()) {
                QVERIFY(previous.isNull() || r.left() >= previous.left());
            } else {
                QCOMPARE(r.top(), previous.top() + previous.height());
                ++rows;
            }
            previous = r;
        }
        QVERIFY(!previous.isNull());
        // What is drawn of the line is the line's text.
        bool drawn = false;
        for (const QString& part : v.memo.VisibleText().split(u'\n')) {
            if (part == QLatin1String("before") || part.isEmpty())
                continue;
            QVERIFY2(shownLine.contains(part), qPrintable(part.left(80)));
            drawn = true;
        }
        QVERIFY(drawn);
    };
    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_Home, Qt::ControlModifier);
    walk(span.begin);
    QVERIFY(rows > 1);
    if (line.size() > LogLayout::PieceBytes) {
        const qsizetype nearCut = span.begin + (LogLayout::PieceBytes - 60) / unitBytes * unitBytes;
        v.memo.ShowPosition(nearCut);
        walk(nearCut);
    }
}

void TestLogView::paintsAtMostOnceAFrame_data()
{
    QTest::addColumn<int>("streamMs");
    QTest::newRow("a burst") << 300;
    QTest::newRow("a stream: after half a second, every other frame") << 1500;
}

// However fast lines come, the view paints at most once a frame (16 ms);
// once they have kept coming for half a second, at most once in two.
void TestLogView::paintsAtMostOnceAFrame()
{
    QFETCH(int, streamMs);
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(10));
    PaintCounter counter;
    v.memo.viewport()->installEventFilter(&counter);
    QElapsedTimer elapsed;
    elapsed.start();
    int adds = 0;
    while (elapsed.elapsed() < streamMs) {
        v.memo.AddLine("chunk");
        ++adds;
        QCoreApplication::processEvents();
    }
    const qint64 ms = elapsed.elapsed();
    QVERIFY(v.drawn());
    QVERIFY(adds > 100);
    QVERIFY(counter.paints >= 1);
    const qint64 fast = qMin<qint64>(ms, 500);
    const qint64 bound = fast / 12 + (ms - fast) / 28 + 3;
    QVERIFY2(counter.paints <= bound, qPrintable(QStringLiteral("%1 paints (at most %2) for %3 adds in %4 ms")
                                                     .arg(counter.paints)
                                                     .arg(bound)
                                                     .arg(adds)
                                                     .arg(ms)));
    QVERIFY(v.endOnScreen());
}

// A byte-order mark starts a line (and so a piece the view decodes on its
// own): it is a character there too, so clicks land where they point and a
// copy keeps the mark.
void TestLogView::byteOrderMarkKeepsPositions()
{
    View v;
    QVERIFY(v.shown());
    v.memo.AddLine("\xef\xbb\xbf"
                   "abc \xef\xbb\xbf"
                   "def");
    QVERIFY(v.drawn());
    // Each letter after the leading mark is where its bytes are.
    for (const qsizetype letter : {4, 5, 6})
        QCOMPARE(v.memo.PositionAt(v.before(letter)), letter);
    v.memo.Select(0, 3 + 4 + 3 + 1);
    QCOMPARE(v.memo.SelectedText(), QStringView(u"\uFEFFabc \uFEFFd").toString());
}

// Scrolled into a wrapped line, the row above the top one is not drawn in
// the margin above it: the view shows whole rows from the top.
void TestLogView::topRowIsWhole()
{
    View v;
    QVERIFY(v.shown());
    for (int i = 0; i < 40; ++i)
        v.memo.AddLine("line " + QByteArray::number(i) + " with enough words to wrap over several rows of the view");
    QVERIFY(v.drawn());
    v.memo.ScrollRows(-1); // the top row is now the second row of a line
    QVERIFY(v.drawn());
    const QImage shot = v.memo.viewport()->grab().toImage();
    const QRgb background = v.memo.palette().color(QPalette::Base).rgb();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < shot.width(); ++x)
            QVERIFY2(shot.pixel(x, y) == background, qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
    // And something is drawn just below the margin: the top row itself.
    bool ink = false;
    for (int y = 4; y < 4 + v.memo.fontMetrics().height() && !ink; ++y)
        for (int x = 0; x < shot.width() && !ink; ++x)
            ink = shot.pixel(x, y) != background;
    QVERIFY(ink);
}

// Lines arriving while the user selects and copies: the selection stays
// where it is and Ctrl+C copies it every time.
void TestLogView::selectionSurvivesArrivingLines()
{
    View v;
    QVERIFY(v.shown());
    QVERIFY(v.addNumbered(20));
    const LogText& log = v.memo.Log();
    v.memo.setFocus();
    v.memo.Select(log.LineSpan(3).begin, log.LineSpan(4).end);
    for (int i = 0; i < 6; ++i) {
        v.memo.AddLine("more " + QByteArray::number(i));
        Clipboard()->clear();
        QTest::keyClick(&v.memo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard()->text(), QStringLiteral("L0003\nL0004"));
    }
    QCOMPARE(v.memo.SelectionStart(), log.LineSpan(3).begin);
    // The view was at the end and follows it; the selection scrolls away.
    QVERIFY(v.drawn());
    QVERIFY(v.memo.AtEnd() && v.endOnScreen());

    // With the selection gone, the caret goes back to following the end.
    v.memo.Select(0, 0);
    v.memo.AddLine("last");
    QCOMPARE(v.memo.Caret(), v.memo.Text().size());
}

void TestLogView::accessibleText()
{
    View v;
    QVERIFY(v.shown());
    v.memo.AddLine("first");
    v.memo.AddLine("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 <b>");
    v.memo.AddLine("third line");
    QVERIFY(v.drawn());
    const QString shown = v.memo.DisplayText();

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&v.memo);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().readOnly);
    QVERIFY(accessible->state().multiLine);
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);

    QCOMPARE(text->characterCount(), shown.size());
    QCOMPARE(text->text(0, text->characterCount()), shown);
    QCOMPARE(text->cursorPosition(), shown.size());

    const int second = int(shown.indexOf(u"gr"));
    const int third = int(shown.indexOf(u"third"));
    int start = -1;
    int end = -1;
    QCOMPARE(text->textAtOffset(second + 3, QAccessible::LineBoundary, &start, &end),
             QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80 <b>\n"));
    QCOMPARE(start, second);
    QCOMPARE(end, third);
    QCOMPARE(text->textBeforeOffset(second + 3, QAccessible::LineBoundary, &start, &end), QStringLiteral("first\n"));
    QCOMPARE(text->textAfterOffset(second + 3, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("third line\n"));
    QCOMPARE(text->textAtOffset(third + 7, QAccessible::WordBoundary, &start, &end), QStringLiteral("line"));
    QCOMPARE(start, third + 6);

    // Selections both ways.
    text->setSelection(0, second + 2, third + 5);
    QCOMPARE(v.memo.SelectedText(), shown.mid(second + 2, third + 3 - second));
    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, shown.size());

    // Where a character is on screen, and which character is at a point.
    const QRect rect = text->characterRect(third + 1);
    QVERIFY(!rect.isEmpty());
    QCOMPARE(text->offsetAtPoint(rect.topLeft() + QPoint(1, rect.height() / 2)), third + 1);
}

// A screen reader asking about a line of 1 MiB gets a window around the
// offset it asks about, with offsets that match the text.
void TestLogView::accessibleTextIsBounded()
{
    View v;
    QVERIFY(v.shown());
    QByteArray words;
    for (int i = 0; words.size() < (1 << 20); ++i)
        words += "word" + QByteArray::number(i) + ' ';
    v.memo.AddLine("first");
    v.memo.AddLine(words);
    v.memo.AddLine("last");
    QVERIFY(v.drawn());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&v.memo);
    QAccessibleTextInterface* text = accessible->textInterface();
    const QString shown = v.memo.DisplayText();
    QCOMPARE(text->characterCount(), shown.size());
    constexpr int window = 64 * 1024;

    const int middle = 6 + words.size() / 2;
    int start = -1;
    int end = -1;
    const QString line = text->textAtOffset(middle, QAccessible::LineBoundary, &start, &end);
    QVERIFY(line.size() <= window);
    QVERIFY(start <= middle && middle < end);
    QCOMPARE(line, shown.mid(start, end - start));
    const QString word = text->textAtOffset(middle, QAccessible::WordBoundary, &start, &end);
    QCOMPARE(word, shown.mid(start, end - start));
    QVERIFY(start <= middle && middle < end && !word.isEmpty());

    QVERIFY(text->text(0, text->characterCount()).size() <= window);
    QVERIFY(accessible->text(QAccessible::Value).size() <= window);
    QCOMPARE(text->textAtOffset(shown.size() - 2, QAccessible::LineBoundary, &start, &end), QStringLiteral("last\n"));
    QCOMPARE(start, shown.size() - 5);
}

// A block of the spill file changed on disk: the view goes to the start,
// through the block and to the end, showing SUB pictures where the block's
// lines were and the right lines around them.
void TestLogView::unreadableBlockIsShownInItsPlace()
{
    QTemporaryDir cache;
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 10, cache.path());
    LogStorageSystem::SetDefault(storage);
    View v;
    LogStorageSystem::SetDefault(nullptr);
    for (int c = 0; c < 16; ++c) {
        QByteArray chunk;
        for (int r = 0; r < 4096; ++r)
            chunk += QByteArray::number(c * 4096 + r).rightJustified(15, '0') + '\n';
        QTRY_VERIFY(v.memo.ReadRoom()->MakeRoom());
        v.memo.AddLine(chunk);
    }
    QTRY_VERIFY(v.memo.ReadRoom()->MakeRoom() && storage->Writes() > 10);
    storage->faultAt = storage->NthPlace(0); // the first chunk's block
    storage->readFault = LogStorageFake::ReadFault::Flipped;

    v.memo.setFocus();
    QTest::keyClick(&v.memo, Qt::Key_Home);
    v.memo.viewport()->grab(); // paints now
    QVERIFY(v.memo.AtStart());
    const QString top = v.memo.VisibleText();
    QVERIFY2(top.startsWith(QChar(0x241A)) && top.contains(u'\n'), qPrintable(top));
    for (const QString& line : top.split(u'\n'))
        QCOMPARE(line, QString(line.size(), QChar(0x241A)));
    // Past the block: the second chunk's first record, on its own line.
    const LogText& log = v.memo.Log();
    v.memo.ShowPosition(log.LineSpan(4097).begin);
    v.memo.viewport()->grab();
    QVERIFY(v.memo.VisibleText().contains(QStringLiteral("\n000000000004096\n")));
    QTest::keyClick(&v.memo, Qt::Key_End);
    v.memo.viewport()->grab();
    QVERIFY(v.memo.VisibleText().contains(QStringLiteral("000000000065535")));
}

// No memory for a read buffer: the socket gets none, the log says so once
// however many reads try, and tells the reader when memory is back. A read
// made without a buffer adds nothing; one made in the room lands in place.
void TestLogView::readBuffersPauseWhileMemoryIsShort()
{
    QTemporaryDir cache;
    auto storage = std::make_shared<LogStorageFake>(qint64(64) << 20, cache.path());
    LogStorageSystem::SetDefault(storage);
    View v;
    LogStorageSystem::SetDefault(nullptr);
    ReceiveBuffers& buffers = *v.memo.ReadRoom();
    int told = 0;
    buffers.SetOnAvailable([&] { ++told; });
    storage->failFrom = 64 << 10; // large allocations fail, a line of text still fits
    for (int read = 0; read < 3; ++read) {
        QVERIFY(buffers.Take(1 << 20).bytes.empty());
        v.memo.AddLine(TReceivedText::NoBuffer(TReceivedText::Now()));
    }
    QCOMPARE(v.memo.Text().count("The log is full"), 1);
    QCOMPARE(v.memo.Log().LineCount(), 2); // the notice and the empty last line
    QCOMPARE(told, 0);
    storage->failFrom = -1;
    QTRY_COMPARE_WITH_TIMEOUT(told, 1, 10000);
    const ReceiveBuffers::Room read = buffers.Take(1 << 20);
    QCOMPARE(read.bytes.size(), size_t(1) << 20);
    std::fill(read.bytes.begin(), read.bytes.end(), 'r');
    v.memo.AddLine(TReceivedText(read.owner, read.bytes.data(), qsizetype(read.bytes.size()), TReceivedText::Now()));
    QVERIFY(v.memo.Text().contains(QByteArray(1 << 20, 'r')));
    QCOMPARE(v.memo.Text().count("The log is full"), 1);
}

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
