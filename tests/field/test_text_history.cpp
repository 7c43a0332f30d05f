// The data field's history of sent texts: its bounds (count and bytes
// together, the oldest going first) and the walk Up, Down and Escape make.
#include "controls/TextHistory.h"

#include <QTest>

class TestTextHistory : public QObject {
    Q_OBJECT

private slots:
    // A slot ending in _data fills the table for the slot it is named after: Qt Test runs bound()
    // once for each row added here.
    void bound_data();
    void bound();
    void skipsEmptyRepeatsAndOversized();
    void walk();
    void walkEndsWhenAddingOrStopping();
    void defaultBounds();
};

// Texts of the given sizes, added in order, against bounds; what is kept,
// newest first, by size.
void TestTextHistory::bound_data()
{
    QTest::addColumn<qsizetype>("maxTexts");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<QList<qsizetype>>("added");
    QTest::addColumn<QList<qsizetype>>("kept");

    QTest::newRow("within both") << qsizetype(3) << qsizetype(100) << QList<qsizetype>{10, 20, 30}
                                 << QList<qsizetype>{30, 20, 10};
    QTest::newRow("count: the oldest goes")
        << qsizetype(3) << qsizetype(100) << QList<qsizetype>{1, 2, 3, 4} << QList<qsizetype>{4, 3, 2};
    // 40 + 40 is 80 and fits; 30 more makes 110, so the first 40 goes and 70 bytes stay.
    QTest::newRow("bytes: the oldest goes")
        << qsizetype(10) << qsizetype(100) << QList<qsizetype>{40, 40, 30} << QList<qsizetype>{30, 40};
    QTest::newRow("bytes: exactly at the bound")
        << qsizetype(10) << qsizetype(100) << QList<qsizetype>{50, 50} << QList<qsizetype>{50, 50};
    // 40 + 95 is 135, and even one 10 left beside the 95 would make 105, so all four go.
    QTest::newRow("bytes: one large text drives out several")
        << qsizetype(10) << qsizetype(100) << QList<qsizetype>{10, 10, 10, 10, 95} << QList<qsizetype>{95};
    // 100 is not over the bound of 100, so the text is taken, but nothing else fits beside it.
    QTest::newRow("the text alone fills it")
        << qsizetype(10) << qsizetype(100) << QList<qsizetype>{5, 100} << QList<qsizetype>{100};
    // The third 4 makes three texts and 12 bytes; dropping one puts both right. The 8 then makes
    // 16 bytes, and dropping one 4 still leaves 12, so the second goes too, although the count is
    // already met.
    QTest::newRow("both bounds at once") << qsizetype(2) << qsizetype(10) << QList<qsizetype>{4, 4, 4, 8}
                                         << QList<qsizetype>{8};
}

void TestTextHistory::bound()
{
    QFETCH(qsizetype, maxTexts);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QList<qsizetype>, added);
    QFETCH(QList<qsizetype>, kept);
    TextHistory history(maxTexts, maxBytes);
    // A new letter for each text keeps neighbours of equal size, such as 50 and 50, from being
    // skipped as repeats.
    char letter = 'a';
    for (qsizetype size : added)
        history.Add(QByteArray(size, letter++));
    QList<qsizetype> sizes;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < history.Count(); ++i) {
        sizes << history.At(i).size();
        bytes += history.At(i).size();
    }
    QCOMPARE(sizes, kept);
    // Bytes() has to agree with the sum over what is kept, so a text driven out must be taken off
    // the total.
    QCOMPARE(history.Bytes(), bytes);
    QVERIFY(history.Count() <= maxTexts);
    QVERIFY(history.Bytes() <= maxBytes);
}

void TestTextHistory::skipsEmptyRepeatsAndOversized()
{
    // Eight bytes leave room for what is kept at the end, 3 + 1 + 3 = 7, so nothing here is driven
    // out by the bound.
    TextHistory history(10, 8);
    history.Add({});
    history.Add("abc");
    history.Add("abc");       // a repeat of the newest
    history.Add("123456789"); // over the bound alone
    // Still one: the nine-byte text was refused without driving out "abc" to make room.
    QCOMPARE(history.Count(), 1);
    history.Add("x");
    history.Add("abc"); // not the newest: kept again
    QCOMPARE(history.Count(), 3);
    QCOMPARE(history.At(0), QByteArray("abc"));
}

void TestTextHistory::walk()
{
    TextHistory history;
    QVERIFY(!history.Older("typed")); // nothing sent yet
    history.Add("one");
    history.Add("two");
    history.Add("three");
    QVERIFY(!history.Walking());
    // Outside a walk there is no newer text to step to and no draft to give back.
    QVERIFY(!history.Newer());
    QVERIFY(!history.Abandon());

    QCOMPARE(history.Older("draft"), QByteArray("three"));
    QVERIFY(history.Walking());
    // Only the text given at the first step of a walk is kept as the draft; this one is dropped,
    // as the last Newer() below shows.
    QCOMPARE(history.Older("ignored while walking"), QByteArray("two"));
    QCOMPARE(history.Older({}), QByteArray("one"));
    QVERIFY(!history.Older({})); // stays at the oldest
    // The refused step did not move the walk past the oldest, so one step back gives "two" and not
    // "one" again.
    QCOMPARE(history.Newer(), QByteArray("two"));
    QCOMPARE(history.Newer(), QByteArray("three"));
    QCOMPARE(history.Newer(), QByteArray("draft")); // past the newest: the draft
    QVERIFY(!history.Walking());
    QVERIFY(!history.Newer());

    QCOMPARE(history.Older("second draft"), QByteArray("three"));
    QCOMPARE(history.Older({}), QByteArray("two"));
    // Escape from the middle of a walk gives the draft back at once, and it is this walk's draft,
    // not the first one's.
    QCOMPARE(history.Abandon(), QByteArray("second draft"));
    QVERIFY(!history.Walking());
}

void TestTextHistory::walkEndsWhenAddingOrStopping()
{
    TextHistory history;
    history.Add("one");
    history.Add("two");
    QCOMPARE(history.Older("draft"), QByteArray("two"));
    history.Stop(); // the user edited what was shown
    QVERIFY(!history.Walking());
    // Had the walk gone on, this step would have given "one".
    QCOMPARE(history.Older("edited"), QByteArray("two")); // from the newest again
    // This time the walk is still on, and adding alone has to end it.
    history.Add("sent");
    QVERIFY(!history.Walking());
    QCOMPARE(history.Older({}), QByteArray("sent"));
}

void TestTextHistory::defaultBounds()
{
    QCOMPARE(TextHistory::DefaultMaxTexts, 1000);
    QCOMPARE(TextHistory::DefaultMaxBytes, 16 * 1024 * 1024);
    TextHistory history;
    for (int i = 0; i < 1500; ++i)
        history.Add(QByteArray::number(i));
    // The numbers are at most four digits long, so the count is the bound met here: 0 to 499 go,
    // 500 to 1499 stay.
    QCOMPARE(history.Count(), 1000);
    QCOMPARE(history.At(0), QByteArray("1499"));
    QCOMPARE(history.At(999), QByteArray("500"));
    // 2 MiB texts: eight fill 16 MiB, the ninth drives out the first.
    for (int i = 0; i < 9; ++i)
        history.Add(QByteArray(2 * 1024 * 1024, char('a' + i)));
    // The eighth text fills the byte bound exactly, which leaves no room for the small numbers
    // from before.
    QCOMPARE(history.Count(), 8);
    QCOMPARE(history.Bytes(), 16 * 1024 * 1024);
    QCOMPARE(history.At(7).front(), 'b');
}

// No application object is made: nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestTextHistory)
#include "test_text_history.moc"
