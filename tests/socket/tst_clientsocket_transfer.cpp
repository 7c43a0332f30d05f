// Sending and receiving on an open connection: bytes the system does not
// take at once, a peer that went away, the server's close with data still
// to be read, a reset, and failures raised to the caller.

#include "Application.h"
#include "SocketTestSupport.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kLarge = 8 * 1024 * 1024;
constexpr int kSmallSendBuffer = 64 * 1024;
const QStringList kConnected{"Lookup c=0", "Connecting c=0", "Connect c=1"};

// A component connected to a loopback server; the server's end is left for
// the test to take.
struct Connection {
    Connection() : log(&socket)
    {
        socket.SetSystemForTesting(system);
        socket.SetHost("127.0.0.1");
        socket.SetPort(server.Port());
    }
    ~Connection()
    {
        if (serverSide >= 0)
            ::close(serverSide);
    }

    bool Establish()
    {
        socket.Open();
        if (!QTest::qWaitFor([&] { return socket.Socket()->Connected(); }))
            return false;
        serverSide = server.Accept();
        return serverSide >= 0;
    }
    int TakeServerSide() { return std::exchange(serverSide, -1); }
    TCustomWinSocket* Socket() { return socket.Socket(); }

    LoopbackServer server;
    std::shared_ptr<ScriptedSystem> system = std::make_shared<ScriptedSystem>();
    TClientSocket socket;
    EventLog log;
    int serverSide = -1;
};

} // namespace

class TestClientSocketTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingMovesWithoutAConnection();
    void sendEmptyText();
    void sendMoreThanTheSystemTakes();
    void closeDiscardsWaitingBytes();
    void sendToClosedPeer_data();
    void sendToClosedPeer();
    void serverClosesWithDataWaiting_data();
    void serverClosesWithDataWaiting();
    void connectionReset_data();
    void connectionReset();
    void receiveFailureRaisesToTheCaller();
    void unreadDataIsAnnouncedOnce();

private:
    std::unique_ptr<TApplication> m_application;
};

void TestClientSocketTransfer::initTestCase()
{
    m_application = std::make_unique<TApplication>();
    QVERIFY(LoopbackServer().Listening());
}

void TestClientSocketTransfer::nothingMovesWithoutAConnection()
{
    Connection c;
    QCOMPARE(c.Socket()->SendText("early"), 0);
    QCOMPARE(c.Socket()->ReceiveText(), QByteArray());
    QCOMPARE(c.Socket()->ReceiveLength(), 0);

    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    // Connected, nothing waiting: empty, not an error.
    QCOMPARE(c.Socket()->ReceiveText(), QByteArray());
    QCOMPARE(c.Socket()->ReceiveLength(), 0);

    c.socket.Close();
    QCOMPARE(c.Socket()->SendText("late"), 0);
    QTRY_VERIFY(peer.endOfStream);
    QCOMPARE(peer.received, QByteArray());
    QCOMPARE(c.log.entries, kConnected + QStringList{"Disconnect c=1"});
}

void TestClientSocketTransfer::sendEmptyText()
{
    Connection c;
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    QCOMPARE(c.Socket()->SendText(QByteArray()), 0);
    QCOMPARE(c.system->zeroLengthSends, 1);
    QCOMPARE(c.Socket()->SendText("x"), 1);
    QTRY_COMPARE(peer.received, QByteArray("x"));
    QCOMPARE(c.log.entries, kConnected);
    QVERIFY(c.Socket()->Connected());
}

void TestClientSocketTransfer::sendMoreThanTheSystemTakes()
{
    Connection c;
    c.system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());

    const QByteArray payload = Pattern(kLarge);
    const int taken = c.Socket()->SendText(payload);
    QVERIFY2(taken > 0 && taken < payload.size(), qPrintable(QString::number(taken)));
    QCOMPARE(c.Socket()->PendingSendLength(), payload.size() - taken);
    // Queued behind what still waits, so nothing is taken now.
    QCOMPARE(c.Socket()->SendText("tail"), 0);

    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), payload.size() + 4, 120000);
    QVERIFY(peer.received == payload + "tail");
    QTRY_COMPARE(c.log.entries, kConnected + QStringList{"Write c=1"});
    QCOMPARE(c.Socket()->PendingSendLength(), 0);
}

void TestClientSocketTransfer::closeDiscardsWaitingBytes()
{
    Connection c;
    c.system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());

    const QByteArray payload = Pattern(kLarge);
    const int taken = c.Socket()->SendText(payload);
    QVERIFY(taken < payload.size());
    c.socket.Close();
    QCOMPARE(c.Socket()->PendingSendLength(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(peer.endOfStream, 60000);
    QCOMPARE(peer.received.size(), qsizetype(taken));
    QVERIFY(payload.startsWith(peer.received));
    QCOMPARE(c.log.entries, kConnected + QStringList{"Disconnect c=1"});
}

void TestClientSocketTransfer::sendToClosedPeer_data()
{
    QTest::addColumn<bool>("keepNumber");
    QTest::newRow("handler clears the number") << false;
    QTest::newRow("handler keeps the number") << true;
}

void TestClientSocketTransfer::sendToClosedPeer()
{
    QFETCH(bool, keepNumber);

    Connection c;
    if (keepNumber)
        c.log.errorCodeLeft.reset();
    QVERIFY(c.Establish());
    ::close(c.TakeServerSide());

    // Done without returning to the event loop, which would notice the
    // server's close first. The first send still goes out; the peer answers
    // it with a reset, after which a send fails with EPIPE, and would end
    // the program with SIGPIPE if that were not suppressed.
    QCOMPARE(c.Socket()->SendText("a"), 1);
    pollfd watched{c.Socket()->SocketHandle(), 0, 0};
    QVERIFY(::poll(&watched, 1, 10000) == 1 && (watched.revents & POLLERR));

    QByteArray raised;
    try {
        QCOMPARE(c.Socket()->SendText("b"), 0);
    } catch (const ESocketError& e) {
        raised = e.Message();
    }
    const QByteArray expected = QByteArray("Windows socket error: ") + std::strerror(EPIPE) + " (10058), on API 'send'";
    QCOMPARE(raised, keepNumber ? expected : QByteArray());
    // The raise went to the caller, not to the error display.
    QCOMPARE(c.log.entries, kConnected + QStringList({"Error eeSend 10058 c=1", "Disconnect c=1"}));
    QVERIFY(!c.socket.Active());
}

void TestClientSocketTransfer::serverClosesWithDataWaiting_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("allBeforeTheClientLooks");

    // Everything, close included, has arrived before the client reads a byte.
    QTest::newRow("all waiting at the close") << qsizetype(32 * 1024) << true;
    QTest::newRow("close right behind a stream") << qsizetype(1024 * 1024) << false;
}

void TestClientSocketTransfer::serverClosesWithDataWaiting()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, allBeforeTheClientLooks);

    Connection c;
    qsizetype receivedAtDisconnect = -1;
    c.log.action = [&](const QString& event) {
        if (event == "Disconnect")
            receivedAtDisconnect = c.log.received.size();
    };
    QVERIFY(c.Establish());
    const QByteArray payload = Pattern(size);
    Peer peer(c.TakeServerSide());
    if (allBeforeTheClientLooks) {
        QCOMPARE(::send(peer.fd, payload.constData(), size_t(size), MSG_NOSIGNAL), ssize_t(size));
        peer.CloseNow();
    } else {
        peer.Send(payload, true);
    }

    QTRY_VERIFY_WITH_TIMEOUT(receivedAtDisconnect >= 0, 60000);
    QCOMPARE(receivedAtDisconnect, size);
    QVERIFY(c.log.received == payload);
    const QStringList after = c.log.entries.mid(kConnected.size());
    QVERIFY(!after.isEmpty());
    QCOMPARE(after.last(), QStringLiteral("Disconnect c=1"));
    QCOMPARE(after.count("Read c=1"), after.size() - 1);
    QVERIFY(!c.socket.Active());
}

void TestClientSocketTransfer::connectionReset_data()
{
    QTest::addColumn<bool>("keepNumber");
    QTest::addColumn<QStringList>("events");

    const QStringList reset{"Error eeReceive 10054 c=1", "Disconnect c=1"};
    QTest::newRow("handler clears the number") << false << reset;
    QTest::newRow("handler keeps the number")
        << true
        << reset + QStringList{QStringLiteral("Raised Windows socket error: %1 (10054), on API 'recv'")
                                   .arg(QString::fromLocal8Bit(std::strerror(ECONNRESET)))};
}

void TestClientSocketTransfer::connectionReset()
{
    QFETCH(bool, keepNumber);
    QFETCH(QStringList, events);

    Connection c;
    if (keepNumber)
        c.log.errorCodeLeft.reset();
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    peer.Reset();
    QTRY_COMPARE(c.log.entries, kConnected + events);
    QTest::qWait(100);
    QCOMPARE(c.log.entries, kConnected + events);
    QVERIFY(!c.Socket()->Connected());
    QVERIFY(!c.socket.Active());
}

void TestClientSocketTransfer::receiveFailureRaisesToTheCaller()
{
    Connection c;
    c.log.errorCodeLeft.reset();
    c.log.readOnRead = false;
    c.system->recvErrno = ECONNRESET;
    QVERIFY(c.Establish());
    QCOMPARE(::send(c.serverSide, "hi", 2, MSG_NOSIGNAL), ssize_t(2));
    QTRY_COMPARE(c.log.entries, kConnected + QStringList{"Read c=1"});
    QCOMPARE(c.Socket()->ReceiveLength(), 2);

    QByteArray raised;
    try {
        c.Socket()->ReceiveText();
    } catch (const ESocketError& e) {
        raised = e.Message();
    }
    QCOMPARE(raised, QByteArray("Windows socket error: ") + std::strerror(ECONNRESET) + " (10054), on API 'recv'");
    QCOMPARE(c.log.entries,
             kConnected + QStringList({"Read c=1", "Error eeReceive 10054 c=1", "Disconnect c=1"}));
    QVERIFY(!c.socket.Active());
}

void TestClientSocketTransfer::unreadDataIsAnnouncedOnce()
{
    Connection c;
    c.log.readOnRead = false;
    QVERIFY(c.Establish());
    QCOMPARE(::send(c.serverSide, "a", 1, MSG_NOSIGNAL), ssize_t(1));
    QTRY_COMPARE(c.log.entries, kConnected + QStringList{"Read c=1"});
    // Left unread, the byte is not announced again on every turn of the
    // event loop...
    QTest::qWait(100);
    QCOMPARE(c.log.entries, kConnected + QStringList{"Read c=1"});

    // ...until the program reads, whenever it does.
    QCOMPARE(c.Socket()->ReceiveText(), QByteArray("a"));
    QCOMPARE(::send(c.serverSide, "b", 1, MSG_NOSIGNAL), ssize_t(1));
    QTRY_COMPARE(c.log.entries, kConnected + QStringList({"Read c=1", "Read c=1"}));
    QCOMPARE(c.Socket()->ReceiveText(), QByteArray("b"));

    // The server's close is still noticed once the data has been read.
    ::close(c.TakeServerSide());
    QTRY_COMPARE(c.log.entries.last(), QStringLiteral("Disconnect c=1"));
}

QTEST_MAIN(TestClientSocketTransfer)
#include "tst_clientsocket_transfer.moc"
