// Sending and receiving on an open connection: bytes the system does not
// take at once, a peer that went away, the server's close with data still
// to be read, a reset, failures raised to the caller, and reading held back
// (by the program, or by buffers with no room).

#include "Application.h"
#include "ReceiveBuffers.h"
#include "ReceivedText.h"
#include "SendDrain.h"
#include "SocketTestSupport.h"
#include "support/PendingEvents.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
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
        socket.SetPort(server.port());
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
        serverSide = server.accept();
        return serverSide >= 0;
    }
    int TakeServerSide() { return std::exchange(serverSide, -1); }
    TCustomWinSocket* Socket() { return socket.Socket(); }

    LoopbackServer server{AF_INET, LoopbackServer::Accepting::Manual};
    std::shared_ptr<ScriptedSystem> system = std::make_shared<ScriptedSystem>();
    TClientSocket socket;
    EventLog log;
    int serverSide = -1;
};

// A reader's buffers: memory of its own for each read, shorter than most
// reads ask for (as the log's is near a region's end); no room while
// `starved`, until Feed() says there is again.
struct TestBuffers : ReceiveBuffers {
    Room Take(qsizetype size) noexcept override
    {
        asked.push_back(size);
        if (starved) {
            ++refused;
            return {};
        }
        auto memory = std::make_shared<std::vector<char>>(std::min<qsizetype>(size, 100003));
        return {std::span<char>(*memory), memory};
    }
    void SetOnAvailable(std::function<void()> callback) override { onAvailable = std::move(callback); }
    void Sent() noexcept override { ++sent; }
    void Feed()
    {
        starved = false;
        if (onAvailable)
            onAvailable();
    }

    bool starved = false;
    int refused = 0;
    int sent = 0;
    std::vector<qsizetype> asked;
    std::function<void()> onAvailable;
};

} // namespace

class TestClientSocketTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingMovesWithoutAConnection();
    void sendEmptyText_data();
    void sendEmptyText();
    void sendMoreThanTheSystemTakes();
    void queuedBytesOutliveTheConnection_data();
    void queuedBytesOutliveTheConnection();
    void droppedBytesAreReportedLater_data();
    void droppedBytesAreReportedLater();
    void drainsBeyondTheCapEndTheOldest();
    void closeWaitsForAnEchoingServer_data();
    void closeWaitsForAnEchoingServer();
    void sendBeyondTheHighWaterMarkIsRefused();
    void oneTextBeyondTheBound_data();
    void oneTextBeyondTheBound();
    void exitWaitsBrieflyForTheDrain_data();
    void exitWaitsBrieflyForTheDrain();
    void sendToClosedPeer_data();
    void sendToClosedPeer();
    void serverClosesWithDataWaiting_data();
    void serverClosesWithDataWaiting();
    void connectionReset_data();
    void connectionReset();
    void receiveFailureRaisesToTheCaller();
    void unreadDataIsAnnouncedOnce();
    void readHandlerWithItsOwnLoop_data();
    void readHandlerWithItsOwnLoop();
    void oneReadTakesAtMostOneMiB();
    void noBufferStopsReadingUntilThereIsRoom_data();
    void noBufferStopsReadingUntilThereIsRoom();
    void stopAndStartReading_data();
    void stopAndStartReading();

private:
    std::unique_ptr<TApplication> m_application;
};

void TestClientSocketTransfer::initTestCase()
{
    m_application = std::make_unique<TApplication>();
    QVERIFY(LoopbackServer().listening());
}

void TestClientSocketTransfer::nothingMovesWithoutAConnection()
{
    TestBuffers buffers;
    Connection c;
    c.Socket()->SetReceiveBuffers(&buffers);
    QCOMPARE(c.Socket()->SendText("early"), 0);
    QCOMPARE(c.Socket()->ReceiveText().Bytes(), QByteArray());
    QCOMPARE(c.Socket()->ReceiveLength(), 0);

    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    // Connected, nothing waiting: empty, not an error, and no buffer taken.
    const TReceivedText nothing = c.Socket()->ReceiveText();
    QVERIFY(nothing.IsEmpty() && !nothing.IsNoBuffer());
    QVERIFY(buffers.asked.empty());
    QCOMPARE(c.Socket()->ReceiveLength(), 0);

    c.socket.Close();
    QCOMPARE(c.Socket()->SendText("late"), 0);
    QTRY_VERIFY(peer.endOfStream);
    QCOMPARE(peer.received, QByteArray());
    QCOMPARE(c.log.entries, kConnected + QStringList{"Disconnect c=1"});
    QCOMPARE(buffers.sent, 0); // no reply is due for what was not sent
}

void TestClientSocketTransfer::sendEmptyText_data()
{
    QTest::addColumn<int>("sendErrno");
    QTest::newRow("the system takes it") << 0;
    // Nothing is queued then, so no OnWrite may follow.
    QTest::newRow("the system would block") << EAGAIN;
}

void TestClientSocketTransfer::sendEmptyText()
{
    QFETCH(int, sendErrno);
    TestBuffers buffers;
    Connection c;
    c.Socket()->SetReceiveBuffers(&buffers);
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    c.system->sendErrno = sendErrno;
    QCOMPARE(c.Socket()->SendText(QByteArray()), 0);
    c.system->sendErrno = 0;
    QCOMPARE(c.system->zeroLengthSends, 1);
    QCOMPARE(c.Socket()->PendingSendLength(), 0);
    QCOMPARE(buffers.sent, 0);
    QCOMPARE(c.Socket()->SendText("x"), 1);
    QCOMPARE(buffers.sent, 1);
    QTRY_COMPARE(peer.received, QByteArray("x"));
    QCOMPARE(c.log.entries, kConnected);
    QVERIFY(c.Socket()->Connected());
}

void TestClientSocketTransfer::sendMoreThanTheSystemTakes()
{
    TestBuffers buffers;
    Connection c;
    c.Socket()->SetReceiveBuffers(&buffers);
    c.system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());

    const QByteArray payload = Pattern(kLarge);
    const int taken = c.Socket()->SendText(payload);
    QVERIFY2(taken > 0 && taken < payload.size(), qPrintable(QString::number(taken)));
    QCOMPARE(c.Socket()->PendingSendLength(), payload.size() - taken);
    // Queued behind what still waits, so nothing is taken now.
    QCOMPARE(c.Socket()->SendText("tail"), 0);
    QCOMPARE(buffers.sent, 2); // queued texts are on their way too

    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), payload.size() + 4, 120000);
    QVERIFY(peer.received == payload + "tail");
    QTRY_COMPARE(c.log.entries, kConnected + QStringList{"Write c=1"});
    QCOMPARE(c.Socket()->PendingSendLength(), 0);
}

enum Ending { ByClose, ByServerHalfClose, ByDestruction, ByReopen };

void TestClientSocketTransfer::queuedBytesOutliveTheConnection_data()
{
    QTest::addColumn<int>("ending");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("Close") << int(ByClose) << kConnected + QStringList{"Disconnect c=1"};
    QTest::newRow("server half-closes") << int(ByServerHalfClose) << kConnected + QStringList{"Disconnect c=1"};
    QTest::newRow("component destroyed") << int(ByDestruction) << kConnected;
    QTest::newRow("re-opened") << int(ByReopen) << kConnected + QStringList{"Disconnect c=1"} + kConnected;
}

// The end of a connection with bytes still queued: the window's events come
// at once, and every byte still reaches a peer that goes on reading.
void TestClientSocketTransfer::queuedBytesOutliveTheConnection()
{
    QFETCH(int, ending);
    QFETCH(QStringList, entries);

    auto c = std::make_unique<Connection>();
    c->system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c->Establish());
    Peer peer(c->TakeServerSide());
    peer.readChunk = 16 * 1024; // a slow reader

    const QByteArray payload = Pattern(kLarge);
    const int taken = c->Socket()->SendText(payload);
    QVERIFY(taken < payload.size());
    QStringList log;
    switch (ending) {
    case ByClose:
        c->socket.Close();
        break;
    case ByServerHalfClose:
        ::shutdown(peer.fd, SHUT_WR);
        QTRY_VERIFY(!c->socket.Active());
        break;
    case ByDestruction: {
        log = c->log.entries;
        c.reset(); // the component goes with its fixture; the peer stays
        break;
    }
    case ByReopen:
        c->socket.Open();
        QTRY_VERIFY(c->Socket()->Connected());
        break;
    }
    if (c) {
        QCOMPARE(c->Socket()->PendingSendLength(), 0);
        QTRY_COMPARE(c->log.entries, entries);
    } else {
        QCOMPARE(log, entries);
    }

    QTRY_VERIFY_WITH_TIMEOUT(peer.endOfStream, 60000);
    QCOMPARE(peer.received.size(), payload.size());
    QVERIFY(peer.received == payload);
    QTRY_COMPARE(SendDrain::Running(), 0);
    if (c)
        QCOMPARE(c->log.entries, entries); // nothing was dropped
}

void TestClientSocketTransfer::droppedBytesAreReportedLater_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("the peer never reads") << false;
    QTest::newRow("the peer resets") << true;
}

// Bytes that finally cannot go are reported by their exact number (what was
// queued and what the system never got acknowledged), after the
// disconnection, and the peer gets exactly the others, in order.
void TestClientSocketTransfer::droppedBytesAreReportedLater()
{
    QFETCH(bool, reset);

    Connection c;
    c.system->sendBuffer = kSmallSendBuffer;
    c.system->drainTimeout = reset ? 60s : 300ms;
    QVERIFY(c.Establish());
    const QByteArray payload = Pattern(kLarge);
    const int taken = c.Socket()->SendText(payload);
    QVERIFY(taken < payload.size());
    const qsizetype queued = c.Socket()->PendingSendLength();
    c.socket.Close();
    const QStringList closed = kConnected + QStringList{"Disconnect c=1"};
    QCOMPARE(c.log.entries, closed);
    QCOMPARE(SendDrain::Running(), 1);

    Peer peer(c.TakeServerSide());
    peer.readChunk = 0; // not a byte, for now
    if (reset)
        peer.Reset();
    QTRY_COMPARE_WITH_TIMEOUT(c.log.entries.size(), closed.size() + 1, 20000);
    const QString report = c.log.entries.last();
    QVERIFY2(report.startsWith("SendDropped "), qPrintable(report));
    const qsizetype dropped = report.mid(12).toLongLong();
    QVERIFY2(dropped > queued && dropped <= payload.size(), qPrintable(report));
    QCOMPARE(SendDrain::Running(), 0);

    if (!reset) {
        // Everything the peer had acknowledged still arrives; nothing
        // reported as dropped does.
        peer.readChunk = 64 * 1024;
        QTRY_VERIFY_WITH_TIMEOUT(peer.endOfStream || peer.wasReset, 30000);
        QCOMPARE(peer.received.size() + dropped, payload.size());
        QVERIFY(payload.startsWith(peer.received));
    }
    DeliverPendingEvents();
    QCOMPARE(c.log.entries.size(), closed.size() + 1);
}

// Servers that never read cannot hold more than a few connections open in
// the background: one drain too many ends the oldest, which is reported.
void TestClientSocketTransfer::drainsBeyondTheCapEndTheOldest()
{
    const auto reported = [](const Connection& c) { return c.log.entries.last().startsWith("SendDropped "); };
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i <= SendDrain::MaxRunning; ++i) {
        auto c = std::make_unique<Connection>();
        c->system->sendBuffer = kSmallSendBuffer;
        c->system->drainTimeout = 60s;
        QVERIFY(c->Establish());
        c->Socket()->SendText(Pattern(kLarge));
        QVERIFY(c->Socket()->PendingSendLength() > 0);
        c->socket.Close();
        connections.push_back(std::move(c));
    }
    QCOMPARE(SendDrain::Running(), SendDrain::MaxRunning);
    QTRY_VERIFY(reported(*connections.front()));
    for (size_t i = 1; i < connections.size(); ++i)
        QVERIFY2(!reported(*connections[i]), qPrintable(QString::number(i)));

    // The servers go away; their drains end on the reset.
    connections.clear();
    QTRY_COMPARE_WITH_TIMEOUT(SendDrain::Running(), 0, 20000);
}

void TestClientSocketTransfer::closeWaitsForAnEchoingServer_data()
{
    QTest::addColumn<bool>("queueEmpty");
    QTest::addColumn<int>("drainMs");
    QTest::newRow("queue full") << false << 60000;
    QTest::newRow("queue empty, the system's buffer full") << true << 60000;
    QTest::newRow("queue full, out of time") << false << 300;
    QTest::newRow("queue empty, out of time") << true << 300;
}

// A slow server that sends back what it reads: the close keeps reading and
// dropping its echo until it has acknowledged every byte, so a reset never
// throws away what the system still held. Every byte arrives, or exactly
// those that did not are reported.
void TestClientSocketTransfer::closeWaitsForAnEchoingServer()
{
    QFETCH(bool, queueEmpty);
    QFETCH(int, drainMs);

    Connection c;
    c.system->sendBuffer = queueEmpty ? 4 * 1024 * 1024 : kSmallSendBuffer;
    c.system->drainTimeout = std::chrono::milliseconds(drainMs);
    c.log.readOnRead = false; // the echo piles up unread, as between reads
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    // A small window: the server's system acknowledges only as it reads.
    const int receiveBuffer = 32 * 1024;
    ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    peer.readChunk = 16 * 1024;
    peer.echoes = true;

    const QByteArray payload = Pattern(queueEmpty ? 2 * 1024 * 1024 : kLarge);
    c.Socket()->SendText(payload);
    QCOMPARE(c.Socket()->PendingSendLength() == 0, queueEmpty);
    QTRY_VERIFY(c.Socket()->ReceiveLength() > 0);
    const int held = c.system->BytesUnacknowledged(c.Socket()->SocketHandle());
    QVERIFY2(held > (queueEmpty ? 256 * 1024 : 0), qPrintable(QString::number(held)));
    c.socket.Close();

    const QStringList closed = kConnected + QStringList{"Disconnect c=1"};
    const auto events = [&] { return c.log.entries.filter(QRegularExpression("^(?!Read )")); };
    QTRY_VERIFY_WITH_TIMEOUT(SendDrain::Running() == 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.endOfStream || peer.wasReset, 60000);
    qsizetype dropped = 0;
    if (drainMs < 1000) {
        QTRY_COMPARE(events().size(), closed.size() + 1);
        dropped = events().last().mid(12).toLongLong();
        QVERIFY2(dropped > 0, qPrintable(events().last()));
    } else {
        QVERIFY(peer.endOfStream); // a half-close after the data, not a reset
        // A report of the ended drain would already be posted.
        QVERIFY(PostedEventsDelivered());
        QCOMPARE(events(), closed);
    }
    QCOMPARE(peer.received.size() + dropped, payload.size());
    QVERIFY(payload.startsWith(peer.received));
}

void TestClientSocketTransfer::exitWaitsBrieflyForTheDrain_data()
{
    QTest::addColumn<bool>("peerReads");
    QTest::newRow("the peer reads") << true;
    QTest::newRow("the peer never reads") << false;
}

// At the end of the program the drains get a short wait: what goes in that
// time arrives, the rest is given up without a report, and no socket is
// left open.
void TestClientSocketTransfer::exitWaitsBrieflyForTheDrain()
{
    QFETCH(bool, peerReads);
    auto c = std::make_unique<Connection>();
    c->system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c->Establish());
    Peer peer(c->TakeServerSide());
    peer.readChunk = 0;
    const QByteArray payload = Pattern(2 * 1024 * 1024);
    QVERIFY(c->Socket()->SendText(payload) < payload.size());
    c->socket.Close();
    QCOMPARE(SendDrain::Running(), 1);

    // Reading runs on its own, as a server would, while the wait runs.
    std::thread reader;
    if (peerReads) {
        const int fd = std::exchange(peer.fd, -1);
        reader = std::thread([fd, &peer] {
            char buffer[65536];
            for (;;) {
                pollfd readable{fd, POLLIN, 0};
                ::poll(&readable, 1, 5000);
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0 && errno != EAGAIN)
                    break;
                if (got > 0)
                    peer.received.append(buffer, got);
            }
            ::close(fd);
        });
    }
    const QStringList before = c->log.entries;
    SendDrain::FinishAll(peerReads ? 20s : 200ms);
    QCOMPARE(SendDrain::Running(), 0);
    if (reader.joinable())
        reader.join();
    QCoreApplication::processEvents();
    QCOMPARE(c->log.entries, before); // no report: the program is ending
    if (peerReads)
        QVERIFY(peer.received == payload);
}

// Heap bytes in use, or -1 where a sanitizer's allocator hides them.
static qsizetype HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return -1;
#else
    return static_cast<qsizetype>(mallinfo2().uordblks);
#endif
}

// A server that does not read: the queue stops at its bound, a send beyond
// it is refused whole and says why, and the connection goes on.
void TestClientSocketTransfer::sendBeyondTheHighWaterMarkIsRefused()
{
    TestBuffers buffers;
    Connection c;
    c.Socket()->SetReceiveBuffers(&buffers);
    c.system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c.Establish());
    constexpr qsizetype kText = 1024 * 1024;

    const qsizetype heapBefore = HeapInUse();
    QByteArray accepted;
    QString refusal;
    for (int i = 0; i < 64 && refusal.isEmpty(); ++i) {
        // Texts converted from the field carry spare capacity; the queue
        // must not keep it.
        QByteArray text;
        text.reserve(3 * kText);
        text.append(Pattern(kText + i));
        const qsizetype before = c.Socket()->PendingSendLength();
        try {
            c.Socket()->SendText(text);
            accepted += text;
        } catch (const ESocketError& e) {
            refusal = QString::fromUtf8(e.Message());
            QCOMPARE(c.Socket()->PendingSendLength(), before); // nothing of it was taken
            QCOMPARE(buffers.sent, i);                         // nor is a reply due
        }
    }
    QVERIFY2(refusal.startsWith("The server is not reading"), qPrintable(refusal));
    const qsizetype queued = c.Socket()->PendingSendLength();
    QVERIFY(queued <= SendQueue::HighWaterMark);
    QVERIFY(queued > SendQueue::HighWaterMark - 2 * kText);
    const qsizetype heapAfter = HeapInUse();
    if (heapBefore >= 0) {
        const double perByte = double(heapAfter - heapBefore) / double(queued);
        qInfo("queued %lld bytes for %.3f bytes of heap each", qlonglong(queued), perByte);
        QVERIFY2(perByte < 1.1, qPrintable(QString::number(perByte)));
    }
    QVERIFY(c.Socket()->Connected());
    QCOMPARE(c.log.entries, kConnected);

    // Once the server reads, everything accepted arrives and sending works.
    Peer peer(c.TakeServerSide());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), accepted.size(), 60000);
    QVERIFY(peer.received == accepted);
    QTRY_COMPARE(c.log.entries, kConnected + QStringList{"Write c=1"});
    QCOMPARE(c.Socket()->SendText("more"), 4);
    QTRY_VERIFY(peer.received.endsWith("more"));
}

void TestClientSocketTransfer::oneTextBeyondTheBound_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("goes");
    QTest::newRow("24 MiB") << qsizetype(24 * 1024 * 1024) << false;
    QTest::newRow("the bound and what the system takes") << SendQueue::HighWaterMark + 16 * 1024 << true;
}

// The bound is on what would wait in the queue, whatever the size of the
// one text: a text the system and the queue cannot take together is refused
// before a byte of it goes; one they can take goes.
void TestClientSocketTransfer::oneTextBeyondTheBound()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, goes);
    Connection c;
    c.system->sendBuffer = kSmallSendBuffer;
    QVERIFY(c.Establish());
    const QByteArray text = Pattern(size);
    QString refusal;
    try {
        c.Socket()->SendText(text);
    } catch (const ESocketError& e) {
        refusal = QString::fromUtf8(e.Message());
    }
    QVERIFY(c.Socket()->Connected());
    if (!goes) {
        QVERIFY2(refusal.startsWith("The server is not reading: 0 bytes"), qPrintable(refusal));
        QCOMPARE(c.Socket()->PendingSendLength(), 0);
        QCOMPARE(c.system->BytesUnacknowledged(c.Socket()->SocketHandle()), 0);
        QCOMPARE(c.Socket()->SendText("x"), 1); // the connection goes on
        return;
    }
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    QVERIFY(c.Socket()->PendingSendLength() > 0);
    QVERIFY(c.Socket()->PendingSendLength() <= SendQueue::HighWaterMark);
    Peer peer(c.TakeServerSide());
    QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), text.size(), 60000);
    QVERIFY(peer.received == text);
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
    DeliverPendingEvents();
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
    QCOMPARE(c.log.entries, kConnected + QStringList({"Read c=1", "Error eeReceive 10054 c=1", "Disconnect c=1"}));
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
    DeliverPendingEvents();
    QCOMPARE(c.log.entries, kConnected + QStringList{"Read c=1"});

    // ...until the program reads, whenever it does.
    QCOMPARE(c.Socket()->ReceiveText().Bytes(), QByteArray("a"));
    QCOMPARE(::send(c.serverSide, "b", 1, MSG_NOSIGNAL), ssize_t(1));
    QTRY_COMPARE(c.log.entries, kConnected + QStringList({"Read c=1", "Read c=1"}));
    QCOMPARE(c.Socket()->ReceiveText().Bytes(), QByteArray("b"));

    // The server's close is still noticed once the data has been read.
    ::close(c.TakeServerSide());
    QTRY_COMPARE(c.log.entries.last(), QStringLiteral("Disconnect c=1"));
}

void TestClientSocketTransfer::readHandlerWithItsOwnLoop_data()
{
    QTest::addColumn<bool>("reads");
    QTest::newRow("reads after its loop") << true;
    QTest::newRow("leaves the bytes") << false;
}

// A read handler that runs a loop of its own (as a modal box does) is not
// entered again from it while the bytes wait; what it does before it
// returns decides what follows: reading goes on after a read, and waits for
// the program otherwise.
void TestClientSocketTransfer::readHandlerWithItsOwnLoop()
{
    QFETCH(bool, reads);
    Connection c;
    c.log.readOnRead = false;
    int calls = 0;
    int depth = 0;
    int deepest = 0;
    c.log.action = [&](const QString& event) {
        if (event != "Read")
            return;
        ++calls;
        deepest = qMax(deepest, ++depth);
        if (calls == 1) {
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (reads)
            c.log.received += c.Socket()->ReceiveText().View();
        --depth;
    };
    QVERIFY(c.Establish());
    QCOMPARE(::send(c.serverSide, "a", 1, MSG_NOSIGNAL), ssize_t(1));
    QTRY_COMPARE(calls, 1);
    QTRY_COMPARE(depth, 0);
    DeliverPendingEvents();
    QCOMPARE(deepest, 1);
    QCOMPARE(calls, 1);
    if (!reads)
        QCOMPARE(c.Socket()->ReceiveText().Bytes(), QByteArray("a"));
    QCOMPARE(::send(c.serverSide, "b", 1, MSG_NOSIGNAL), ssize_t(1));
    QTRY_COMPARE(calls, 2);
    if (reads)
        QCOMPARE(c.log.received, QByteArray("ab"));
    else
        QCOMPARE(c.Socket()->ReceiveText().Bytes(), QByteArray("b"));
}

// A flood is offered in reads of at most 1 MiB, each stamped with the time
// it returned, and all of it arrives in order.
void TestClientSocketTransfer::oneReadTakesAtMostOneMiB()
{
    Connection c;
    c.log.readOnRead = false;
    QList<qsizetype> sizes;
    bool stamped = true;
    c.log.action = [&](const QString& event) {
        if (event != "Read")
            return;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const TReceivedText chunk = c.Socket()->ReceiveText();
        stamped = stamped && chunk.Time() >= before && chunk.Time() <= QDateTime::currentMSecsSinceEpoch();
        sizes << chunk.Size();
        c.log.received += chunk.View();
    };
    QVERIFY(c.Establish());
    // Room for more than one read's worth to wait on the client's side.
    const int receiveBuffer = 4 * 1024 * 1024;
    ::setsockopt(c.Socket()->SocketHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    Peer peer(c.TakeServerSide());
    const QByteArray flood = Pattern(3 * 1024 * 1024 + 17);
    peer.Send(flood, false);
    QTRY_COMPARE_WITH_TIMEOUT(c.log.received.size(), flood.size(), 30000);
    QVERIFY(c.log.received == flood);
    QVERIFY(!sizes.contains(0));
    for (qsizetype size : sizes)
        QVERIFY2(size <= TCustomWinSocket::MaxReadPerEvent, qPrintable(QString::number(size)));
    QVERIFY(stamped);
    qInfo("largest read: %lld bytes", qlonglong(*std::max_element(sizes.begin(), sizes.end())));
}

void TestClientSocketTransfer::noBufferStopsReadingUntilThereIsRoom_data()
{
    QTest::addColumn<int>("starveAtRead");
    QTest::addColumn<bool>("roomInsideTheHandler");
    QTest::newRow("the first read") << 1 << false;
    QTest::newRow("a later read") << 3 << false;
    QTest::newRow("room again before the handler returns") << 2 << true;
}

// A read that finds no buffer takes nothing and raises nothing; read events
// stop until the buffers say there is room, and then every byte comes, in
// order, through OnRead.
void TestClientSocketTransfer::noBufferStopsReadingUntilThereIsRoom()
{
    QFETCH(int, starveAtRead);
    QFETCH(bool, roomInsideTheHandler);
    TestBuffers buffers;
    Connection c;
    c.Socket()->SetReceiveBuffers(&buffers);
    c.log.readOnRead = false;
    int reads = 0;
    int noBuffer = 0;
    c.log.action = [&](const QString& event) {
        if (event != "Read")
            return;
        if (++reads == starveAtRead)
            buffers.starved = true;
        const TReceivedText text = c.Socket()->ReceiveText();
        if (text.IsNoBuffer()) {
            ++noBuffer;
            if (roomInsideTheHandler)
                buffers.Feed();
        }
        c.log.received += text.View();
    };
    QVERIFY(c.Establish());
    const int receiveBuffer = 4 * 1024 * 1024;
    ::setsockopt(c.Socket()->SocketHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    Peer peer(c.TakeServerSide());
    const QByteArray flood = Pattern(3 * 1024 * 1024 + 17);
    peer.Send(flood, false);

    if (!roomInsideTheHandler) {
        QTRY_COMPARE_WITH_TIMEOUT(buffers.refused, 1, 30000);
        QVERIFY(c.Socket()->ReceiveLength() > 0);
        QVERIFY(SocketsPolled()); // the bytes wait, unannounced
        QCOMPARE(reads, starveAtRead);
        QCOMPARE(buffers.refused, 1);
        QVERIFY(c.log.received.size() < flood.size());
        buffers.Feed();
    }
    QTRY_COMPARE_WITH_TIMEOUT(c.log.received.size(), flood.size(), 30000);
    QVERIFY(c.log.received == flood);
    QCOMPARE(noBuffer, 1);
    for (qsizetype size : buffers.asked)
        QVERIFY(size > 0 && size <= TCustomWinSocket::MaxReadPerEvent);
    QCOMPARE(c.log.entries.filter(QRegularExpression("^(Error|Raised|Disconnect)")), QStringList());
    QVERIFY(c.Socket()->Connected());
}

void TestClientSocketTransfer::stopAndStartReading_data()
{
    QTest::addColumn<bool>("byTheReadHandler");
    QTest::newRow("stopped before the bytes come") << false;
    QTest::newRow("stopped by the read handler") << true;
}

// Stopped, the socket offers nothing, not even the server's close: the bytes
// wait with the system. Started again, every byte comes through OnRead, and
// then the close.
void TestClientSocketTransfer::stopAndStartReading()
{
    QFETCH(bool, byTheReadHandler);
    Connection c;
    c.log.action = [&](const QString& event) {
        if (event == "Read" && byTheReadHandler)
            c.Socket()->StopReading();
    };
    QVERIFY(c.Establish());
    Peer peer(c.TakeServerSide());
    QByteArray expected;
    if (byTheReadHandler) {
        peer.Send("first", false);
        QTRY_COMPARE(c.log.received, QByteArray("first"));
        expected = "first";
    } else {
        c.Socket()->StopReading();
    }
    QVERIFY(c.Socket()->ReadingStopped());
    const QStringList before = c.log.entries;

    const QByteArray rest = Pattern(32 * 1024);
    QCOMPARE(::send(peer.fd, rest.constData(), size_t(rest.size()), MSG_NOSIGNAL), ssize_t(rest.size()));
    peer.CloseNow();
    QTRY_COMPARE(c.Socket()->ReceiveLength(), int(rest.size()));
    DeliverPendingEvents();
    QCOMPARE(c.log.entries, before);

    c.log.action = nullptr;
    c.Socket()->StartReading();
    QTRY_COMPARE(c.log.entries.last(), QStringLiteral("Disconnect c=1"));
    QCOMPARE(c.log.received, expected + rest);
    const QStringList after = c.log.entries.mid(before.size());
    QCOMPARE(after.count("Read c=1"), after.size() - 1);
}

QTEST_MAIN(TestClientSocketTransfer)
#include "tst_clientsocket_transfer.moc"
