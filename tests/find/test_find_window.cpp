/*
 * Drives the find window on a live log whose older text is spilled to a disk that tests can slow
 * down or make faulty. Each test gets a new memo and its find window from init(), then adds lines,
 * puts the selection where the search is to start, sets the pattern and starts a search. The
 * search reads on a thread of its own, so its outcome may be checked only once Searched() has
 * waited for it. That outcome is the log's selection, which covers the match, and the window's
 * status text. Tests of long logs first wait for writes, so that the search has to read from disk.
 */
#include "../log/LogStorageFake.h"
#include "controls/FindWindow.h"
#include "controls/Memo.h"
#include "controls/ScreenReaderAnnouncer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

namespace {

// A disk that takes its time over every read while `slow` (a search's
// thread reads): long enough searches to see progress and cancel them.
struct SlowDisk : LogStorageFake {
    using LogStorageFake::LogStorageFake;
    // Atomic because the test sets it while the search's thread may be reading it.
    std::atomic<bool> slow{false};
    ssize_t ReadAt(int file, void* data, size_t size, off_t offset) override
    {
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return LogStorageFake::ReadAt(file, data, size, offset);
    }
};

} // namespace

class TestFindWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nextAndPreviousStepThroughTheMatches();
    void patternKinds_data();
    void patternKinds();
    void findsAcrossBlocksOnDisk_data();
    void findsAcrossBlocksOnDisk();
    void cancelWhileTheLogGoesOn();
    void escapeKeepsTheMatchSelected();
    void theLogGoesWhileASearchRuns();
    void unreadablePartsAreSaid();
    void everyControlIsNamed();

private:
    void AddLine(const QByteArray& line);
    void SetPattern(const QString& text, bool matchCase = false, bool hex = false);
    bool Searched();
    QByteArray Selected() const;

    // Replaced by the next init() and not let go in cleanup(), so the folder outlasts the storage
    // put in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Kept under its own type so that tests can reach the delay, the faults and the count of
    // writes.
    std::shared_ptr<SlowDisk> m_storage;
    std::unique_ptr<TMemo> m_memo;
    // Not owned: it is a child of the memo and is deleted with it, so it must not be used once
    // m_memo is reset.
    TFindWindow* m_find = nullptr;
};

void TestFindWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_storage = std::make_shared<SlowDisk>(qint64(256) << 10, m_dir->path());
    // Set before the memo is made, so that the memo's log spills to this disk.
    LogStorageSystem::SetDefault(m_storage);
    m_memo = std::make_unique<TMemo>();
    m_memo->resize(400, 300);
    m_memo->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_memo.get()));
    // Opened as the user would open it; only then is the window looked up.
    m_memo->FindAction()->trigger();
    m_find = m_memo->findChild<TFindWindow*>();
    QVERIFY(m_find && m_find->isVisible());
    QCOMPARE(m_memo->FindWindow(), m_find);
}

void TestFindWindow::cleanup()
{
    // The memo goes first: this ends a search still running and lets go of the log before the
    // storage is taken away.
    m_memo.reset();
    LogStorageSystem::SetDefault(nullptr);
    m_storage.reset();
}

void TestFindWindow::AddLine(const QByteArray& line)
{
    // Keeps asking for room while the event loop runs, since the long logs here come to about 3 MB
    // added in one go. A line is added only once there is room.
    QVERIFY(QTest::qWaitFor([&] { return m_memo->ReadRoom()->MakeRoom(); }, 20000));
    m_memo->AddLine(line);
}

void TestFindWindow::SetPattern(const QString& text, bool matchCase, bool hex)
{
    // The controls are found by object name, so renaming one in the window breaks these lookups.
    // All three are set on every call, so no option is left over from an earlier pattern.
    m_find->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(text);
    m_find->findChild<QCheckBox*>(QStringLiteral("FindMatchCase"))->setChecked(matchCase);
    m_find->findChild<QCheckBox*>(QStringLiteral("FindBytesInHex"))->setChecked(hex);
}

// Runs the event loop until the search ends, for 20 seconds at most. It is true at once if no
// search is running.
bool TestFindWindow::Searched()
{
    return QTest::qWaitFor([&] { return !m_find->IsSearching(); }, 20000);
}

// Reads the bytes from the log itself, so an empty selection, as after a failed search, gives an
// empty result.
QByteArray TestFindWindow::Selected() const
{
    return m_memo->Log().Read(m_memo->SelectionStart(), m_memo->SelectionEnd());
}

void TestFindWindow::nextAndPreviousStepThroughTheMatches()
{
    for (const char* line : {"one needle", "two", "Needle three", "NEEDLE four"})
        AddLine(line);
    const QByteArray text = m_memo->Text();
    // These look-ups match case, so each spelling picks out one line. With CR LF after every line
    // the three lie at 4, 17 and 31. The window's search ignores case and has to stop at all of
    // them.
    const qint64 first = text.indexOf("needle");
    const qint64 second = text.indexOf("Needle");
    const qint64 third = text.indexOf("NEEDLE");
    m_memo->Select(0, 0);
    SetPattern("needle");
    m_find->activateWindow();
    // Key presses need the window active, so the test waits until it is.
    QVERIFY(QTest::qWaitForWindowActive(m_find));
    // Reads the selection anew at each call, since every search moves it.
    const auto selection = [&] { return std::pair(m_memo->SelectionStart(), m_memo->SelectionEnd()); };
    // 6 is the length of "needle" in all its spellings.
    const auto at = [](qint64 begin) { return std::pair(begin, begin + 6); };

    // Return in the text, F3 in the window and FindNext() are tried in turn, and each has to go on
    // from the match selected before.
    QTest::keyClick(m_find->findChild<QLineEdit*>(QStringLiteral("FindText")), Qt::Key_Return);
    QVERIFY(Searched());
    QCOMPARE(selection(), at(first));
    QTest::keyClick(m_find, Qt::Key_F3);
    QVERIFY(Searched());
    QCOMPARE(selection(), at(second));
    m_find->FindNext();
    QVERIFY(Searched());
    QCOMPARE(selection(), at(third));
    QCOMPARE(m_find->Status(), QString());
    // Past the last match the search goes round from the start, and says so.
    m_find->FindNext();
    QVERIFY(Searched());
    QCOMPARE(selection(), at(first));
    QCOMPARE(m_find->Status(), "Found from the start of the log");
    // Retried for a while, as the announcement need not be out by the time the status is set.
    QTRY_COMPARE(TAnnouncer::For(m_find)->Spoken(), "Found from the start of the log");
    // Before the first, from the end.
    QTest::keyClick(m_find, Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY(Searched());
    // The first match was selected, so a step back has nothing before it and goes round to the
    // last.
    QCOMPARE(selection(), at(third));
    QCOMPARE(m_find->Status(), "Found from the end of the log");
    m_find->FindPrevious();
    QVERIFY(Searched());
    QCOMPARE(selection(), at(second));
    // A step that did not go round clears the message left by the one that did.
    QCOMPARE(m_find->Status(), QString());
    // F3 in the log repeats the search there.
    m_memo->activateWindow();
    // The find window is no longer active: the key has to reach the log and still use the pattern
    // set before.
    QVERIFY(QTest::qWaitForWindowActive(m_memo.get()));
    m_memo->setFocus();
    QTest::keyClick(m_memo.get(), Qt::Key_F3);
    QVERIFY(Searched());
    QCOMPARE(selection(), at(third));
}

void TestFindWindow::patternKinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("match"); // empty: none
    QTest::addColumn<QString>("status");

    QTest::newRow("folded") << "WORLD" << false << false << QByteArray("World") << QString();
    QTest::newRow("match case") << "WORLD" << true << false << QByteArray() << "Not found";
    // The letter k in the pattern matches the three-byte KELVIN SIGN, so the selection is five
    // bytes long for three characters typed.
    QTest::newRow("kelvin sign for k") << "5 k" << false << false << QByteArray("5 \xe2\x84\xaa") << QString();
    // The last two bytes are the line end the log puts after each line: a hex pattern can run over
    // it.
    QTest::newRow("hex") << "01 02 0d 0A" << false << true << QByteArray("\x01\x02\r\n") << QString();
    // Refused before anything is found, so the selection stays empty and the status quotes the bad
    // pair.
    QTest::newRow("bad hex") << "01 0G" << false << true << QByteArray() << "\u201C0G\u201D is not hex";
}

void TestFindWindow::patternKinds()
{
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, hex);
    QFETCH(QByteArray, match);
    QFETCH(QString, status);
    AddLine("Hello World");
    AddLine("5 \xe2\x84\xaa");
    AddLine("bytes \x01\x02");
    // An empty selection at the start: when nothing is found it stays empty, which is what the
    // rows without a match compare with.
    m_memo->Select(0, 0);
    SetPattern(text, matchCase, hex);
    m_find->FindNext();
    QVERIFY(Searched());
    QCOMPARE(Selected(), match);
    // Only the beginning is compared, so a row may leave out the rest of a message. An empty
    // status in a row asks for nothing.
    QVERIFY2(m_find->Status().startsWith(status), qPrintable(m_find->Status()));
}

void TestFindWindow::findsAcrossBlocksOnDisk_data()
{
    QTest::addColumn<bool>("forward");
    QTest::newRow("next from the start") << true;
    QTest::newRow("previous from the end") << false;
}

void TestFindWindow::findsAcrossBlocksOnDisk()
{
    QFETCH(bool, forward);
    // Strings this long are blocks of their own: the match runs from the
    // end of one block into the next, both long spilled.
    const QByteArray filler(100 * 1024, 'x');
    for (int i = 0; i < 30; ++i)
        AddLine(i == 3 ? filler + "needle" : i == 4 ? "haystack" + filler : filler);
    QVERIFY(QTest::qWaitFor([&] { return m_storage->Writes() > 10; }, 20000));
    // The bytes of "needle", CR LF and "hay". They are given in hex because a one-line text field
    // cannot hold a line end.
    SetPattern("6e 65 65 64 6c 65 0d 0a 68 61 79", false, true);
    // The search starts from the selection, so it is put at the far end from which the match has
    // to be reached.
    forward ? m_memo->Select(0, 0) : m_memo->Select(m_memo->Log().Size(), m_memo->Log().Size());
    forward ? m_find->FindNext() : m_find->FindPrevious();
    QVERIFY(Searched());
    QCOMPARE(m_find->Status(), QString());
    // Three whole lines of 102400 + 2 bytes and then the filler of the fourth: 409606.
    QCOMPARE(m_memo->SelectionStart(), 3 * (filler.size() + 2) + filler.size());
    QCOMPARE(Selected(), QByteArray("needle\r\nhay"));
}

void TestFindWindow::cancelWhileTheLogGoesOn()
{
    const QByteArray filler(100 * 1024, 'x');
    for (int i = 0; i < 30; ++i)
        AddLine(filler);
    QVERIFY(QTest::qWaitFor([&] { return m_storage->Writes() > 10; }, 20000));
    m_memo->Select(0, 0);
    SetPattern("not there");
    // Switched on only once much of the log is written, to draw out the search and not the setting
    // up.
    m_storage->slow = true;
    m_find->FindNext();
    auto* progress = m_find->findChild<QProgressBar*>(QStringLiteral("FindProgress"));
    auto* cancel = m_find->findChild<QPushButton*>(QStringLiteral("FindCancel"));
    QTRY_VERIFY(progress->isVisible() && cancel->isVisible());
    // Some progress shows that the search is under way, so the cancelling below interrupts real
    // work.
    QTRY_VERIFY(progress->value() > 0);
    // The log takes lines meanwhile; they are not searched.
    const qint64 size = m_memo->Log().Size();
    AddLine("not there");
    // Nine characters and the line end: the line went in at once, although a search was running.
    QCOMPARE(m_memo->Log().Size(), size + 11);
    QVERIFY(m_find->IsSearching());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Checked without waiting: cancelling has to take effect before the click returns.
    QVERIFY(!m_find->IsSearching());
    QCOMPARE(m_find->Status(), "Search cancelled");
    QVERIFY(!progress->isVisible());
    // The selection is still empty, so a cancelled search selects nothing.
    QCOMPARE(m_memo->SelectionStart(), m_memo->SelectionEnd());
}

void TestFindWindow::escapeKeepsTheMatchSelected()
{
    AddLine("find me");
    m_memo->Select(0, 0);
    SetPattern("me");
    m_find->FindNext();
    QVERIFY(Searched());
    QCOMPARE(Selected(), QByteArray("me"));
    QTest::keyClick(m_find, Qt::Key_Escape);
    QVERIFY(!m_find->isVisible());
    QCOMPARE(Selected(), QByteArray("me"));
    // Opened again, it is the same window, its text kept.
    m_memo->FindAction()->trigger();
    // Escape only hid the window; m_find still points to it and can be used again.
    QVERIFY(m_find->isVisible());
    QCOMPARE(m_find->findChild<QLineEdit*>(QStringLiteral("FindText"))->text(), "me");
}

void TestFindWindow::theLogGoesWhileASearchRuns()
{
    // The find window goes with the log; its search's thread is stopped
    // first, and what it reads stays alive until then.
    const QByteArray filler(100 * 1024, 'x');
    for (int i = 0; i < 30; ++i)
        AddLine(filler);
    QVERIFY(QTest::qWaitFor([&] { return m_storage->Writes() > 10; }, 20000));
    m_memo->Select(m_memo->Log().Size(), m_memo->Log().Size());
    SetPattern("not there");
    m_storage->slow = true;
    m_find->FindPrevious();
    // Waits until the thread has read something, so that the memo is destroyed in the middle of a
    // search and not before it starts.
    QTRY_VERIFY(m_find->findChild<QProgressBar*>(QStringLiteral("FindProgress"))->value() > 0);
    QVERIFY(m_find->IsSearching());
    // Nothing is compared afterwards: the test passes if this returns without a crash or a hang.
    // m_find is gone too from here on, and cleanup() finds the memo already reset.
    m_memo.reset();
}

void TestFindWindow::unreadablePartsAreSaid()
{
    const QByteArray filler(100 * 1024, 'x');
    for (int i = 0; i < 30; ++i)
        AddLine(filler);
    QVERIFY(QTest::qWaitFor([&] { return m_storage->Writes() > 10; }, 20000));
    // A block changed on disk: skipped, and the search says so.
    for (size_t n = 1; n < 1000 && m_storage->PlaceLength(m_storage->faultAt) < 4096; ++n)
        m_storage->faultAt = m_storage->NthPlace(n);
    // The loop has gone through the storage's places in order, up to the 999th, until one was at
    // least 4096 bytes long. It must have found a real place, or the fault would hit nothing.
    QVERIFY(m_storage->faultAt >= 0);
    // Turned on only after the writing, so the damage is met when the search reads the block back.
    m_storage->readFault = LogStorageFake::ReadFault::Flipped;
    m_memo->Select(0, 0);
    SetPattern("not there");
    m_find->FindNext();
    QVERIFY(Searched());
    // The beginning and the reason are checked; what stands between them is left open.
    QVERIFY2(m_find->Status().startsWith("Not found, but ") && m_find->Status().contains("could not be read"),
             qPrintable(m_find->Status()));
}

void TestFindWindow::everyControlIsNamed()
{
    for (const char* name : {"FindText", "FindMatchCase", "FindBytesInHex", "FindNext", "FindPrevious", "FindCancel",
                             "FindProgress", "FindStatus"}) {
        // A control that is missing or renamed fails here as well. accessibleName() gives only a
        // name set on the widget, so the text shown on a button does not count.
        const QWidget* control = m_find->findChild<QWidget*>(name);
        QVERIFY2(control && !control->accessibleName().isEmpty(), name);
    }
}

// Widgets need a full QApplication, which this makes.
QTEST_MAIN(TestFindWindow)
#include "test_find_window.moc"
