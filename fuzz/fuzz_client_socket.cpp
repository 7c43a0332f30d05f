// The client socket component driven through its seam: every system call
// (socket, connect, its later outcome, send, receive, the lookup's answer
// and when it comes) has a fuzzed result, and the input also plays the
// peer (data, end of stream) and the user (open, close, re-open, send,
// destroy). The component's contract is checked on every run:
//  * exactly one outcome per open that is not abandoned, never more;
//  * OnDisconnect only while a socket is held;
//  * the connected flag true exactly from OnConnect to the close;
//  * the bytes the system takes for a connection are the bytes accepted for
//    it, in order, and what never went out is reported as dropped;
//  * no event from a destroyed component.
#include "Require.h"
#include "socket/ClientSocket.h"
#include "socket/SendDrain.h"
#include "socket/SocketSystem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The fuzz input, read a byte at a time; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int Pick(int choices) { return Byte() % choices; }
};

Input* g_in = nullptr;

// One socket the component made: a real descriptor (one end of a socket
// pair, so the event loop can watch it) whose calls are all answered from
// the input.
struct FakeSocket {
    int serial;
    int peer;         // the other end: the test writes here to wake the reader
    QByteArray taken; // what Send took, in order
};

class FuzzSystem : public SocketSystem {
public:
    std::map<int, FakeSocket> open;    // by descriptor
    std::map<int, QByteArray> takenBy; // by serial, kept after the close
    std::deque<std::function<void()>> stuckLookups;
    int serials = 0;

    SocketLookupResult Lookup(const QByteArray& host) override
    {
        Require(!host.isEmpty());
        switch (g_in->Pick(5)) {
        case 0: {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            return SocketLookupResult::Address(reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        case 1:
            return SocketLookupResult::Failure(EAI_NONAME);
        case 2:
            return SocketLookupResult::Failure(EAI_SYSTEM, ENOMEM);
        default: {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return SocketLookupResult::Address(reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        }
    }

    // Lookups run here, on this thread, either at once or when the input
    // says the resolver answers; their answers still come through the
    // event loop.
    int StartLookup(std::function<void()> work) override
    {
        switch (g_in->Pick(4)) {
        case 0:
            return EAGAIN;
        case 1:
            stuckLookups.push_back(std::move(work));
            return 0;
        default:
            work();
            return 0;
        }
    }

    void AnswerLookups()
    {
        while (!stuckLookups.empty()) {
            auto work = std::move(stuckLookups.front());
            stuckLookups.pop_front();
            work();
        }
    }

    int Socket(int domain, int type, int protocol) override
    {
        Require(domain == AF_INET || domain == AF_INET6);
        Require((type & SOCK_NONBLOCK) && protocol == IPPROTO_TCP);
        if (g_in->Pick(16) == 0) {
            errno = EMFILE;
            return -1;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        open[pair[0]] = FakeSocket{++serials, pair[1], {}};
        return pair[0];
    }

    int Connect(int fd, const sockaddr*, socklen_t) override
    {
        Require(open.count(fd) == 1);
        static const int outcomes[] = {0,         EINPROGRESS, EINPROGRESS, ECONNREFUSED,
                                       ETIMEDOUT, ENETUNREACH, EACCES,      EINTR};
        const int outcome = outcomes[g_in->Pick(8)];
        errno = outcome;
        return outcome == 0 ? 0 : -1;
    }

    int PendingError(int fd) override
    {
        Require(open.count(fd) == 1);
        static const int outcomes[] = {0, 0, EINPROGRESS, ECONNREFUSED, EHOSTUNREACH};
        return outcomes[g_in->Pick(5)];
    }

    ssize_t Send(int fd, const void* data, size_t size, int flags) override
    {
        Require(open.count(fd) == 1);
        Require(flags & MSG_NOSIGNAL);
        FakeSocket& socket = open[fd];
        size_t taken = size;
        switch (g_in->Pick(6)) {
        case 0:
            errno = EAGAIN;
            return -1;
        case 1:
            errno = g_in->Pick(2) ? EPIPE : ECONNRESET;
            return -1;
        case 2:
        case 3:
            taken = size == 0 ? 0 : g_in->Byte() % (size + 1);
            break;
        default:
            break;
        }
        socket.taken.append(static_cast<const char*>(data), static_cast<qsizetype>(taken));
        takenBy[socket.serial] = socket.taken;
        return static_cast<ssize_t>(taken);
    }

    ssize_t Recv(int fd, void* data, size_t size, int flags) override
    {
        Require(open.count(fd) == 1);
        if (!(flags & MSG_PEEK)) {
            char drain[256];
            while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
            }
        }
        switch (g_in->Pick(5)) {
        case 0:
            return 0; // the peer's end of stream
        case 1:
            errno = EAGAIN;
            return -1;
        case 2:
            errno = g_in->Pick(2) ? ECONNRESET : ETIMEDOUT;
            return -1;
        default: {
            const size_t n = size == 0 ? 0 : 1 + g_in->Byte() % size;
            std::memset(data, 'r', n);
            return static_cast<ssize_t>(n);
        }
        }
    }

    int BytesWaiting(int fd) override
    {
        Require(open.count(fd) == 1);
        if (g_in->Pick(8) == 0) {
            errno = ENOTCONN;
            return -1;
        }
        return g_in->Byte() * 37;
    }

    int BytesUnacknowledged(int fd) override
    {
        Require(open.count(fd) == 1);
        if (g_in->Pick(8) == 0) {
            errno = ENOTCONN;
            return -1;
        }
        return g_in->Pick(2) == 0 ? 0 : g_in->Byte() * 37;
    }

    // What this system takes it has sent (takenBy is what the peer gets),
    // so none of it is left to count as unsent when a connection is given up.
    int BytesUnsent(int fd) override
    {
        Require(open.count(fd) == 1);
        return 0;
    }

    int SendBufferSize(int fd) override
    {
        Require(open.count(fd) == 1);
        return 4096 * (1 + g_in->Byte());
    }

    int DiscardOnClose(int fd) override
    {
        Require(open.count(fd) == 1);
        return 0;
    }

    int Shutdown(int fd, int) override
    {
        Require(open.count(fd) == 1);
        return 0;
    }

    int Close(int fd) override
    {
        auto it = open.find(fd);
        Require(it != open.end()); // only what was made here, only once
        ::close(it->second.peer);
        open.erase(it);
        return ::close(fd);
    }

    // Timers of 0 ms run out on the next turn of the event loop, so most
    // runs need no real time to pass.
    std::chrono::milliseconds ConnectTimeout() const override { return std::chrono::milliseconds(g_in->Pick(4) == 0); }
    std::chrono::milliseconds DrainTimeout() const override { return std::chrono::milliseconds(g_in->Pick(4) == 0); }

    int SerialOf(int fd) const
    {
        auto it = open.find(fd);
        return it == open.end() ? 0 : it->second.serial;
    }
};

// Plays the window: handlers bound by name, which check the contract and
// do what the input says (close, read, leave the error number).
class Handlers : public QObject {
    Q_OBJECT

public:
    std::shared_ptr<FuzzSystem> system;
    TClientSocket* socket = nullptr;
    std::set<const QObject*> alive;

    // The current open: how many outcomes it has had, whether it is still
    // the one the user made last, and whether OnConnect came.
    int outcomes = 0;
    bool abandoned = true;
    bool sawConnect = false;
    bool sawSendError = false;
    bool inUserClose = false;
    qint64 dropped = 0;

    void Bind(TClientSocket* component)
    {
        socket = component;
        alive.insert(component);
        for (const char* name : {"OnLookup", "OnConnecting", "OnConnect", "OnDisconnect", "OnRead", "OnWrite",
                                 "OnError", "OnSendDropped"}) {
            TEventBase* event = component->FindEvent(name);
            const QByteArray slot = QMetaObject::normalizedSignature(QByteArray(name + 2) + event->Signature());
            const int index = metaObject()->indexOfMethod(slot);
            Require(index >= 0);
            event->Bind(this, index);
        }
    }

    void Outcome()
    {
        ++outcomes;
        Require(outcomes == 1);
    }

    void Check(QObject* sender, TCustomWinSocket* s)
    {
        Require(alive.count(sender) == 1);
        Require(sender == socket && s == socket->Socket());
    }

    void MaybeAct()
    {
        switch (g_in->Pick(8)) {
        case 0:
            inUserClose = true;
            socket->Socket()->Close();
            inUserClose = false;
            abandoned = true;
            break;
        case 1:
            socket->Socket()->ReceiveText();
            break;
        default:
            break;
        }
    }

public slots:
    void Lookup(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(!s->Connected() && s->SocketHandle() >= 0);
    }
    void Connecting(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(!s->Connected() && s->SocketHandle() >= 0);
    }
    void Connect(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(s->Connected());
        Outcome();
        sawConnect = true;
        MaybeAct();
    }
    void Disconnect(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(s->SocketHandle() >= 0);
        Require(s->Connected() == sawConnect);
        // A call made at once that failed ends its open this way; any other
        // end follows an outcome, or a connection, or the user's close.
        if (!inUserClose && !abandoned && !sawConnect && outcomes == 0)
            Outcome();
        sawConnect = false;
    }
    void Read(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(s->Connected());
        if (g_in->Pick(2)) {
            const TReceivedText text = s->ReceiveText();
            Require(text.Size() <= TCustomWinSocket::MaxReadPerEvent);
        }
        MaybeAct();
    }
    void Write(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(s->Connected() && s->PendingSendLength() == 0);
    }
    void Error(QObject* sender, TCustomWinSocket* s, TErrorEvent kind, int& code)
    {
        Check(sender, s);
        Require(code != 0);
        if (kind == eeConnect || kind == eeLookup)
            Outcome();
        if (kind == eeSend)
            sawSendError = true;
        if (g_in->Pick(2))
            code = 0;
    }
    void SendDropped(QObject* sender, int bytes)
    {
        Require(alive.count(sender) == 1);
        Require(bytes > 0);
        dropped += bytes;
    }
};

// Runs the event loop a little, as time passes between user actions.
void Turn(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    } while (clock.elapsed() < milliseconds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_client_socket";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return new QCoreApplication(argc, argv);
    }();
    (void)application;

    Input in{data, size};
    g_in = &in;
    auto system = std::make_shared<FuzzSystem>();
    Handlers handlers;
    handlers.system = system;
    auto component = std::make_unique<TClientSocket>();
    component->SetSystemForTesting(system);
    handlers.Bind(component.get());

    std::map<int, QByteArray> accepted; // by serial: what SendText took on
    // Accepted bytes neither taken by the system nor reported as dropped.
    const auto unaccounted = [&] {
        qint64 missing = 0;
        for (const auto& [serial, bytes] : accepted)
            missing += bytes.size() - system->takenBy[serial].size();
        return missing - handlers.dropped;
    };
    // What was unaccounted for when a component was destroyed: its queue
    // and its connections still draining, whose drops nobody is told.
    qint64 unreportable = 0;

    for (int step = 0; step < 64 && !in.Done(); ++step) {
        TCustomWinSocket* s = component->Socket();
        try {
            switch (in.Pick(9)) {
            case 0:
            case 1: { // open, or re-open
                component->SetHost(in.Pick(6) == 0 ? QString() : QStringLiteral("peer.test"));
                component->SetPort(in.Byte());
                handlers.outcomes = 0;
                handlers.abandoned = false;
                try {
                    component->Open();
                } catch (const ESocketError&) {
                    if (handlers.outcomes == 0)
                        handlers.Outcome(); // raised from the open itself
                }
                break;
            }
            case 2: // close
                handlers.inUserClose = true;
                s->Close();
                handlers.inUserClose = false;
                handlers.abandoned = true;
                Require(!s->Connected() && s->SocketHandle() < 0 && s->PendingSendLength() == 0);
                break;
            case 3: { // send
                const qsizetype length = in.Pick(4) == 0 ? in.Byte() * 1024 : in.Byte();
                QByteArray text(length, Qt::Uninitialized);
                for (qsizetype i = 0; i < length; ++i)
                    text[i] = static_cast<char>(in.at + i);
                const bool connected = s->Connected();
                const int serial = system->SerialOf(s->SocketHandle());
                handlers.sawSendError = false;
                bool refused = false;
                try {
                    const int taken = s->SendText(text);
                    Require(taken >= 0 && taken <= text.size());
                    Require(connected || taken == 0);
                } catch (const ESocketError&) {
                    refused = true;
                }
                if (connected && !refused && !handlers.sawSendError)
                    accepted[serial] += text;
                break;
            }
            case 4: // the peer sends, waking the reader
                if (s->SocketHandle() >= 0)
                    (void)::send(system->open[s->SocketHandle()].peer, "p", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                break;
            case 5: // the resolver answers
                system->AnswerLookups();
                break;
            case 6: // destroyed, and a new one made
                unreportable += unaccounted();
                handlers.alive.erase(component.get());
                component.reset();
                handlers.abandoned = true;
                handlers.sawConnect = false;
                component = std::make_unique<TClientSocket>();
                component->SetSystemForTesting(system);
                handlers.Bind(component.get());
                break;
            default:
                Turn(in.Pick(3) == 0);
                break;
            }
        } catch (const ESocketError&) {
            // what the error display would show
        }
        // The bytes taken for each connection are a prefix of the bytes
        // accepted for it.
        for (const auto& [serial, taken] : system->takenBy)
            Require(accepted[serial].startsWith(taken));
    }

    // Everything settles: the resolver answers, timers run out, the drains
    // end. The last open, unless abandoned, has had its one outcome.
    g_in = &in;
    in.at = in.size; // from here every fuzzed call gives its first choice
    system->AnswerLookups();
    // A connection still held may end on any turn (the peer's end of stream
    // may be waiting) and start a drain, so the loop turns at least once and
    // stops only after a turn that left no drain running.
    QElapsedTimer clock;
    clock.start();
    do {
        Turn(1);
    } while ((SendDrain::Running() > 0 || (!handlers.abandoned && handlers.outcomes == 0)) && clock.elapsed() < 2000);
    // A drain that gave bytes up reports them from the event loop, after it
    // has ended: the report is posted on the turn the drain ended in.
    QCoreApplication::sendPostedEvents();
    Require(SendDrain::Running() == 0);
    Require(handlers.abandoned || handlers.outcomes == 1);

    // Every accepted byte was taken or reported as dropped (bytes of a
    // destroyed component go unreported).
    const qint64 left = unaccounted();
    Require(left >= 0); // no more reported than was missing
    Require(left <= unreportable + component->Socket()->PendingSendLength());

    handlers.alive.erase(component.get());
    component.reset();
    SendDrain::FinishAll(0ms);
    Turn(0);
    Require(system->open.empty()); // every socket closed, once
    g_in = nullptr;
    return 0;
}

#include "fuzz_client_socket.moc"
