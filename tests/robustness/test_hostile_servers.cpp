// Servers that misbehave: the window keeps working, shows every byte it
// received and sends every byte it was given.
#include "SendDrain.h"
#include "SendQueue.h"
#include "SocketResolver.h"
#include "SocketSystem.h"
#include "log/Utf8.h"
#include "support/MainWindowSession.h"
#include "support/PendingEvents.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The log with the line breaks the log itself inserted removed; fair for
// data that holds no CR LF pair of its own.
QByteArray WithoutInsertedBreaks(QByteArray log)
{
    return log.replace("\r\n", "");
}

// A server on its own thread, for the client's queue to fill: it reads
// only while `reading` is set, `pause` between reads, sends back what it
// reads (as far as its buffer takes it) when it `echoes`, and shuts down its
// own sending side when `halfClose` is set, reading on. A small
// `receiveBuffer` makes its system acknowledge only as it reads. What it received is
// kept under a mutex; its size and the end of stream are also published
// atomically, for the UI thread to wait on.
struct ThreadServer {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 port = 0;
    std::atomic<bool> reading{true};
    std::atomic<bool> halfClose{false};
    std::atomic<bool> echoes{false};
    std::atomic<int> pauseMicroseconds{0};
    std::atomic<qsizetype> receivedSize{0};
    std::atomic<bool> endOfStream{false};
    std::atomic<bool> stop{false};

    explicit ThreadServer(int receiveBuffer = 0)
    {
        if (receiveBuffer > 0)
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ThreadServer()
    {
        stop = true;
        m_thread.join();
        ::close(listener);
    }
    QByteArray Received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void Serve()
    {
        int peer = -1;
        while (!stop && peer < 0) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0)
                peer = ::accept(listener, nullptr, nullptr);
        }
        bool halfClosed = false;
        char buffer[16 * 1024];
        while (!stop && peer >= 0) {
            if (halfClose && !halfClosed)
                halfClosed = ::shutdown(peer, SHUT_WR) == 0;
            if (!reading || endOfStream) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd readable{peer, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) {
                endOfStream = true;
                continue;
            }
            {
                std::lock_guard lock(m_mutex);
                m_received.append(buffer, got);
            }
            receivedSize += got;
            if (echoes)
                ::send(peer, buffer, size_t(got), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (pauseMicroseconds > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds.load()));
        }
        if (peer >= 0)
            ::close(peer);
    }

    std::thread m_thread;
    std::mutex m_mutex;
    QByteArray m_received;
};

// Pastes `text` into the data field and presses Enter.
void PasteAndSend(Session& s, const QByteArray& text)
{
    QApplication::clipboard()->setText(QString::fromLatin1(text));
    QTest::keyClick(s.w->EditClientData, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(s.w->EditClientData, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
}

// Letters, shifted by `part` so that texts differ and a lost or repeated
// one shows.
QByteArray Letters(qsizetype size, int part)
{
    QByteArray text(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        text[i] = char('A' + (i + part) % 26);
    return text;
}

// The real system, with queued bytes given up sooner than in use.
struct QuickDrainSystem : SocketSystem {
    std::chrono::milliseconds DrainTimeout() const override { return std::chrono::milliseconds(500); }
};

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A field of /proc/self/status, such as Threads or VmRSS (in kB).
long StatusField(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith(name + ':'))
            return row.mid(name.size() + 1).trimmed().split(' ').front().toLong();
    }
    return -1;
}

} // namespace

class TestHostileServers : public QObject {
    Q_OBJECT

private slots:
    void resetInTheMiddleOfAStream();
    void serverThatNeverReadsGetsEverythingLater();
    void queuedBytesArriveAfterTheEnd_data();
    void queuedBytesArriveAfterTheEnd();
    void serverThatNeverReadsIsRefusedAndToldAbout();
    void disconnectDuringASlowEcho_data();
    void disconnectDuringASlowEcho();
    void garbageIsShownWhole_data();
    void garbageIsShownWhole();
    void serverThatClosesAtOnceThousandTimes();
    void connectDisconnectSoakLeavesNothingBehind();
};

void TestHostileServers::resetInTheMiddleOfAStream()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray label = "localhost:" + QByteArray::number(server.port());
    QByteArray stream;
    for (int i = 0; i < 2000; ++i)
        stream += "line " + QByteArray::number(i) + "\n";
    server.send(stream);
    QTRY_VERIFY(s.log().contains("line 1999"));
    server.reset();
    QTRY_VERIFY(s.log().endsWith(line("Disconnected from " + label)));
    QVERIFY(s.log().endsWith(line("Socket Error - 10054") + line("Disconnected from " + label)));
    QVERIFY(WithoutInsertedBreaks(s.log()).contains(stream));
    QVERIFY(s.checkIdle());
    QVERIFY(s.connectBy(Way::Button));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    QVERIFY(s.errors.isEmpty());
}

void TestHostileServers::serverThatNeverReadsGetsEverythingLater()
{
    ThreadServer server;
    server.reading = false;
    Session s;
    QVERIFY(s.shown());
    s.typePort(server.port);
    QVERIFY(s.connectBy(Way::EnterInHost));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());

    // Four pasted texts of 2 MiB, far more than the socket buffers hold.
    QByteArray sent;
    for (int part = 0; part < 4; ++part) {
        const QByteArray text = Letters(2 * 1024 * 1024, part);
        PasteAndSend(s, text);
        sent += text + "\n";
    }
    // The window still answers while nothing is read.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(s.w->EditClientData->isEnabled());

    server.reading = true;
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedSize.load(), sent.size(), 60000);
    QVERIFY(server.Received() == sent);
    QVERIFY(s.errors.isEmpty());
}

// The end of a connection while MiBs still wait: the window shows it at
// once, and a server that goes on reading still gets every byte.
void TestHostileServers::queuedBytesArriveAfterTheEnd_data()
{
    QTest::addColumn<bool>("serverHalfCloses");
    QTest::newRow("Disconnect, slow reader") << false;
    QTest::newRow("server half-closes") << true;
}

void TestHostileServers::queuedBytesArriveAfterTheEnd()
{
    QFETCH(bool, serverHalfCloses);
    ThreadServer server;
    server.reading = false;          // until the connection has ended
    server.pauseMicroseconds = 1000; // then a slow reader: 16 KiB a millisecond
    Session s;
    QVERIFY(s.shown());
    s.typePort(server.port);
    QVERIFY(s.connectBy(Way::EnterInHost));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    const QByteArray label = "localhost:" + QByteArray::number(server.port);

    QByteArray sent;
    for (int part = 0; part < 3; ++part) {
        const QByteArray text = Letters(4 * 1024 * 1024, part);
        PasteAndSend(s, text);
        sent += text + "\n";
    }
    QVERIFY(s.w->ClientSocket1->Socket()->PendingSendLength() > 0);
    if (serverHalfCloses) {
        server.halfClose = true;
        QTRY_VERIFY(s.log().endsWith(line("Disconnected from " + label)));
    } else {
        s.w->Disconnect1->trigger();
        QVERIFY(s.log().endsWith(line("Disconnected from " + label)));
    }
    QVERIFY(s.checkIdle());
    server.reading = true;

    QTRY_VERIFY_WITH_TIMEOUT(server.endOfStream.load(), 60000);
    QCOMPARE(server.receivedSize.load(), sent.size());
    QVERIFY(server.Received() == sent);
    // Nothing was dropped, so nothing more is said.
    QVERIFY(s.log().endsWith(line("Disconnected from " + label)));
    QVERIFY(s.errors.isEmpty());
}

// A server that reads nothing: the queue stops at its bound, the refusal is
// shown once per Send and the text stays in the field; the bytes finally
// given up after the disconnection are counted in the log.
void TestHostileServers::serverThatNeverReadsIsRefusedAndToldAbout()
{
    ThreadServer server;
    server.reading = false;
    Session s(std::make_shared<QuickDrainSystem>());
    QVERIFY(s.shown());
    s.typePort(server.port);
    QVERIFY(s.connectBy(Way::EnterInHost));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    const QByteArray label = "localhost:" + QByteArray::number(server.port);

    QByteArray text;
    int sends = 0;
    for (; sends < 30 && s.errors.isEmpty(); ++sends) {
        text = Letters(2 * 1024 * 1024, sends);
        PasteAndSend(s, text);
    }
    QCOMPARE(s.errors.size(), 1);
    QVERIFY2(s.errors.front().startsWith("The server is not reading"), qPrintable(s.errors.front()));
    QCOMPARE(s.w->EditClientData->Text(), QString::fromLatin1(text));
    // The text stays, but not an undo step for each of its characters.
    QTRY_VERIFY(!s.w->EditClientData->isUndoAvailable());
    const qsizetype accepted = (sends - 1) * (text.size() + 1);
    const qsizetype queued = s.w->ClientSocket1->Socket()->PendingSendLength();
    QVERIFY(queued <= SendQueue::HighWaterMark);
    // Refused sends leave nothing behind.
    [[maybe_unused]] long rssBefore = StatusField("VmRSS");
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
    QCOMPARE(s.errors.size(), 11);
    QCOMPARE(s.w->ClientSocket1->Socket()->PendingSendLength(), queued);
    QCOMPARE(s.w->EditClientData->Text(), QString::fromLatin1(text));
#if !defined(__SANITIZE_ADDRESS__)
    long grown = StatusField("VmRSS") - rssBefore;
    qInfo("%d sends, %lld bytes queued; ten refused sends grew resident memory by %ld kB", sends, qlonglong(queued),
          grown);
    QVERIFY2(grown < 8 * 1024, "resident memory grew by more than 8 MiB");
#endif
    // Nor do texts pasted again and refused again: the field's undo history
    // (about 64 MiB while a 2 MiB paste is under way) is not kept for each.
    rssBefore = StatusField("VmRSS");
    for (int i = 0; i < 5; ++i) {
        PasteAndSend(s, text);
        QTRY_VERIFY(!s.w->EditClientData->isUndoAvailable());
    }
    QCOMPARE(s.errors.size(), 16);
    QCOMPARE(s.w->EditClientData->Text(), QString::fromLatin1(text));
#if !defined(__SANITIZE_ADDRESS__)
    grown = StatusField("VmRSS") - rssBefore;
    qInfo("five pastes refused grew resident memory by %ld kB", grown);
    QVERIFY2(grown < 96 * 1024, "resident memory grew by more than 96 MiB");
#endif
    // A short edit can still be undone.
    QTest::keyClick(s.w->EditClientData, Qt::Key_End);
    QTest::keyClick(s.w->EditClientData, Qt::Key_X);
    QCOMPARE(s.w->EditClientData->Text(), QString::fromLatin1(text) + u'x');
    QTest::keyClick(s.w->EditClientData, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s.w->EditClientData->Text(), QString::fromLatin1(text));

    s.w->Disconnect1->trigger();
    QVERIFY(s.log().endsWith(line("Disconnected from " + label)));
    QVERIFY(s.checkIdle());
    QTRY_VERIFY_WITH_TIMEOUT(s.log().endsWith(" bytes were not sent: the server did not take them before the "
                                              "connection ended.\r\n"),
                             10000);
    const QList<QByteArray> lines = s.log().split('\n');
    const QByteArray report = lines.at(lines.size() - 2);
    QVERIFY(lines.at(lines.size() - 3).startsWith("Disconnected from "));
    const qsizetype dropped = report.left(report.indexOf(' ')).toLongLong();
    QVERIFY2(dropped > queued && dropped <= accepted, report.constData());
    QCOMPARE(s.errors.size(), 16);
    // Exactly those not reported arrive.
    server.reading = true;
    QTRY_VERIFY_WITH_TIMEOUT(server.endOfStream.load(), 30000);
    QCOMPARE(server.receivedSize.load() + dropped, accepted);
}

void TestHostileServers::disconnectDuringASlowEcho_data()
{
    QTest::addColumn<int>("texts");
    QTest::addColumn<bool>("outOfTime");
    QTest::newRow("eight pastes") << 8 << false;
    QTest::newRow("two pastes, all with the system") << 2 << false;
    QTest::newRow("eight pastes, out of time") << 8 << true;
}

// A server that reads 16 KiB every 10 ms and sends it back: Disconnect while
// it is still busy gets every byte to it, or the log says how many
// did not go.
void TestHostileServers::disconnectDuringASlowEcho()
{
    QFETCH(int, texts);
    QFETCH(bool, outOfTime);
    ThreadServer server(32 * 1024);
    server.echoes = true;
    server.pauseMicroseconds = 10000;
    // Reads only once every text is pasted: a busy machine pastes slowly,
    // and the server must not have taken it all by then.
    server.reading = false;
    Session s(outOfTime ? std::make_shared<QuickDrainSystem>() : nullptr);
    QVERIFY(s.shown());
    s.typePort(server.port);
    QVERIFY(s.connectBy(Way::EnterInHost));
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    const QByteArray label = "localhost:" + QByteArray::number(server.port);

    QByteArray sent;
    for (int part = 0; part < texts; ++part) {
        const QByteArray text = Letters(1024 * 1024, part);
        PasteAndSend(s, text);
        sent += text + "\n";
    }
    TCustomWinSocket* socket = s.w->ClientSocket1->Socket();
    // MiBs are on their way, in the queue or with the system.
    QVERIFY(socket->PendingSendLength() + SocketSystem().BytesUnacknowledged(socket->SocketHandle()) > 1024 * 1024);
    server.reading = true;
    // All of it with the system. (How much the server has taken by then
    // depends on how busy the machine is, so it is not checked.)
    if (texts == 2)
        QTRY_COMPARE_WITH_TIMEOUT(socket->PendingSendLength(), 0, 30000);
    QTRY_VERIFY(s.log().contains("ABCDEFGHIJ")); // the echo is coming in
    s.w->Disconnect1->trigger();
    QVERIFY(s.log().endsWith(line("Disconnected from " + label)));

    QTRY_VERIFY_WITH_TIMEOUT(server.endOfStream.load(), 60000);
    const QByteArray report = " bytes were not sent: the server did not take them before the connection ended.";
    qsizetype dropped = 0;
    if (outOfTime) {
        QTRY_VERIFY(s.log().endsWith(line(report)));
        const QList<QByteArray> lines = s.log().split('\n');
        dropped = lines.at(lines.size() - 2).split(' ').front().toLongLong();
        QVERIFY(dropped > 0);
    } else {
        // A report of the ended drain would already be posted.
        QTRY_COMPARE(SendDrain::Running(), 0);
        QVERIFY(PostedEventsDelivered());
        QVERIFY(s.log().endsWith(line("Disconnected from " + label)));
    }
    // Every byte that did not arrive is counted. The count is taken just
    // before the reset; if the server reads in that instant, the system
    // sends what its read made room for (one 16 KiB read here) and the
    // count is that much too high, never too low.
    const qsizetype overcounted = server.receivedSize.load() + dropped - sent.size();
    QVERIFY2(overcounted >= 0 && overcounted <= (outOfTime ? 16 * 1024 : 0),
             qPrintable(QString::number(overcounted) + " bytes counted twice or lost"));
    QVERIFY(sent.startsWith(server.Received()));
    QVERIFY(s.errors.isEmpty());
}

void TestHostileServers::garbageIsShownWhole_data()
{
    QTest::addColumn<QByteArray>("data");

    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    QTest::newRow("all 256 byte values") << everyByte.repeated(4);

    QByteArray random(256 * 1024, '\0');
    QRandomGenerator generator(12345);
    for (char& c : random) {
        c = char(generator.bounded(256));
        if (c == '\r')
            c = '\x0e'; // keeps the data free of CR LF pairs for the check
    }
    QTest::newRow("random binary") << random;
    QTest::newRow("invalid UTF-8") << QByteArray("\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc\xff\xfe").repeated(100);
    QTest::newRow("16 MiB without a line break") << QByteArray(16 * 1024 * 1024, 'x');
    QTest::newRow("markup and bidirectional controls")
        << QByteArray("<b>bold</b> <script>alert(1)</script> &amp; \xe2\x80\xae"
                      "reversed\xe2\x80\xac <i>x</i>\n");
}

void TestHostileServers::garbageIsShownWhole()
{
    QFETCH(QByteArray, data);
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    QVERIFY(s.connectTo(server));
    const QByteArray connected = s.log();
    server.send(data);
    const QByteArray expected = WithoutInsertedBreaks(connected) + data;
    QTRY_COMPARE_WITH_TIMEOUT(WithoutInsertedBreaks(s.log()).size(), expected.size(), 60000);
    QVERIFY(WithoutInsertedBreaks(s.log()) == expected);
    // What is drawn on screen is the received text, as plain text: the rows
    // in view are a piece of the text the bytes stand for.
    const QString onScreen = s.w->MemoServer->VisibleText();
    QVERIFY(!onScreen.isEmpty());
    QVERIFY(Utf8::DisplayText(data).contains(onScreen.section(u'\n', -1)));
    if (data.startsWith("<b>"))
        QVERIFY(onScreen.contains("<script>alert(1)</script>"));
    // And the window goes on working.
    QTest::keyClicks(s.w->EditClientData, "still here");
    QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
    QTRY_COMPARE(server.received, QByteArray("still here\n"));
    QVERIFY(s.errors.isEmpty());
}

void TestHostileServers::serverThatClosesAtOnceThousandTimes()
{
    LoopbackServer server;
    QObject::connect(&server.server, &QTcpServer::newConnection, &server, [&] {
        if (server.client)
            server.client->disconnectFromHost();
    });
    Session s;
    QVERIFY(s.shown());
    s.typePort(server.port());
    const QByteArray label = "localhost:" + QByteArray::number(server.port());
    for (int round = 0; round < 1000; ++round) {
        QVERIFY(s.connectBy(Way::Button));
        QCOMPARE(s.status(), "Attempting to connect - " + label);
        QVERIFY2(WaitUntil([&] { return s.status() == u"Disconnected"; }), qPrintable(QString::number(round)));
        QCOMPARE(s.log(), line("Connected to " + label) + line("Disconnected from " + label));
        QVERIFY(s.w->ButtonConnect->isVisible() && s.w->ButtonConnect->isEnabled());
    }
    QCOMPARE(server.accepted, 1000);
    QVERIFY(s.checkIdle());
    QVERIFY(s.errors.isEmpty());
}

void TestHostileServers::connectDisconnectSoakLeavesNothingBehind()
{
    LoopbackServer server;
    Session s;
    QVERIFY(s.shown());
    s.typePort(server.port());
    auto cycle = [&] {
        QVERIFY(s.connectBy(Way::Menu));
        QVERIFY(WaitUntil([&] { return s.w->ButtonDisconnect->isVisible(); }));
        s.w->Disconnect1->trigger();
        QVERIFY(s.w->ButtonConnect->isVisible());
    };
    auto settle = [&] {
        QTRY_VERIFY(!server.connected());
        QVERIFY(SocketResolver::WaitForLookups(std::chrono::seconds(5)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 200 && !QTest::currentTestFailed(); ++i) // warm up caches and allocators
        cycle();
    settle();
    const int fdsBefore = OpenDescriptors();
    const long threadsBefore = StatusField("Threads");
    const long rssBefore = StatusField("VmRSS");
    for (int i = 0; i < 10000 && !QTest::currentTestFailed(); ++i)
        cycle();
    settle();
    const int fdsAfter = OpenDescriptors();
    const long threadsAfter = StatusField("Threads");
    const long rssAfter = StatusField("VmRSS");
    qInfo("10000 connect and disconnect cycles: descriptors %d -> %d, threads %ld -> %ld, resident %ld kB -> %ld kB",
          fdsBefore, fdsAfter, threadsBefore, threadsAfter, rssBefore, rssAfter);
    QCOMPARE(fdsAfter, fdsBefore);
    QVERIFY(threadsAfter <= threadsBefore);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back in quarantine (256 MiB by
    // default), so resident memory says nothing about leaks there; its leak
    // check at exit does that job instead.
#else
    QVERIFY2(rssAfter - rssBefore < 16 * 1024, "resident memory grew by more than 16 MiB");
#endif
    QVERIFY(s.errors.isEmpty());
}

QTEST_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
