// The real window against a server that sends more than the log can keep:
// a small memory budget and a small disk for the log's spill file. Reading
// stops, the log says so once, nothing taken is lost, Disconnect works; and
// once the disk has room again, the rest of the stream arrives.
#include "LogStorageFake.h"
#include "support/MainWindowSession.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

const QByteArray FullMessage = "The log is full";

// Letters only, so the log's own CR LF after each read marks where one
// read ended and the payload can be told apart from them.
QByteArray Letters(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(9);
    for (char& c : bytes)
        c = char('a' + random.bounded(26));
    return bytes;
}

// The server's bytes as the log holds them: the log's lines after the
// "Connected" line, less the lines the window wrote itself.
QByteArray Payload(const QByteArray& log)
{
    QByteArray payload;
    const QList<QByteArray> lines = log.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(FullMessage))
            continue;
        if (lines[i].startsWith("Disconnected"))
            break;
        payload += lines[i].chopped(lines[i].endsWith('\r') ? 1 : 0);
    }
    return payload;
}

} // namespace

class TestLogFull : public QObject {
    Q_OBJECT

private slots:
    void pausesOnceFullAndLosesNothing_data();
    void pausesOnceFullAndLosesNothing();
    void cleanup() { LogStorageSystem::SetDefault(nullptr); }
};

void TestLogFull::pausesOnceFullAndLosesNothing_data()
{
    QTest::addColumn<bool>("diskFreesUp");
    QTest::newRow("disk stays full: disconnect") << false;
    QTest::newRow("disk frees up: reading goes on") << true;
}

void TestLogFull::pausesOnceFullAndLosesNothing()
{
    QFETCH(bool, diskFreesUp);
    QTemporaryDir cache;
    auto storage = std::make_shared<LogStorageFake>(qint64(1) << 20, cache.path());
    storage->SetCapacity(2 << 20);
    LogStorageSystem::SetDefault(storage);
    Session s;
    QVERIFY(s.shown());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));

    const QByteArray sent = Letters(16 << 20);
    server.send(sent);
    // Reading stops: the log stays short of the stream and says why.
    QTRY_VERIFY_WITH_TIMEOUT(s.log().contains(FullMessage), 20000);
    // And stays paused, saying so once, while it tries the disk again.
    const int refusedWhenFull = storage->Refused();
    QTRY_VERIFY_WITH_TIMEOUT(storage->Refused() > refusedWhenFull, 20000);
    const QByteArray payload = Payload(s.log());
    QVERIFY(payload.size() > (1 << 20) && payload.size() < sent.size());
    QVERIFY(sent.startsWith(payload));
    QCOMPARE(s.log().count(FullMessage), 1);
    QVERIFY(s.errors.isEmpty());
    QVERIFY(server.connected());

    if (diskFreesUp) {
        const qint64 paused = s.w->MemoServer->Log().Size();
        storage->SetCapacity(-1);
        QTRY_VERIFY_WITH_TIMEOUT(s.w->MemoServer->Log().Size() > paused, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Payload(s.log()), sent, 30000);
        QCOMPARE(s.log().count(FullMessage), 1);
    }
    QTest::mouseClick(s.w->ButtonDisconnect, Qt::LeftButton);
    QTRY_VERIFY(s.log().endsWith(line("Disconnected from localhost:" + QByteArray::number(server.port()))));
    QVERIFY(s.checkIdle());
    QVERIFY(s.errors.isEmpty());
    QCOMPARE(s.log().count(FullMessage), 1);
}

QTEST_MAIN(TestLogFull)
#include "test_log_full.moc"
