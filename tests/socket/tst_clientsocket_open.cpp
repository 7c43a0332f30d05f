// Opening, closing and re-opening the client socket component: the outcome
// of each kind of open, the raises that follow a handler's verdict, the
// component's state when handlers close, re-open or destroy it, and what a
// lookup still running may and may not do.

#include "Application.h"
#include "SocketResolver.h"
#include "SocketTestSupport.h"
#include "support/PendingEvents.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A check that nothing more follows first waits for the lookup threads to
// end, so that any answer, wanted or not, already waits on the event loop,
// then runs DeliverPendingEvents: answers, queued reports and ready sockets
// are then all handled. The connect timer is not waited for: it runs only
// while an attempt is connecting, and each such check comes after the test
// has seen the attempt end.
constexpr auto kShortTimeout = 50ms;
// Several times the resolver's interval between looks for a free place.
constexpr int kSeveralRetriesMs = 150;

// Builds the text a raise is expected to carry. The wording comes from the errno value and the
// number in brackets is the Winsock one; nothing here converts between them, so the caller passes
// a matching pair, such as ECONNREFUSED with 10061.
QString SocketError(int error, int winsock, const char* api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(QString::fromLocal8Bit(std::strerror(error)))
        .arg(winsock)
        .arg(QLatin1String(api));
}

// A component bound to an event log, using a scripted system, aimed at a
// loopback server.
struct Fixture {
    // The log can bind to the component here because socket is declared, and so initialised,
    // before log. The server and the system come earlier still, which lets the body use both.
    Fixture() : socket(new TClientSocket), log(std::make_unique<EventLog>(socket))
    {
        socket->SetSystemForTesting(system);
        socket->SetHost("127.0.0.1");
        socket->SetPort(server.port());
    }
    ~Fixture()
    {
        // The component goes first, while the log its events are bound to still exists; if a test
        // has already destroyed it, the pointer is null and the delete does nothing. Opening the
        // gate then frees a lookup still held there, which would otherwise keep cleanup waiting
        // until its limit and fail the test.
        delete socket.data();
        system->gate->Open();
        for (int fd : serverSide)
            ::close(fd);
    }

    // The server's end of the latest connection.
    int Accepted()
    {
        const int fd = server.accept();
        if (fd >= 0)
            serverSide << fd;
        return fd;
    }

    // With manual accepting, a client can be connected before the test takes the connection: the
    // kernel completes the handshake and keeps it in the listen queue.
    LoopbackServer server{AF_INET, LoopbackServer::Accepting::Manual};
    std::shared_ptr<ScriptedSystem> system = std::make_shared<ScriptedSystem>();
    // Becomes null when a test or a handler deletes the component, which is how the tests see that
    // it is gone.
    QPointer<TClientSocket> socket;
    std::unique_ptr<EventLog> log;
    QList<int> serverSide;
};

} // namespace

// The tests share a pattern: script the system, open, wait until the log matches, then let lookups
// and pending events finish and compare again. Expected lines sit in the _data rows where a test
// has them, so a change in the order or number of events shows up as a changed row.
class TestClientSocketOpen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void handlerLeavesErrorCode_data();
    void handlerLeavesErrorCode();
    void close_data();
    void close();
    void reopen_data();
    void reopen();
    void handlerChangesComponent_data();
    void handlerChangesComponent();
    void destroyDuringLookup();
    void destroyWhileConnected();
    void stuckLookupReopenedKeepsOneThread_data();
    void stuckLookupReopenedKeepsOneThread();
    void lookupsBeyondTheProcessCapWait();
    void hostAndPortWhileConnected_data();
    void hostAndPortWhileConnected();
    void portUsesLow16Bits_data();
    void portUsesLow16Bits();
    void ipv6Loopback();
    void defaultSystemReachesNewComponents();
    void blockedLookupDoesNotHoldUpExit();

private:
    // The log's "Raised" lines arrive through the application's error sink, so an application
    // object has to live as long as the tests run.
    std::unique_ptr<TApplication> m_application;
};

void TestClientSocketOpen::initTestCase()
{
    m_application = std::make_unique<TApplication>();
    // Checked once up front: when initTestCase fails, Qt Test runs none of the tests, which gives
    // one clear failure in place of many.
    QVERIFY(LoopbackServer().listening());
}

void TestClientSocketOpen::cleanup()
{
    // Runs after every test and data row, also after one that stopped at a failed check, so a
    // scripted default cannot reach the components of later tests.
    SocketSystem::SetDefault(nullptr);
    // No test leaves a lookup thread behind.
    QVERIFY(SocketResolver::WaitForLookups(10s));
}

// What a row arranges before Open. The switch in outcomes turns a value into fields of the system
// or the component; Connects has no case there because the Fixture already aims at a listening
// server.
enum Setup {
    Connects,
    Refused,
    EmptyHost,
    NotResolved,
    LookupNotStarted,
    NoSocket,
    ConnectFailsAtOnce,
    FailureFoundLater,
    NoAnswer,
};

// Each row splits the expected log at the moment Open returns: duringOpen must be there by then,
// later comes from the event loop. openRaises is the message Open throws, empty when it throws
// nothing.
void TestClientSocketOpen::outcomes_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("duringOpen");
    QTest::addColumn<QStringList>("later");
    QTest::addColumn<QByteArray>("openRaises");
    QTest::addColumn<bool>("activeAfter");

    // "(next turn)" is posted by the OnConnecting handler: what comes before
    // it happened inside the connect call's own callback.
    const QStringList lookup{"Lookup c=0"};
    const QStringList connecting{"Connecting c=0", "(next turn)"};
    // connectError(10061) gives "Connecting c=0", "(next turn)", "Error eeConnect 10061 c=0". With
    // the marker in between, the error may not be reported from inside the OnConnecting callback,
    // even when connect fails at once.
    const auto connectError = [&](int winsock) {
        return connecting + QStringList{QStringLiteral("Error eeConnect %1 c=0").arg(winsock)};
    };

    QTest::newRow("connected") << int(Connects) << 0 << lookup << connecting + QStringList{"Connect c=1"}
                               << QByteArray() << true;
    // An empty host is settled inside Open: the error and the disconnect are both logged before it
    // returns, and OnLookup does not fire.
    QTest::newRow("empty host") << int(EmptyHost) << 0 << QStringList{"Error eeLookup 1110 c=0", "Disconnect c=0"}
                                << QStringList() << QByteArray() << false;
    QTest::newRow("name not found") << int(NotResolved) << EAI_NONAME << lookup
                                    << QStringList{"Error eeLookup 11001 c=0", "Disconnect c=0"} << QByteArray()
                                    << false;
    QTest::newRow("resolver unavailable")
        << int(NotResolved) << EAI_AGAIN << lookup << QStringList{"Error eeLookup 11002 c=0", "Disconnect c=0"}
        << QByteArray() << false;
    // The attempt is over but the socket is still held: no OnDisconnect.
    QTest::newRow("refused") << int(Refused) << 0 << lookup << connectError(10061) << QByteArray() << true;
    // Here connect itself returns the error, yet the log has to read just as it does for a refusal
    // that arrives later, and the component stays active.
    QTest::newRow("refused at once") << int(ConnectFailsAtOnce) << ECONNREFUSED << lookup << connectError(10061)
                                     << QByteArray() << true;
    QTest::newRow("timed out at once") << int(ConnectFailsAtOnce) << ETIMEDOUT << lookup << connectError(10060)
                                       << QByteArray() << true;
    QTest::newRow("network unreachable at once")
        << int(ConnectFailsAtOnce) << ENETUNREACH << lookup << connectError(10051) << QByteArray() << true;
    QTest::newRow("host unreachable at once")
        << int(ConnectFailsAtOnce) << EHOSTUNREACH << lookup << connectError(10065) << QByteArray() << true;
    QTest::newRow("host unreachable later")
        << int(FailureFoundLater) << EHOSTUNREACH << lookup << connectError(10065) << QByteArray() << true;
    // The scripted connect stays pending, so it is the component's own timer that ends the
    // attempt, reported as 10060.
    QTest::newRow("no answer") << int(NoAnswer) << 0 << lookup << connectError(10060) << QByteArray() << true;
    // The failure comes before any event, so both lists are empty and the caller of Open learns of
    // it only by the exception.
    QTest::newRow("socket not created") << int(NoSocket) << EMFILE << QStringList() << QStringList()
                                        << QByteArray("Can't create new socket") << false;
    // Unlike the connect errors above, this one gives no OnError. The component disconnects and
    // raises, and since Open has already returned, the message reaches the error sink. All of it
    // stands before "(next turn)", so it happens within the connect call's own callback.
    QTest::newRow("connect fails at once")
        << int(ConnectFailsAtOnce) << EADDRNOTAVAIL << lookup
        << QStringList{"Connecting c=0", "Disconnect c=0", "Raised " + SocketError(EADDRNOTAVAIL, 10049, "connect"),
                       "(next turn)"}
        << QByteArray() << false;
    // OnLookup has already fired when the lookup turns out not to start, so OnDisconnect answers
    // it before Open throws.
    QTest::newRow("lookup not started") << int(LookupNotStarted) << EAGAIN
                                        << QStringList{"Lookup c=0", "Disconnect c=0"} << QStringList()
                                        << SocketError(EAGAIN, 10035, "getaddrinfo").toUtf8() << false;
}

void TestClientSocketOpen::outcomes()
{
    QFETCH(int, setup);
    QFETCH(int, error);
    QFETCH(QStringList, duringOpen);
    QFETCH(QStringList, later);
    QFETCH(QByteArray, openRaises);
    QFETCH(bool, activeAfter);

    Fixture f;
    // The log is the context of the queued call, so Qt drops the call if the log is destroyed
    // before it is delivered.
    f.log->action = [&](const QString& event) {
        if (event == "Connecting")
            QMetaObject::invokeMethod(
                f.log.get(), [&] { f.log->entries << "(next turn)"; }, Qt::QueuedConnection);
    };
    switch (setup) {
    case Refused:
        f.socket->SetPort(LoopbackServer::closedPort());
        break;
    case EmptyHost:
        f.socket->SetHost("");
        break;
    case NotResolved:
        f.socket->SetHost("nowhere.test");
        f.system->lookupFailure = error;
        break;
    case LookupNotStarted:
        f.system->startLookupErrno = error;
        break;
    case NoSocket:
        f.system->socketErrno = error;
        break;
    case ConnectFailsAtOnce:
        f.system->connectErrno = error;
        break;
    case FailureFoundLater:
        // The real connect to the listening server goes ahead; only the outcome asked for
        // afterwards is replaced, so the failure is found late.
        f.system->pendingError = error;
        break;
    case NoAnswer:
        f.system->connectNeverAnswers = true;
        f.system->connectTimeout = kShortTimeout;
        break;
    }

    QByteArray raised;
    try {
        f.socket->Open();
    } catch (const ESocketError& e) {
        raised = e.Message();
    }
    QCOMPARE(raised, openRaises);
    // Compared before the event loop runs again, which proves that Open itself produced these
    // lines.
    QCOMPARE(f.log->entries, duringOpen);
    // The retry stops at the first match and cannot see a surplus line that comes after it; the
    // second comparison below, made once everything pending has run, does.
    QTRY_COMPARE(f.log->entries, duringOpen + later);
    QVERIFY(SocketResolver::WaitForLookups(10s));
    DeliverPendingEvents();
    QCOMPARE(f.log->entries, duringOpen + later);
    QCOMPARE(f.socket->Active(), activeAfter);
    QCOMPARE(f.socket->Socket()->Connected(), setup == Connects);
    // The server must hold the connection too, not just the component's own state.
    if (setup == Connects)
        QVERIFY(f.Accepted() >= 0);
}

// A number other than 0 left by the handler makes the component raise, and the raise carries the
// number left, not the one given: 10061 given and 42 left reads "Asynchronous socket error 42."
// Zero silences it. A raise outside Open shows as a "Raised" entry, one inside it as openRaises.
void TestClientSocketOpen::handlerLeavesErrorCode_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("left"); // -1: the number given
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("openRaises");

    const QStringList refused{"Lookup c=0", "Connecting c=0", "Error eeConnect 10061 c=0"};
    const QStringList notFound{"Lookup c=0", "Error eeLookup 11001 c=0", "Disconnect c=0"};
    // The lookup's own error text is expected for 11001 and for 1110 alike; only the number in
    // brackets differs.
    const QString noName = QString::fromLocal8Bit(gai_strerror(EAI_NONAME));

    QTest::newRow("refused, number kept")
        << int(Refused) << -1 << refused + QStringList{"Raised Asynchronous socket error 10061."} << QByteArray();
    QTest::newRow("refused, number changed")
        << int(Refused) << 42 << refused + QStringList{"Raised Asynchronous socket error 42."} << QByteArray();
    QTest::newRow("refused, number cleared") << int(Refused) << 0 << refused << QByteArray();
    QTest::newRow("name not found, number kept")
        << int(NotResolved) << -1
        << notFound + QStringList{"Raised Windows socket error: " + noName + " (11001), on API 'getaddrinfo'"}
        << QByteArray();
    // Changing the number changes the wording as well: 10061 is described as a refused connection,
    // though the API named is still getaddrinfo.
    QTest::newRow("name not found, number changed")
        << int(NotResolved) << 10061
        << notFound + QStringList{"Raised " + SocketError(ECONNREFUSED, 10061, "getaddrinfo")} << QByteArray();
    // Inside Open the raise goes to Open's caller, after the events.
    QTest::newRow("empty host, number kept")
        << int(EmptyHost) << -1 << QStringList{"Error eeLookup 1110 c=0", "Disconnect c=0"}
        << ("Windows socket error: " + noName + " (1110), on API 'getaddrinfo'").toUtf8();
}

void TestClientSocketOpen::handlerLeavesErrorCode()
{
    QFETCH(int, setup);
    QFETCH(int, left);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, openRaises);

    Fixture f;
    // The log leaves 0 by default, which keeps errors quiet in the other tests. Here -1 becomes
    // nullopt, so the handler does not touch the number.
    f.log->errorCodeLeft = left < 0 ? std::nullopt : std::optional<int>(left);
    if (setup == Refused)
        f.socket->SetPort(LoopbackServer::closedPort());
    else if (setup == NotResolved) {
        f.socket->SetHost("nowhere.test");
        f.system->lookupFailure = EAI_NONAME;
    } else {
        f.socket->SetHost("");
    }
    QByteArray raised;
    try {
        // Only the empty host can throw here; the other rows fail after Open has returned, so
        // raised stays empty for them.
        f.socket->Open();
    } catch (const ESocketError& e) {
        raised = e.Message();
    }
    QCOMPARE(raised, openRaises);
    QTRY_COMPARE(f.log->entries, entries);
    QVERIFY(SocketResolver::WaitForLookups(10s));
    DeliverPendingEvents();
    QCOMPARE(f.log->entries, entries);
}

// How far the component has got when the test acts on it. Several tests share these values and
// handle just those their rows use; Never needs no case, as nothing is opened.
enum When { Never, LookingUp, Connecting, Connected, AfterFailure, ConnectedTwice };

// The c= part shows that OnDisconnect fires while an established connection still counts as
// connected (c=1), and that an attempt that never got so far gives c=0. A refused attempt still
// holds its socket, so closing it is reported; closing twice is reported once.
void TestClientSocketOpen::close_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<QStringList>("events"); // those the close itself gives

    QTest::newRow("never opened") << int(Never) << QStringList();
    QTest::newRow("while looking up") << int(LookingUp) << QStringList{"Disconnect c=0"};
    QTest::newRow("while connecting") << int(Connecting) << QStringList{"Disconnect c=0"};
    QTest::newRow("connected") << int(Connected) << QStringList{"Disconnect c=1"};
    QTest::newRow("after a refused attempt") << int(AfterFailure) << QStringList{"Disconnect c=0"};
    QTest::newRow("connected, closed twice") << int(ConnectedTwice) << QStringList{"Disconnect c=1"};
}

void TestClientSocketOpen::close()
{
    QFETCH(int, when);
    QFETCH(QStringList, events);

    Fixture f;
    switch (when) {
    case LookingUp:
        f.system->gatedHost = "gated.test";
        f.socket->SetHost("gated.test");
        f.socket->Open();
        // Waits until the lookup thread is really inside the lookup; otherwise Close might come
        // before it had begun.
        QVERIFY(f.system->gate->WaitEntered(10s));
        break;
    case Connecting:
        f.system->connectNeverAnswers = true;
        f.system->connectTimeout = kShortTimeout;
        f.socket->Open();
        QTRY_VERIFY(f.log->entries.contains("Connecting c=0"));
        break;
    case Connected:
    case ConnectedTwice:
        f.socket->Open();
        QTRY_VERIFY(f.socket->Socket()->Connected());
        break;
    case AfterFailure:
        f.socket->SetPort(LoopbackServer::closedPort());
        f.socket->Open();
        QTRY_VERIFY(f.log->entries.contains("Error eeConnect 10061 c=0"));
        break;
    }
    // Only lines from here on are compared, so the events of the set-up do not matter.
    const qsizetype before = f.log->entries.size();
    f.socket->Close();
    if (when == ConnectedTwice)
        f.socket->Close();
    QCOMPARE(f.log->entries.mid(before), events);
    QVERIFY(!f.socket->Active());
    QVERIFY(!f.socket->Socket()->Connected());
    QCOMPARE(f.socket->Socket()->SocketHandle(), -1);

    // Nothing from the abandoned lookup or connect timer afterwards.
    f.system->gate->Open();
    QVERIFY(SocketResolver::WaitForLookups(10s));
    DeliverPendingEvents();
    QCOMPARE(f.log->entries.mid(before), events);

    // The end of stream at the server shows that the close went out on the connection and did not
    // merely change the component's state.
    if (when == Connected) {
        Peer peer(f.Accepted());
        QTRY_VERIFY(peer.endOfStream);
    }
}

// The entries are the whole log of both opens. Unlike Close, a second Open on an unfinished
// attempt gives no "Disconnect" line: the next "Lookup" follows directly.
void TestClientSocketOpen::reopen_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<QStringList>("entries");

    const QStringList connects{"Lookup c=0", "Connecting c=0", "Connect c=1"};
    // The abandoned attempt says nothing more, ever.
    QTest::newRow("while looking up") << int(LookingUp) << QStringList{"Lookup c=0"} + connects;
    QTest::newRow("while connecting") << int(Connecting) << QStringList{"Lookup c=0", "Connecting c=0"} + connects;
    QTest::newRow("after a refused attempt")
        << int(AfterFailure) << QStringList{"Lookup c=0", "Connecting c=0", "Error eeConnect 10061 c=0"} + connects;
    // A connection that was reported open is reported closed.
    QTest::newRow("while connected") << int(Connected) << connects + QStringList{"Disconnect c=1"} + connects;
}

void TestClientSocketOpen::reopen()
{
    QFETCH(int, when);
    QFETCH(QStringList, entries);

    Fixture f;
    switch (when) {
    case LookingUp:
        f.system->gatedHost = "gated.test";
        f.socket->SetHost("gated.test");
        f.socket->Open();
        QVERIFY(f.system->gate->WaitEntered(10s));
        // The second open asks for another name. If the answer to the held lookup, a failure, were
        // delivered to it by mistake, an eeLookup error would show in the log.
        f.socket->SetHost("127.0.0.1");
        break;
    case Connecting:
        f.system->connectNeverAnswers = true;
        f.system->connectTimeout = kShortTimeout;
        f.socket->Open();
        QTRY_VERIFY(f.log->entries.contains("Connecting c=0"));
        // The second attempt gets a system with nothing scripted, so it can connect, while the
        // connect of the first would have stayed pending.
        f.socket->SetSystemForTesting(std::make_shared<ScriptedSystem>());
        break;
    case AfterFailure:
        f.socket->SetPort(LoopbackServer::closedPort());
        f.socket->Open();
        QTRY_VERIFY(f.log->entries.contains("Error eeConnect 10061 c=0"));
        f.socket->SetPort(f.server.port());
        break;
    case Connected:
        f.socket->Open();
        QTRY_VERIFY(f.socket->Socket()->Connected());
        break;
    }
    f.socket->Open();
    // Let the first lookup finish now: its late answer must be dropped.
    f.system->gate->Open();
    QTRY_COMPARE(f.log->entries, entries);
    QVERIFY(SocketResolver::WaitForLookups(10s));
    DeliverPendingEvents();
    QCOMPARE(f.log->entries, entries);
    QVERIFY(f.socket->Socket()->Connected());

    // Connections leave the listen queue in order, so the one taken here is the first, which the
    // second Open has to have ended.
    if (when == Connected) {
        Peer first(f.Accepted());
        QTRY_VERIFY(first.endOfStream);
    }
}

// The scenario makes the wanted event occur, and the action is what the handler does from inside
// that event.
enum Scenario { ToServer, ToClosedPort, ToUnknownName, ServerSends, ServerCloses };
enum Action { CloseIt, DestroyIt, ReopenIt };

// Three patterns run through the rows: closing adds a single "Disconnect", destroying adds nothing
// at all, and re-opening adds the complete sequence of a new connection. The c= of the
// "Disconnect" tells whether the connection had been made before the handler acted.
void TestClientSocketOpen::handlerChangesComponent_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("entries");

    const QStringList upTo{"Lookup c=0", "Connecting c=0", "Connect c=1"};
    const QStringList refused{"Lookup c=0", "Connecting c=0", "Error eeConnect 10061 c=0"};

    QTest::newRow("close in OnLookup") << int(ToServer) << "Lookup" << int(CloseIt)
                                       << QStringList{"Lookup c=0", "Disconnect c=0"};
    QTest::newRow("destroy in OnLookup") << int(ToServer) << "Lookup" << int(DestroyIt) << QStringList{"Lookup c=0"};
    QTest::newRow("reopen in OnLookup") << int(ToServer) << "Lookup" << int(ReopenIt)
                                        << QStringList{"Lookup c=0"} + upTo;
    QTest::newRow("close in OnConnecting") << int(ToServer) << "Connecting" << int(CloseIt)
                                           << QStringList{"Lookup c=0", "Connecting c=0", "Disconnect c=0"};
    QTest::newRow("destroy in OnConnecting")
        << int(ToServer) << "Connecting" << int(DestroyIt) << QStringList{"Lookup c=0", "Connecting c=0"};
    QTest::newRow("close in OnConnect") << int(ToServer) << "Connect" << int(CloseIt)
                                        << upTo + QStringList{"Disconnect c=1"};
    QTest::newRow("destroy in OnConnect") << int(ToServer) << "Connect" << int(DestroyIt) << upTo;
    QTest::newRow("close in OnRead") << int(ServerSends) << "Read" << int(CloseIt)
                                     << upTo + QStringList{"Read c=1", "Disconnect c=1"};
    QTest::newRow("destroy in OnRead") << int(ServerSends) << "Read" << int(DestroyIt)
                                       << upTo + QStringList{"Read c=1"};
    QTest::newRow("destroy in OnError") << int(ToClosedPort) << "Error" << int(DestroyIt) << refused;
    QTest::newRow("reopen in OnError") << int(ToClosedPort) << "Error" << int(ReopenIt) << refused + upTo;
    // The close that follows a failed lookup leaves the handler's new attempt alone.
    QTest::newRow("reopen in OnError of a lookup") << int(ToUnknownName) << "Error" << int(ReopenIt)
                                                   << QStringList{"Lookup c=0", "Error eeLookup 11001 c=0"} + upTo;
    // Closing from inside OnDisconnect must not fire the event a second time.
    QTest::newRow("close in OnDisconnect")
        << int(ServerCloses) << "Disconnect" << int(CloseIt) << upTo + QStringList{"Disconnect c=1"};
    QTest::newRow("destroy in OnDisconnect")
        << int(ServerCloses) << "Disconnect" << int(DestroyIt) << upTo + QStringList{"Disconnect c=1"};
    QTest::newRow("reopen in OnDisconnect")
        << int(ServerCloses) << "Disconnect" << int(ReopenIt) << upTo + QStringList{"Disconnect c=1"} + upTo;
}

void TestClientSocketOpen::handlerChangesComponent()
{
    QFETCH(int, scenario);
    QFETCH(QString, event);
    QFETCH(int, action);
    QFETCH(QStringList, entries);

    Fixture f;
    if (scenario == ToClosedPort)
        f.socket->SetPort(LoopbackServer::closedPort());
    if (scenario == ToUnknownName) {
        f.socket->SetHost("nowhere.test");
        f.system->lookupFailure = EAI_NONAME;
    }
    bool done = false;
    f.log->action = [&](const QString& name) {
        if (name != event || done)
            return;
        // Set before the action, which can fire the same event again from within. Without it,
        // re-opening in OnLookup would recurse, as Open fires OnLookup before it returns.
        done = true;
        switch (action) {
        case CloseIt:
            f.socket->Close();
            break;
        case DestroyIt:
            // The component is deleted while it is still calling this handler, so it must not
            // touch its own members once the event returns.
            delete f.socket.data();
            break;
        case ReopenIt:
            // The scripted failure belongs to the first attempt only; left in place, it would make
            // the new lookup fail as well.
            f.system->lookupFailure = 0;
            f.socket->SetHost("127.0.0.1");
            f.socket->SetPort(f.server.port());
            f.socket->Open();
            break;
        }
    };
    // In the OnLookup rows the action runs inside this call, so the component may already be gone
    // when it returns.
    f.socket->Open();
    if (scenario == ServerSends || scenario == ServerCloses) {
        // The server acts only after OnConnect has been logged, which fixes the order of the lines
        // that follow.
        QTRY_VERIFY(f.log->entries.contains("Connect c=1"));
        const int fd = f.Accepted();
        QVERIFY(fd >= 0);
        // OnRead takes "hello" in before the action runs. The shutdown ends the stream in both
        // directions but leaves the descriptor open.
        if (scenario == ServerSends)
            QCOMPARE(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
        else
            ::shutdown(fd, SHUT_RDWR);
    }
    QTRY_COMPARE(f.log->entries, entries);
    QVERIFY(SocketResolver::WaitForLookups(10s));
    DeliverPendingEvents();
    QCOMPARE(f.log->entries, entries);
    QCOMPARE(f.socket.isNull(), action == DestroyIt);
    // This check and the next apply only to rows in which the component survives; after DestroyIt,
    // f.socket is null and must not be dereferenced.
    if (action == CloseIt)
        QVERIFY(!f.socket->Active());
    if (action == ReopenIt)
        QVERIFY(f.socket->Socket()->Connected());
}

void TestClientSocketOpen::destroyDuringLookup()
{
    Fixture f;
    f.system->gatedHost = "gated.test";
    f.socket->SetHost("gated.test");
    f.socket->Open();
    QVERIFY(f.system->gate->WaitEntered(10s));
    delete f.socket.data();
    // Destroying the component does not wait for its lookup or cancel it: the lookup still counts
    // as running while it is held at the gate.
    QCOMPARE(SocketResolver::RunningLookups(), 1);

    // The lookup ends after its component: its answer goes nowhere and the
    // thread finishes.
    f.system->gate->Open();
    QVERIFY(SocketResolver::WaitForLookups(10s));
    DeliverPendingEvents();
    // No "Disconnect" line either: destroying the component in the middle of a lookup reports
    // nothing.
    QCOMPARE(f.log->entries, QStringList{"Lookup c=0"});
}

// A field of /proc/self/status, such as Threads.
static long StatusField(const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Including the colon in the match keeps out fields whose names merely begin the same, and
    // splitting at the space drops a unit: "VmRSS:  1234 kB" gives 1234. The result is -1 when the
    // file or the field is not there.
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith(name + ':'))
            return row.mid(name.size() + 1).trimmed().split(' ').front().toLong();
    }
    return -1;
}

void TestClientSocketOpen::stuckLookupReopenedKeepsOneThread_data()
{
    QTest::addColumn<QString>("lastHost");
    QTest::addColumn<QStringList>("afterwards");
    // The stuck lookup's own answer serves the last open of the same name.
    QTest::newRow("same name") << "gated.test" << QStringList{"Error eeLookup 11001 c=0", "Disconnect c=0"};
    // Another name waits for the stuck thread, then gets its own lookup.
    QTest::newRow("another name") << "127.0.0.1" << QStringList{"Connecting c=0", "Connect c=1"};
}

// Re-opens the component again and again while its first lookup is stuck, to show that the opens
// do not pile up threads. Both the resolver's own count and the kernel's thread count are checked.
void TestClientSocketOpen::stuckLookupReopenedKeepsOneThread()
{
    QFETCH(QString, lastHost);
    QFETCH(QStringList, afterwards);

    Fixture f;
    f.system->gatedHost = "gated.test";
    f.socket->SetHost("gated.test");
    // Taken after the Fixture is built and before the first Open, so the difference measured later
    // is due to the lookups alone.
    const long threadsBefore = StatusField("Threads");
    f.socket->Open();
    QVERIFY(f.system->gate->WaitEntered(10s));
    constexpr int kOpens = 50;
    // Starts at 1 because the first open is done above. With 50 opens, the pass with i at 49 is
    // the last and the only one to use lastHost.
    for (int i = 1; i < kOpens; ++i) {
        if (i == kOpens - 1)
            f.socket->SetHost(lastHost);
        f.socket->Open();
    }
    QCOMPARE(SocketResolver::RunningLookups(), 1);
    QCOMPARE(StatusField("Threads"), threadsBefore + 1);
    // The lookup is held at the gate on purpose: only what already waits
    // can be handed over.
    DeliverPendingEvents();
    QCOMPARE(f.log->entries, QStringList(kOpens, "Lookup c=0"));

    f.system->gate->Open();
    QTRY_COMPARE(f.log->entries, QStringList(kOpens, "Lookup c=0") + afterwards);
    QVERIFY(SocketResolver::WaitForLookups(10s));
    // Retried because the resolver may count a lookup as ended slightly before its thread has left
    // the process.
    QTRY_COMPARE(StatusField("Threads"), threadsBefore);
    if (f.socket->Socket()->Connected())
        f.Accepted();
}

void TestClientSocketOpen::lookupsBeyondTheProcessCapWait()
{
    // Two more than may run at once, so exactly two requests have to wait.
    constexpr int kComponents = SocketResolver::MaxRunning + 2;
    LoopbackServer server{AF_INET, LoopbackServer::Accepting::Manual};
    // A single system, and so a single gate, serves all the components, which makes Entered() a
    // count across the whole process.
    auto system = std::make_shared<ScriptedSystem>();
    system->gatedHost = "gated.test";
    std::vector<std::unique_ptr<TClientSocket>> sockets;
    std::vector<std::unique_ptr<EventLog>> logs;
    for (int i = 0; i < kComponents; ++i) {
        sockets.push_back(std::make_unique<TClientSocket>());
        logs.push_back(std::make_unique<EventLog>(sockets.back().get()));
        sockets.back()->SetSystemForTesting(system);
        sockets.back()->SetHost("gated.test");
        sockets.back()->Open();
    }
    // Shows that the cap is reached; the checks after the pause show that it is not passed.
    QTRY_COMPARE(system->gate->Entered(), SocketResolver::MaxRunning);
    // The requests beyond the cap look for a free place again every few
    // tens of milliseconds, on a timer private to their resolver. Nothing
    // outside it shows that they have looked, so this is the one wait for
    // a fixed while: long enough for several looks, none of which may start
    // a lookup.
    QTest::qWait(kSeveralRetriesMs);
    QCOMPARE(system->gate->Entered(), SocketResolver::MaxRunning);
    QCOMPARE(SocketResolver::RunningLookups(), SocketResolver::MaxRunning);

    // Once the resolver answers, the waiting requests run and every open
    // gets its outcome.
    system->gate->Open();
    for (const auto& log : logs)
        QTRY_COMPARE(log->entries, (QStringList{"Lookup c=0", "Error eeLookup 11001 c=0", "Disconnect c=0"}));
    // Each component had a lookup of its own although all asked for the same name: answers are not
    // shared between components.
    QCOMPARE(system->gate->Entered(), kComponents);
    // The components go before the logs that their events are bound to.
    sockets.clear();
    QVERIFY(SocketResolver::WaitForLookups(10s));
}

// The server sees the stream end, yet the log gains no "Disconnect" line: destroying a connected
// component closes the connection without firing the event.
void TestClientSocketOpen::destroyWhileConnected()
{
    Fixture f;
    f.socket->Open();
    QTRY_VERIFY(f.socket->Socket()->Connected());
    Peer peer(f.Accepted());
    const QStringList before = f.log->entries;
    delete f.socket.data();
    QTRY_VERIFY(peer.endOfStream);
    QCOMPARE(f.log->entries, before);
}

// A value may change freely unless the component is connected; then only a value that counts as
// the same is accepted. An attempt still connecting does not block the change.
void TestClientSocketOpen::hostAndPortWhileConnected_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value"); // "+65536": the server's port plus that
    QTest::addColumn<bool>("raises");

    QTest::newRow("connected, same host") << int(Connected) << "Host"
                                          << "localhost" << false;
    QTest::newRow("connected, host in other case") << int(Connected) << "Host"
                                                   << "LocalHost" << false;
    // Hosts are compared as names, ignoring case, not as addresses: both spellings mean the
    // loopback, yet this change is refused.
    QTest::newRow("connected, other host") << int(Connected) << "Host"
                                           << "127.0.0.1" << true;
    QTest::newRow("connected, same port") << int(Connected) << "Port"
                                          << "+0" << false;
    // The port is compared as a whole number, although only its low 16 bits matter when
    // connecting.
    QTest::newRow("connected, port with the same low bits") << int(Connected) << "Port"
                                                            << "+65536" << true;
    QTest::newRow("connecting, other host") << int(Connecting) << "Host"
                                            << "elsewhere.test" << false;
    QTest::newRow("connecting, other port") << int(Connecting) << "Port"
                                            << "+1" << false;
    QTest::newRow("closed, other host") << int(Never) << "Host"
                                        << "elsewhere.test" << false;
}

void TestClientSocketOpen::hostAndPortWhileConnected()
{
    QFETCH(int, when);
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(bool, raises);

    Fixture f;
    // Replaces the Fixture's numeric address with a name made of letters, so that a row can differ
    // from it in case alone.
    f.socket->SetHost("localhost");
    if (when == Connecting) {
        f.system->connectNeverAnswers = true;
        f.socket->Open();
        QTRY_VERIFY(f.log->entries.contains("Connecting c=0"));
    } else if (when == Connected) {
        f.socket->Open();
        QTRY_VERIFY(f.socket->Socket()->Connected());
    }
    const QString hostBefore = f.socket->Host();
    const int portBefore = f.socket->Port();
    // The server's port is known only at run time, so rows give an offset: "+65536" with the
    // server on 40000 becomes 105536. Host rows leave port at 0 and do not use it.
    const int port = value.startsWith('+') ? f.server.port() + value.mid(1).toInt() : 0;

    QByteArray raised;
    try {
        if (property == "Host")
            f.socket->SetHost(value);
        else
            f.socket->SetPort(port);
    } catch (const ESocketError& e) {
        raised = e.Message();
    }
    QCOMPARE(raised, raises ? QByteArray("Can't change value while socket is active") : QByteArray());
    // A refused change must leave the old value standing; an accepted one is kept exactly as
    // given, so "LocalHost" reads back with its capitals.
    if (property == "Host")
        QCOMPARE(f.socket->Host(), raises ? hostBefore : value);
    else
        QCOMPARE(f.socket->Port(), raises ? portBefore : port);
    // Setting a value, whether accepted or refused, neither drops a connection nor makes one.
    QCOMPARE(f.socket->Socket()->Connected(), when == Connected);
}

// Only the low 16 bits reach the connect call: 3 * 65536 + 80 is 196688 and leaves 80, while -1
// has every bit set and leaves 65535.
void TestClientSocketOpen::portUsesLow16Bits_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("plusServerPort");
    QTest::addColumn<int>("connectsTo"); // -1: the server's port

    QTest::newRow("65536 is port 0") << 65536 << false << 0;
    QTest::newRow("a multiple of 65536 above") << 3 * 65536 + 80 << false << 80;
    QTest::newRow("negative") << -1 << false << 65535;
    QTest::newRow("server port plus 65536 connects") << 65536 << true << -1;
}

void TestClientSocketOpen::portUsesLow16Bits()
{
    QFETCH(int, port);
    QFETCH(bool, plusServerPort);
    QFETCH(int, connectsTo);

    Fixture f;
    if (!plusServerPort)
        f.system->connectErrno = ECONNREFUSED; // only the port asked for matters
    f.socket->SetPort(port + (plusServerPort ? f.server.port() : 0));
    f.socket->Open();
    // The scripted system notes the port before it fails the connect, so the value can be read in
    // the refused rows too.
    QTRY_COMPARE(f.system->connectPorts.size(), 1);
    QCOMPARE(int(f.system->connectPorts.first()), connectsTo < 0 ? int(f.server.port()) : connectsTo);
    if (plusServerPort) {
        QTRY_VERIFY(f.socket->Socket()->Connected());
        QVERIFY(f.Accepted() >= 0);
    }
}

void TestClientSocketOpen::ipv6Loopback()
{
    LoopbackServer server{AF_INET6, LoopbackServer::Accepting::Manual};
    // A machine without IPv6 is no fault of the component, so the test is skipped there and not
    // failed.
    if (!server.listening())
        QSKIP("no IPv6 loopback here");
    Fixture f;
    f.socket->SetHost("::1");
    f.socket->SetPort(server.port());
    f.socket->Open();
    QTRY_COMPARE(f.log->entries, (QStringList{"Lookup c=0", "Connecting c=0", "Connect c=1"}));
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    // Asks the kernel for the address family of the connection itself, so reaching the server by
    // any other route than IPv6 would be noticed.
    QCOMPARE(::getpeername(f.socket->Socket()->SocketHandle(), reinterpret_cast<sockaddr*>(&peer), &length), 0);
    QCOMPARE(int(peer.ss_family), AF_INET6);
    const int fd = server.accept();
    QVERIFY(fd >= 0);
    ::close(fd);
}

// A component takes the default system when it is constructed. The one made before SetDefault
// still connects, while the one made after it meets the scripted failure, though both open the
// same address afterwards.
void TestClientSocketOpen::defaultSystemReachesNewComponents()
{
    LoopbackServer server{AF_INET, LoopbackServer::Accepting::Manual};
    TClientSocket before;
    EventLog beforeLog(&before);

    auto unreachable = std::make_shared<ScriptedSystem>();
    unreachable->connectErrno = ENETUNREACH;
    SocketSystem::SetDefault(unreachable);
    TClientSocket after;
    EventLog afterLog(&after);

    for (TClientSocket* socket : {&before, &after}) {
        socket->SetHost("127.0.0.1");
        socket->SetPort(server.port());
        socket->Open();
    }
    QTRY_COMPARE(afterLog.entries, (QStringList{"Lookup c=0", "Connecting c=0", "Error eeConnect 10051 c=0"}));
    QTRY_COMPARE(beforeLog.entries, (QStringList{"Lookup c=0", "Connecting c=0", "Connect c=1"}));
    const int fd = server.accept();
    QVERIFY(fd >= 0);
    ::close(fd);
}

// Run in a child process: ends the program while a lookup is stuck in the
// resolver, its component already destroyed.
static int ExitWithBlockedLookup(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    auto system = std::make_shared<ScriptedSystem>();
    system->gatedHost = "blocked.test"; // the gate is never opened
    {
        // The inner scope destroys the component while its lookup is still held, so that only the
        // lookup thread is left when the program ends.
        TClientSocket socket;
        socket.SetSystemForTesting(system);
        socket.SetHost("blocked.test");
        socket.Open();
        // A separate exit code tells the parent that the lookup never got stuck, in which case a
        // quick exit would prove nothing.
        if (!system->gate->WaitEntered(10s))
            return 2;
    }
    std::puts("lookup blocked");
    // Flushed here so that the line is already out before the exit, the part under test, begins.
    std::fflush(stdout);
    return 0;
}

void TestClientSocketOpen::blockedLookupDoesNotHoldUpExit()
{
    QProcess child;
    // Starts this same test program again; main recognises the argument and runs
    // ExitWithBlockedLookup in place of the tests. A separate process is needed because it is the
    // end of a process that is tested.
    child.start(QCoreApplication::applicationFilePath(), {"--exit-with-blocked-lookup"});
    QVERIFY(child.waitForStarted());
    // The limit only keeps a hanging child from blocking the run for good; a child that ends
    // normally is not held up by it.
    QVERIFY2(child.waitForFinished(120000), "the program did not end");
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("lookup blocked"));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// Written out in place of Qt's ready-made main so that the child's argument can be handled. That
// has to come before QApplication is built, because the child makes a QCoreApplication and a
// process may have only one application object.
int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--exit-with-blocked-lookup") == 0)
        return ExitWithBlockedLookup(argc, argv);
    QApplication application(argc, argv);
    TestClientSocketOpen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientsocket_open.moc"
