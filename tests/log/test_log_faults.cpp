// Every numbered place where the log asks for memory, made to fail in turn
// while the view of a spilled log paints, scrolls, is read by a screen
// reader and copies: nothing may escape into Qt's event dispatch, the
// accessible length must agree with the text given, and once memory is
// back everything shows again, every byte in place.
#include "LogStorageFake.h"
#include "controls/Memo.h"
#include "log/LogSite.h"
#include "log/Utf8.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>

namespace {

// Fails the calls of one site from its n-th on (counted from when the
// test arms it), as long as it is armed.
struct FailingSite : LogStorageFake {
    using LogStorageFake::LogStorageFake;
    std::atomic<int> site{0};
    std::atomic<int> from{0};
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    void Arm(LogSite s, int n)
    {
        calls = 0;
        failed = 0;
        from = n;
        site = int(s);
    }
    void Disarm() { site = 0; }
    void Allocating(LogSite s, qint64 bytes) override
    {
        if (int(s) == site && ++calls >= from) {
            ++failed;
            throw std::bad_alloc();
        }
        LogStorageFake::Allocating(s, bytes);
    }
};

QByteArray LineOf(int i)
{
    return "line " + QByteArray::number(i) + ' ' + QByteArray(200, char('a' + i % 26));
}

} // namespace

class TestLogFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everySiteFailsInTurn_data();
    void everySiteFailsInTurn();

private:
    QTemporaryDir m_cache;
    std::shared_ptr<FailingSite> m_storage;
};

void TestLogFaults::initTestCase()
{
    QVERIFY(m_cache.isValid());
    m_storage = std::make_shared<FailingSite>(qint64(256) << 10, m_cache.path());
    LogStorageSystem::SetDefault(m_storage);
}

void TestLogFaults::cleanupTestCase()
{
    LogStorageSystem::SetDefault(nullptr);
}

void TestLogFaults::everySiteFailsInTurn_data()
{
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("from");
    for (int s = 1; s < int(LogSite::Count); ++s) {
        for (int n : {1, 2, 5}) {
            const QByteArray name = "site " + QByteArray::number(s) + " from call " + QByteArray::number(n);
            QTest::newRow(name.constData()) << s << n;
        }
    }
}

void TestLogFaults::everySiteFailsInTurn()
{
    QFETCH(int, site);
    QFETCH(int, from);
    FailingSite& storage = *m_storage;
    TMemo memo;
    memo.resize(353, 201);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // Far more than the budget: most of it is sealed on disk.
    QByteArray expected;
    for (int i = 0; i < 5000; i += 100) {
        QByteArray chunk;
        for (int k = i; k < i + 100; ++k)
            chunk += LineOf(k) + (k + 1 < i + 100 ? "\n" : "");
        QVERIFY(QTest::qWaitFor([&] { return memo.ReadRoom()->MakeRoom(); }, 20000));
        memo.AddLine(chunk);
        expected += chunk + "\r\n";
    }
    QTRY_VERIFY(storage.Writes() > 10);

    storage.Arm(LogSite(site), from);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(accessible && accessible->textInterface());
    QAccessibleTextInterface* text = accessible->textInterface();
    for (int round = 0; round < 2; ++round) {
        // As a user drives it: keys and painting, through Qt's dispatch.
        QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(!memo.grab().isNull());
        QTest::keyClick(&memo, Qt::Key_PageDown);
        QTest::keyClick(&memo, Qt::Key_Down);
        QVERIFY(!memo.grab().isNull());
        // What a screen reader asks: the length, text at and around the
        // caret, a selection over everything.
        const int count = text->characterCount();
        int start = 0;
        int end = 0;
        const QString at = text->textAtOffset(count / 3, QAccessible::LineBoundary, &start, &end);
        if (!at.isEmpty())
            QVERIFY(end - start == at.size() && end <= count);
        const QString some = text->text(0, 100);
        QVERIFY(some.isEmpty() || some.size() <= 100);
        text->addSelection(0, count);
        text->selection(0, &start, &end);
        QVERIFY(start <= end && end <= count);
        QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(!memo.grab().isNull());
    }
    storage.Disarm();

    // Everything as it was: the bytes, the lines and the length as shown.
    memo.Select(0, 0);
    QCOMPARE(memo.Log().Size() >= expected.size(), true);
    const QByteArray all = memo.Log().ReadAll();
    QVERIFY(all.startsWith(expected) || storage.failed > 0);
    QCOMPARE(all.left(expected.size()), expected);
    QCOMPARE(text->characterCount(), int(Utf8::DisplayText(all).size()));
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTRY_VERIFY(memo.VisibleText().startsWith(u"line 0 "));
}

QTEST_MAIN(TestLogFaults)
#include "test_log_faults.moc"
