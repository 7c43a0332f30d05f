// Escape while "Attempting to connect" gives the attempt up: a lookup held on its thread, a connect the system never
// answers, and a connect to a listener whose backlog is full. The window
// returns to idle, an answer that comes later is ignored, and the next
// Connect starts afresh.
#include "socket/SocketTestSupport.h"
#include "support/MainWindowSession.h"
#include "support/PendingEvents.h"

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// A listener that never accepts, its backlog filled, so that a further
// connect is left waiting for an answer that does not come.
class FullBacklog {
public:
    FullBacklog()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(m_listen, 0);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Linux queues backlog + 1 connections; these take every place.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
            m_fillers.push_back(fd);
        }
    }
    ~FullBacklog()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    quint16 port = 0;

private:
    int m_listen = -1;
    std::vector<int> m_fillers;
};

enum class Hold { Lookup, ConnectNeverAnswers, FullBacklog };

// The real system, with lookups of one name held until a gate opens; says
// when a held lookup has returned.
struct HeldLookups : ScriptedSystem {
    std::atomic<bool> heldReturned = false;
    SocketLookupResult Lookup(const QByteArray& host) override
    {
        SocketLookupResult result = ScriptedSystem::Lookup(host);
        if (host == gatedHost)
            heldReturned = true;
        return result;
    }
};

} // namespace

Q_DECLARE_METATYPE(Hold)

class TestCancelAttempt : public QObject {
    Q_OBJECT

private slots:
    void cancel_data();
    void cancel();
    void escapeOutsideAnAttemptDoesNothing();
};

void TestCancelAttempt::cancel_data()
{
    QTest::addColumn<Hold>("hold");
    QTest::newRow("lookup held") << Hold::Lookup;
    QTest::newRow("connect never answered") << Hold::ConnectNeverAnswers;
    QTest::newRow("listener's backlog full") << Hold::FullBacklog;
}

void TestCancelAttempt::cancel()
{
    QFETCH(Hold, hold);
    auto system = std::make_shared<HeldLookups>();
    system->gatedHost = "held.example";
    system->connectNeverAnswers = hold == Hold::ConnectNeverAnswers;
    Session s(system);
    QVERIFY(s.shown());
    FullBacklog backlog;
    LoopbackServer server;

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = server.port();
    if (hold == Hold::Lookup)
        host = QStringLiteral("held.example");
    if (hold == Hold::FullBacklog)
        port = backlog.port;
    s.typeInto(s.w->EditHost, host);
    s.typePort(port);
    const QString label = host + ':' + QString::number(port);
    QVERIFY(s.connectBy(Way::EnterInHost));
    QCOMPARE(s.status(), "Attempting to connect - " + label);
    if (hold == Hold::Lookup)
        QVERIFY(system->gate->WaitEntered(std::chrono::seconds(5)));
    DeliverPendingEvents();
    QVERIFY(s.w->ClientSocket1->Socket()->Attempting());
    QCOMPARE(s.status(), "Attempting to connect - " + label);

    // No control has the focus after Enter in the host field: the window
    // takes the key.
    QCOMPARE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(s.w, Qt::Key_Escape);
    QVERIFY(s.checkIdle());
    QVERIFY(!s.w->ClientSocket1->Socket()->Attempting());
    QCOMPARE(s.log(), line("Disconnected from " + label.toUtf8()));

    // The lookup that could not be stopped finishes unheard.
    if (hold == Hold::Lookup) {
        system->gate->Open();
        QTRY_VERIFY(system->heldReturned);
        DeliverPendingEvents();
        QVERIFY(s.checkIdle());
        QCOMPARE(s.log(), line("Disconnected from " + label.toUtf8()));
    }

    // A later Connect starts afresh.
    system->connectNeverAnswers = false;
    s.typeInto(s.w->EditHost, QStringLiteral("127.0.0.1"));
    QVERIFY(s.connectTo(server));
    QVERIFY(s.checkConnected("127.0.0.1:" + QString::number(server.port())));
    QVERIFY(s.errors.isEmpty());
}

void TestCancelAttempt::escapeOutsideAnAttemptDoesNothing()
{
    Session s;
    QVERIFY(s.shown());
    QTest::keyClick(s.w, Qt::Key_Escape);
    QVERIFY(s.checkIdle());
    QVERIFY(s.log().isEmpty());
    LoopbackServer server;
    QVERIFY(s.connectTo(server));
    const QByteArray log = s.log();
    QTest::keyClick(s.w->EditClientData, Qt::Key_Escape);
    QTest::keyClick(s.w, Qt::Key_Escape);
    DeliverPendingEvents();
    QVERIFY(s.checkConnected("localhost:" + QString::number(server.port())));
    QCOMPARE(s.log(), log);
    QVERIFY(s.errors.isEmpty());
}

QTEST_MAIN(TestCancelAttempt)
#include "test_cancel_attempt.moc"
