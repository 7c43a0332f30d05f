// What a screen reader is told of new lines and statuses: each line while
// they come one at a time, a count when they flood, a status only when no
// line already said it.
#include "controls/ScreenReaderAnnouncer.h"
#include "controls/StatusBar.h"

#include <QTest>

class TestAnnouncer : public QObject {
    Q_OBJECT

private slots:
    void queue_data();
    void queue();
    void longTextIsCut();
    void floodIsAnnouncedAtABoundedRate();
    void initialStatusIsNoNews();
};

void TestAnnouncer::queue_data()
{
    // Steps: "L:text" adds a line, "S:text" sets the status, "T" takes what
    // there is to say, "B" takes it while lines were told a moment ago.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("said");
    QTest::newRow("one line") << QStringList{"L:hello", "T"} << QStringList{"hello"};
    QTest::newRow("a few lines are all read") << QStringList{"L:a", "L:b", "L:c", "T"} << QStringList{"a. b. c"};
    QTest::newRow("beyond them, their number")
        << QStringList{"L:a", "L:b", "L:c", "L:d", "L:e", "T"} << QStringList{"a. b. c. 2 more lines"};
    QTest::newRow("a burst: only the number")
        << QStringList{"L:a", "T", "L:b", "L:c", "B"} << QStringList{"a", "2 more lines"};
    QTest::newRow("a single line in a burst is read") << QStringList{"L:a", "T", "L:b", "B"} << QStringList{"a", "b"};
    QTest::newRow("status alone") << QStringList{"S:Attempting to connect - h:1", "T"}
                                  << QStringList{"Attempting to connect - h:1"};
    QTest::newRow("the latest status wins") << QStringList{"S:one", "S:two", "T"} << QStringList{"two"};
    QTest::newRow("a line that says the status")
        << QStringList{"S:Connected to h:1", "L:Connected to h:1", "T"} << QStringList{"Connected to h:1"};
    QTest::newRow("a line that begins with the status")
        << QStringList{"S:Disconnected", "L:Disconnected from h:1", "T"} << QStringList{"Disconnected from h:1"};
    QTest::newRow("a status no line says comes after the lines")
        << QStringList{"L:Unable to connect - h:1", "L:Host or Port not active.", "S:Disconnected", "T"}
        << QStringList{"Unable to connect - h:1. Host or Port not active. Disconnected"};
    QTest::newRow("a status in a burst is said")
        << QStringList{"L:a", "T", "L:b", "L:Disconnected from h:1", "S:Disconnected", "B"}
        << QStringList{"a", "2 more lines. Disconnected"};
    QTest::newRow("nothing left after a take") << QStringList{"L:a", "S:s", "T", "T"} << QStringList{"a. s", ""};
}

void TestAnnouncer::queue()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, said);
    AnnouncementQueue queue;
    QStringList actual;
    for (const QString& step : steps) {
        if (step.startsWith("L:"))
            queue.AddLine(step.mid(2));
        else if (step.startsWith("S:"))
            queue.SetStatus(step.mid(2));
        else
            actual << queue.Take(step == "B");
    }
    QCOMPARE(actual, said);
    QVERIFY(queue.IsEmpty());
}

void TestAnnouncer::longTextIsCut()
{
    AnnouncementQueue queue;
    // A character outside the BMP across the cut is not split.
    const QString text = QString(AnnouncementQueue::MaxSpokenLength - 1, u'x') + QStringLiteral("\U0001F600") + "tail";
    queue.AddLine(text);
    const QString said = queue.Take(false);
    QCOMPARE(said, QString(AnnouncementQueue::MaxSpokenLength - 1, u'x') + QStringLiteral("…"));
}

void TestAnnouncer::floodIsAnnouncedAtABoundedRate()
{
    QWidget window;
    TAnnouncer* announcer = TAnnouncer::For(&window);
    QCOMPARE(TAnnouncer::For(&window), announcer); // one per window
    window.show();
    announcer->Line("first");
    QTRY_COMPARE(announcer->Spoken(), QStringLiteral("first"));
    // Lines keep coming: nothing more is said before the interval is over,
    // then their number.
    for (int i = 0; i < 500; ++i)
        announcer->Line(QString::number(i));
    QCoreApplication::processEvents();
    QCOMPARE(announcer->Spoken(), QStringLiteral("first"));
    QTRY_COMPARE_WITH_TIMEOUT(announcer->Spoken(), QStringLiteral("500 more lines"), 2 * TAnnouncer::IntervalMs);
    // Quiet for an interval: the next line is read at once, by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!announcer->Pacing(), 3 * TAnnouncer::IntervalMs);
    announcer->Line("after the flood");
    QTRY_COMPARE_WITH_TIMEOUT(announcer->Spoken(), QStringLiteral("after the flood"), TAnnouncer::IntervalMs / 2);
}

void TestAnnouncer::initialStatusIsNoNews()
{
    QWidget window;
    auto* bar = new TStatusBar(&window);
    bar->SetPanelText("Disconnected");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Had the first status been queued, it would come with the line.
    TAnnouncer* announcer = TAnnouncer::For(bar);
    announcer->Line("a line");
    QTRY_COMPARE(announcer->Spoken(), QStringLiteral("a line"));
    QTRY_VERIFY_WITH_TIMEOUT(!announcer->Pacing(), 3 * TAnnouncer::IntervalMs);
    bar->SetPanelText("Attempting to connect - h:1");
    QTRY_COMPARE(announcer->Spoken(), QStringLiteral("Attempting to connect - h:1"));
}

QTEST_MAIN(TestAnnouncer)
#include "test_announcer.moc"
