// Servers that misbehave: the window keeps working, shows every byte it
// received and sends every byte it was given.
#include "support/MainWindowSession.h"
#include "SocketResolver.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The log with the line breaks the log itself inserted removed; fair for
// data that holds no CR LF pair of its own.
QByteArray WithoutInsertedBreaks(QByteArray log)
{
    return log.replace("\r\n", "");
}

// A listening socket whose accepted connection nobody reads until asked to,
// so the client's sends pile up in its own queue.
struct StubbornServer {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int peer = -1;
    quint16 port = 0;

    StubbornServer()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~StubbornServer()
    {
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
    }
    // Reads on another thread until `size` bytes arrived or the peer closed.
    QByteArray ReadAll(qsizetype size)
    {
        QByteArray data;
        std::thread reader([&] {
            peer = ::accept(listener, nullptr, nullptr);
            char buffer[65536];
            while (data.size() < size) {
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                data.append(buffer, got);
            }
        });
        while (!reader.joinable() || data.size() < size) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (data.size() >= size)
                break;
            QThread::msleep(1);
            static int rounds = 0;
            if (++rounds > 30000)
                break;
        }
        reader.join();
        return data;
    }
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
    void garbageIsShownWhole_data();
    void garbageIsShownWhole();
    void serverThatClosesAtOnceThousandTimes();
    void connectDisconnectSoakLeavesNothingBehind();
};

void TestHostileServers::resetInTheMiddleOfAStream()
{
    LoopbackServer server;
    Session s;
    s.connectTo(server);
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
    s.checkIdle();
    s.connectBy(Way::Button);
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());
    QVERIFY(s.errors.isEmpty());
}

void TestHostileServers::serverThatNeverReadsGetsEverythingLater()
{
    StubbornServer server;
    Session s;
    s.typePort(server.port);
    s.connectBy(Way::EnterInHost);
    QTRY_VERIFY(s.w->ButtonDisconnect->isVisible());

    // Four pasted texts of 2 MiB, far more than the socket buffers hold.
    QByteArray sent;
    for (int part = 0; part < 4; ++part) {
        QByteArray text(2 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = char('A' + (i + part) % 26);
        QApplication::clipboard()->setText(QString::fromLatin1(text));
        QTest::keyClick(s.w->EditClientData, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(s.w->EditClientData, Qt::Key_Return);
        sent += text + "\n";
    }
    // The window still answers while nothing is read.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(s.w->EditClientData->isEnabled());

    const QByteArray received = server.ReadAll(sent.size());
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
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
            c = '\x0e';  // keeps the data free of CR LF pairs for the check
    }
    QTest::newRow("random binary") << random;
    QTest::newRow("invalid UTF-8") << QByteArray("\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc\xff\xfe").repeated(100);
    QTest::newRow("16 MiB without a line break") << QByteArray(16 * 1024 * 1024, 'x');
    QTest::newRow("markup and bidirectional controls")
        << QByteArray("<b>bold</b> <script>alert(1)</script> &amp; \xe2\x80\xae" "reversed\xe2\x80\xac <i>x</i>\n");
}

void TestHostileServers::garbageIsShownWhole()
{
    QFETCH(QByteArray, data);
    LoopbackServer server;
    Session s;
    s.connectTo(server);
    const QByteArray connected = s.log();
    server.send(data);
    const QByteArray expected = WithoutInsertedBreaks(connected) + data;
    QTRY_COMPARE_WITH_TIMEOUT(WithoutInsertedBreaks(s.log()).size(), expected.size(), 60000);
    QVERIFY(WithoutInsertedBreaks(s.log()) == expected);
    // What the log shows is what was received, as plain text.
    QCOMPARE(s.w->MemoServer->DisplayText(), LogText::DisplayText(s.log()));
    if (data.startsWith("<b>"))
        QVERIFY(s.w->MemoServer->DisplayText().contains("<script>alert(1)</script>"));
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
    s.typePort(server.port());
    const QByteArray label = "localhost:" + QByteArray::number(server.port());
    for (int round = 0; round < 1000; ++round) {
        s.connectBy(Way::Button);
        QCOMPARE(s.status(), "Attempting to connect - " + label);
        QVERIFY2(WaitUntil([&] { return s.status() == u"Disconnected"; }), qPrintable(QString::number(round)));
        QCOMPARE(s.log(), line("Connected to " + label) + line("Disconnected from " + label));
        QVERIFY(s.w->ButtonConnect->isVisible() && s.w->ButtonConnect->isEnabled());
    }
    QCOMPARE(server.accepted, 1000);
    s.checkIdle();
    QVERIFY(s.errors.isEmpty());
}

void TestHostileServers::connectDisconnectSoakLeavesNothingBehind()
{
    LoopbackServer server;
    Session s;
    s.typePort(server.port());
    auto cycle = [&] {
        s.connectBy(Way::Menu);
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
    for (int i = 0; i < 200 && !QTest::currentTestFailed(); ++i)  // warm up caches and allocators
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
    qInfo("10000 connect and disconnect cycles: descriptors %d -> %d, threads %ld -> %ld, resident %ld kB -> %ld kB", fdsBefore, fdsAfter,
          threadsBefore, threadsAfter, rssBefore, rssAfter);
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
