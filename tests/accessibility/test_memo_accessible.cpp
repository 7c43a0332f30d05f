// The log as a screen reader reads it: every answer cut from a long log is
// exactly the part of the shown text its offsets say.
#include "controls/Memo.h"

#include <QAccessible>
#include <QTest>

class TestMemoAccessible : public QObject {
    Q_OBJECT

private slots:
    void windowsMatchTheShownText_data();
    void windowsMatchTheShownText();
};

void TestMemoAccessible::windowsMatchTheShownText_data()
{
    // Short lines ending in CR LF, more than a window's worth. The window
    // around an offset is a fixed number of bytes, so with lines of these
    // lengths its edges fall on every place of a line, between CR and LF
    // too.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("4 bytes a line") << QByteArray("ab\r\n");
    QTest::newRow("5 bytes a line: CR LF split") << QByteArray("abc\r\n");
    QTest::newRow("7 bytes a line: CR LF split") << QByteArray("abcde\r\n");
    QTest::newRow("lone CRs stay pictures") << QByteArray("a\rb\r\n");
}

void TestMemoAccessible::windowsMatchTheShownText()
{
    QFETCH(QByteArray, line);
    TMemo memo;
    memo.AddLine(line.repeated(200000 / line.size()));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
    QAccessibleTextInterface* text = accessible->textInterface();
    const QString shown = memo.DisplayText();
    QCOMPARE(text->characterCount(), shown.size());
    for (int offset = 20000; offset < 20030; ++offset) {
        int start = -1;
        int end = -1;
        const QString answer = text->textAtOffset(offset, QAccessible::NoBoundary, &start, &end);
        QCOMPARE(answer.size(), end - start);
        QCOMPARE(answer, shown.mid(start, end - start));
        const QString range = text->text(offset, offset + 70000);
        QCOMPARE(range, shown.mid(offset, range.size()));
    }
}

QTEST_MAIN(TestMemoAccessible)
#include "test_memo_accessible.moc"
