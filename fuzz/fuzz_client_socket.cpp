// The client socket component driven through its seam: every system call
// (socket, connect, its later outcome, send, receive, shutdown, the
// lookup's answer and when it comes) has a fuzzed result, and the input
// also plays the peer (data, end of stream, reset, acknowledgements), the
// reader's memory (room given, short or refused) and the user (open, close,
// re-open, send, read, destroy). Time is virtual (VirtualTime.h), so an
// input replays exactly. The component's contract is checked on every run:
//  * exactly one outcome per open that is not abandoned, never more;
//  * OnDisconnect only while a socket is held;
//  * the connected flag true exactly from OnConnect to the close;
//  * the bytes handed to the reader are the bytes the peer sent on that
//    connection, in order, none lost on the way;
//  * OnRead while bytes or the peer's end wait, unless the reader has
//    stopped reading; OnWrite once queued bytes have all gone, never else;
//  * the bytes the peer gets on a connection are the bytes accepted for it,
//    in order, and what it never gets is reported as dropped, for that
//    connection exactly;
//  * no event from a destroyed component.
#include "ReceiveBuffers.h"
#include "ReceivedText.h"
#include "Require.h"
#include "VirtualTime.h"
#include "socket/ClientSocket.h"
#include "socket/SendDrain.h"
#include "socket/SocketSystem.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The fuzz input, read a byte at a time; zeros once it is used up, and
// every fuzzed choice lists its harmless outcome first, so a run that has
// used up its input settles.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int Pick(int choices) { return Byte() % choices; }
};

Input* g_in = nullptr;
VirtualTimeDispatcher* g_time = nullptr;

// Byte `at` of what the peer of connection `serial` sends: every connection
// says something else, so bytes from the wrong one show.
char PeerByte(int serial, qint64 at)
{
    return static_cast<char>(serial * 131 + at * 7 + (at >> 8));
}

// One connection, by serial, kept after its socket is closed.
struct Connection {
    int component = 0;     // which component made it
    QByteArray accepted;   // what SendText took on for it
    QByteArray taken;      // what the system took, in order
    qint64 delivered = -1; // bytes the peer got in the end; -1 while open
    qint64 dropped = 0;    // as reported through OnSendDropped
    qint64 read = 0;       // bytes the component took from the system
    QByteArray received;   // what ReceiveText handed to the reader
};

// One socket the component made: a real descriptor (one end of a socket
// pair, so the event loop can watch it) whose calls are all answered from
// a model of the peer and the system.
struct FakeSocket {
    int fd;
    int serial;
    int wake; // the other end: a byte here makes the descriptor readable
    bool woken = false;
    // The peer: it has sent `written` bytes, of which `read` were read.
    qint64 written = 0;
    qint64 read = 0;
    bool ended = false; // its end of stream follows its bytes
    bool reset = false;
    // Ours: of the bytes the system took, how many it has not sent yet and
    // how many the peer has not acknowledged yet.
    qint64 unsent = 0;
    qint64 unacknowledged = 0;
    bool shutDown = false;
    bool discard = false;
};

class FuzzSystem : public SocketSystem {
public:
    std::map<int, FakeSocket> open;        // by descriptor
    std::map<int, Connection> connections; // by serial
    std::deque<std::function<void()>> stuckLookups;
    std::deque<int> discarded; // serials closed with their unsent bytes thrown away, in order
    int serials = 0;
    int component = 0; // the component alive now

    SocketLookupResult Lookup(const QByteArray& host) override
    {
        Require(!host.isEmpty());
        switch (g_in->Pick(5)) {
        case 1: {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            return SocketLookupResult::Address(reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        case 2:
            return SocketLookupResult::Failure(EAI_NONAME);
        case 3:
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
        case 1:
            return EAGAIN;
        case 2:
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
        if (g_in->Pick(16) == 15) {
            errno = EMFILE;
            return -1;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        open[pair[0]] = FakeSocket{pair[0], ++serials, pair[1]};
        connections[serials].component = component;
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
        Require(!socket.shutDown); // nothing may follow the end of stream
        if (socket.reset) {
            errno = g_in->Pick(2) ? EPIPE : ECONNRESET;
            return -1;
        }
        size_t taken = size;
        switch (g_in->Pick(6)) {
        case 1:
            errno = EAGAIN;
            return -1;
        case 2:
        case 3:
            taken = size == 0 ? 0 : g_in->Byte() % (size + 1);
            break;
        default:
            break;
        }
        connections[socket.serial].taken.append(static_cast<const char*>(data), static_cast<qsizetype>(taken));
        socket.unsent += static_cast<qint64>(taken);
        socket.unacknowledged += static_cast<qint64>(taken);
        return static_cast<ssize_t>(taken);
    }

    // Recv with 0 is the component's read; MSG_PEEK its look ahead; the
    // drain's reads, which throw the bytes away, pass MSG_DONTWAIT.
    ssize_t Recv(int fd, void* data, size_t size, int flags) override
    {
        Require(open.count(fd) == 1);
        FakeSocket& socket = open[fd];
        const qint64 waiting = socket.written - socket.read;
        ssize_t result = -1;
        if (socket.reset) {
            errno = g_in->Pick(2) ? ECONNRESET : ETIMEDOUT;
        } else if (waiting == 0 && socket.ended) {
            result = 0;
        } else if (waiting == 0 || g_in->Pick(16) == 15) {
            errno = EAGAIN;
        } else {
            qint64 n = qMin<qint64>(waiting, static_cast<qint64>(size));
            if (!(flags & MSG_PEEK) && g_in->Pick(4) == 3)
                n = 1 + g_in->Byte() % n;
            char* into = static_cast<char*>(data);
            for (qint64 i = 0; i < n; ++i)
                into[i] = PeerByte(socket.serial, socket.read + i);
            if (!(flags & MSG_PEEK)) {
                socket.read += n;
                if (flags == 0)
                    connections[socket.serial].read += n;
            }
            result = static_cast<ssize_t>(n);
        }
        const int error = errno;
        Wake(socket);
        errno = error;
        return result;
    }

    int BytesWaiting(int fd) override
    {
        Require(open.count(fd) == 1);
        if (g_in->Pick(8) == 7) {
            errno = ENOTCONN;
            return -1;
        }
        const FakeSocket& socket = open[fd];
        return static_cast<int>(qMin<qint64>(socket.written - socket.read, INT_MAX));
    }

    // An end of stream not yet acknowledged (or not yet sent) counts one.
    int BytesUnacknowledged(int fd) override
    {
        Require(open.count(fd) == 1);
        if (g_in->Pick(8) == 7) {
            errno = ENOTCONN;
            return -1;
        }
        const FakeSocket& socket = open[fd];
        return static_cast<int>(socket.unacknowledged + (socket.shutDown && socket.unacknowledged > 0));
    }

    int BytesUnsent(int fd) override
    {
        Require(open.count(fd) == 1);
        const FakeSocket& socket = open[fd];
        return static_cast<int>(socket.unsent + (socket.shutDown && socket.unsent > 0));
    }

    int SendBufferSize(int fd) override
    {
        Require(open.count(fd) == 1);
        return 4096 * (1 + g_in->Byte());
    }

    int DiscardOnClose(int fd) override
    {
        Require(open.count(fd) == 1);
        open[fd].discard = true;
        return 0;
    }

    int Shutdown(int fd, int how) override
    {
        Require(open.count(fd) == 1);
        FakeSocket& socket = open[fd];
        if (socket.reset || g_in->Pick(6) == 5) {
            errno = ENOTCONN;
            return -1;
        }
        if (how != SHUT_RD)
            socket.shutDown = true;
        return 0;
    }

    int Close(int fd) override
    {
        auto it = open.find(fd);
        Require(it != open.end()); // only what was made here, only once
        const FakeSocket& socket = it->second;
        Connection& connection = connections[socket.serial];
        // A reset, or a close told to throw away, loses what was not sent.
        const bool lost = socket.discard || socket.reset;
        connection.delivered = connection.taken.size() - (lost ? socket.unsent : 0);
        if (socket.discard)
            discarded.push_back(socket.serial);
        ::close(socket.wake);
        open.erase(it);
        return ::close(fd);
    }

    // Virtual milliseconds: how long the runs wait is up to the input.
    std::chrono::milliseconds ConnectTimeout() const override { return std::chrono::milliseconds(10 + g_in->Byte()); }
    std::chrono::milliseconds DrainTimeout() const override { return std::chrono::milliseconds(10 + g_in->Byte() * 4); }

    // The descriptor is readable exactly while the peer has something to
    // say: bytes, its end of stream or a reset.
    static void Wake(FakeSocket& socket)
    {
        const bool readable = socket.written > socket.read || socket.ended || socket.reset;
        if (readable && !socket.woken)
            socket.woken = ::send(socket.wake, "w", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        if (!readable && socket.woken) {
            char drain[8];
            socket.woken = ::recv(socket.fd, drain, sizeof drain, MSG_DONTWAIT) <= 0;
        }
    }

    // The system sends some of what it holds and the peer acknowledges some.
    static void Progress(FakeSocket& socket, qint64 sent, qint64 acknowledged)
    {
        socket.unsent -= qMin(sent, socket.unsent);
        socket.unacknowledged -= qMin(acknowledged, socket.unacknowledged - socket.unsent);
    }

    FakeSocket* Find(int fd) { return open.count(fd) ? &open[fd] : nullptr; }
    // One of the sockets still open, as the input picks it, or null.
    FakeSocket* AnyOpen()
    {
        if (open.empty())
            return nullptr;
        auto it = open.begin();
        std::advance(it, g_in->Byte() % open.size());
        return &it->second;
    }
    Connection* ConnectionOf(int fd) { return open.count(fd) ? &connections[open[fd].serial] : nullptr; }
};

// The reader's memory, as the log hands it out: the room asked for, less,
// or none at all.
class FuzzBuffers : public ReceiveBuffers {
public:
    bool refused = false; // the last request got no room, and it has not come back

    Room Take(qsizetype size) noexcept override
    {
        Require(size > 0 && size <= TCustomWinSocket::MaxReadPerEvent);
        refused = false;
        switch (g_in->Pick(4)) {
        case 1:
            refused = true;
            return {};
        case 2:
            return {m_memory.first(1 + g_in->Byte() % size_t(size)), nullptr};
        default:
            return {m_memory.first(size_t(size)), nullptr};
        }
    }
    void SetOnAvailable(std::function<void()> callback) override { m_onAvailable = std::move(callback); }
    // Room is there again after a refusal: the socket is told.
    void Feed()
    {
        if (!refused)
            return;
        refused = false;
        if (m_onAvailable)
            m_onAvailable();
    }

private:
    // Made once: touching a fresh MiB on every run would cost more than the run.
    static std::vector<char>& Memory()
    {
        static std::vector<char> memory(TCustomWinSocket::MaxReadPerEvent);
        return memory;
    }
    std::span<char> m_memory = Memory();
    std::function<void()> m_onAvailable;
};

// The component's read calls, all here.
void UseBuffers(TCustomWinSocket* socket, ReceiveBuffers* buffers)
{
    socket->SetReceiveBuffers(buffers);
}
// The bytes a ReceiveText handed over, copied at once: the room they may
// show is the supplier's again at its next request.
QByteArray TakeText(TCustomWinSocket* socket)
{
    return socket->ReceiveText().Bytes();
}

// Plays the window: handlers bound by name, which check the contract and
// do what the input says (close, read, leave the error number).
class Handlers : public QObject {
    Q_OBJECT

public:
    std::shared_ptr<FuzzSystem> system;
    FuzzBuffers buffers;
    TClientSocket* socket = nullptr;
    std::map<const QObject*, int> alive; // component: its number

    // The current open: how many outcomes it has had, whether it is still
    // the one the user made last, and whether OnConnect came.
    int outcomes = 0;
    bool abandoned = true;
    bool sawConnect = false;
    bool sawSendError = false;
    bool inUserClose = false;
    // Reading: the reader has stopped (an OnRead it did not read in, or
    // no room for the last read); OnWrite is owed for bytes queued.
    bool readStopped = false;
    bool skippedRead = false; // an OnRead the reader did not read in
    bool readInHandler = false;
    bool writeOwed = false;

    void Bind(TClientSocket* component)
    {
        socket = component;
        alive[component] = ++system->component;
        for (const char* name : {"OnLookup", "OnConnecting", "OnConnect", "OnDisconnect", "OnRead", "OnWrite",
                                 "OnError", "OnSendDropped"}) {
            TEventBase* event = component->FindEvent(name);
            const QByteArray slot = QMetaObject::normalizedSignature(QByteArray(name + 2) + event->Signature());
            const int index = metaObject()->indexOfMethod(slot);
            Require(index >= 0);
            event->Bind(this, index);
        }
        UseBuffers(component->Socket(), g_in->Pick(2) ? &buffers : nullptr);
        readStopped = false;
        skippedRead = false;
        writeOwed = false;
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

    // Reads once, and checks that the bytes are the next ones the peer sent
    // on this connection.
    void Read(TCustomWinSocket* s)
    {
        const FakeSocket* held = system->Find(s->SocketHandle());
        const int serial = held ? held->serial : 0;
        buffers.refused = false;
        readInHandler = true;
        skippedRead = false;
        const QByteArray text = TakeText(s);
        Require(text.size() <= TCustomWinSocket::MaxReadPerEvent);
        readStopped = buffers.refused;
        if (serial == 0) {
            Require(text.isEmpty());
            return;
        }
        Connection& connection = system->connections[serial];
        const qint64 from = connection.received.size();
        const char* bytes = text.constData();
        for (qsizetype i = 0; i < text.size(); ++i)
            Require(bytes[i] == PeerByte(serial, from + i));
        connection.received += text;
        // Every byte taken from the system reached the reader.
        Require(connection.received.size() == connection.read);
    }

    void MaybeAct()
    {
        switch (g_in->Pick(8)) {
        case 1:
            inUserClose = true;
            socket->Socket()->Close();
            inUserClose = false;
            abandoned = true;
            break;
        case 2:
            Read(socket->Socket());
            break;
        case 3:
            // Room comes back while the reader waits for it.
            if (buffers.refused) {
                readStopped = skippedRead; // before: the socket may read at once
                buffers.Feed();
            }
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
        readStopped = false;
        skippedRead = false;
        writeOwed = false;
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
        writeOwed = false;
    }
    void Read(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(s->Connected());
        Require(!readStopped); // a reader that stopped is not asked again
        readInHandler = false;
        if (g_in->Pick(2) == 0)
            Read(s);
        if (!readInHandler) {
            readStopped = true;
            skippedRead = true;
        }
        MaybeAct();
    }
    void Write(QObject* sender, TCustomWinSocket* s)
    {
        Check(sender, s);
        Require(s->Connected() && s->PendingSendLength() == 0);
        Require(writeOwed);
        writeOwed = false;
    }
    void Error(QObject* sender, TCustomWinSocket* s, TErrorEvent kind, int& code)
    {
        Check(sender, s);
        Require(code != 0);
        if (kind == eeConnect || kind == eeLookup)
            Outcome();
        if (kind == eeSend)
            sawSendError = true;
        if (g_in->Pick(2) == 0)
            code = 0;
    }
    // Reports come in the order the drains ended, one for each connection
    // whose unsent bytes were thrown away, unless its component is gone.
    void SendDropped(QObject* sender, int bytes)
    {
        Require(alive.count(sender) == 1);
        Require(bytes > 0);
        const int component = alive[sender];
        auto& discarded = system->discarded;
        while (!discarded.empty() && system->connections[discarded.front()].component != component) {
            const int owner = system->connections[discarded.front()].component;
            Require(owner < component); // a report lost only with its component
            discarded.pop_front();
        }
        Require(!discarded.empty());
        system->connections[discarded.front()].dropped += bytes;
        discarded.pop_front();
    }
};

// A connection's bytes add up: the peer got a prefix of what was accepted,
// and the rest was reported (exactly, while its component lives).
void CheckAccounts(FuzzSystem& system, const std::set<int>& liveComponents, TCustomWinSocket* current)
{
    const FakeSocket* held = system.Find(current->SocketHandle());
    for (const auto& [serial, c] : system.connections) {
        Require(c.accepted.startsWith(c.taken));
        if (c.delivered < 0) {
            if (held && held->serial == serial)
                Require(c.taken.size() + current->PendingSendLength() == c.accepted.size());
            continue; // held now, or still draining
        }
        Require(c.delivered + c.dropped <= c.accepted.size());
        if (liveComponents.count(c.component))
            Require(c.delivered + c.dropped == c.accepted.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_client_socket";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        g_time = new VirtualTimeDispatcher;
        QCoreApplication::setEventDispatcher(g_time);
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

    for (int step = 0; step < 64 && !in.Done(); ++step) {
        TCustomWinSocket* s = component->Socket();
        try {
            switch (in.Pick(12)) {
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
            case 3:
            case 4: { // send
                const qsizetype length = in.Pick(4) == 0 ? in.Byte() * 1024 : in.Byte();
                QByteArray text(length, Qt::Uninitialized);
                char* bytes = text.data();
                for (qsizetype i = 0; i < length; ++i)
                    bytes[i] = static_cast<char>(in.at + i);
                const bool connected = s->Connected();
                Connection* connection = system->ConnectionOf(s->SocketHandle());
                handlers.sawSendError = false;
                bool refused = false;
                try {
                    const int taken = s->SendText(text);
                    Require(taken >= 0 && taken <= text.size());
                    Require(connected || taken == 0);
                } catch (const ESocketError&) {
                    refused = true;
                }
                if (connected && !refused && !handlers.sawSendError) {
                    connection->accepted += text;
                    if (s->Connected() && s->PendingSendLength() > 0)
                        handlers.writeOwed = true;
                }
                break;
            }
            case 5: // the peer sends
                if (FakeSocket* peer = system->AnyOpen()) {
                    peer->written += in.Pick(16) == 0 ? TCustomWinSocket::MaxReadPerEvent + 1 + in.Byte()
                                                      : in.Byte() * (1 + in.Pick(64));
                    FuzzSystem::Wake(*peer);
                }
                break;
            case 6: // the peer ends its stream, or resets
                if (FakeSocket* peer = system->AnyOpen()) {
                    (in.Pick(3) == 0 ? peer->reset : peer->ended) = true;
                    FuzzSystem::Wake(*peer);
                }
                break;
            case 7: // the system sends, the peer acknowledges
                if (FakeSocket* peer = system->AnyOpen())
                    FuzzSystem::Progress(*peer, in.Byte() * 64, in.Byte() * 64);
                break;
            case 8: // the resolver answers
                system->AnswerLookups();
                break;
            case 9: // the reader asks, outside any event
                handlers.Read(s);
                break;
            case 10: // destroyed, and a new one made
                handlers.alive.erase(component.get());
                component.reset();
                handlers.abandoned = true;
                handlers.sawConnect = false;
                component = std::make_unique<TClientSocket>();
                component->SetSystemForTesting(system);
                handlers.Bind(component.get());
                break;
            default: // time passes
                g_time->Advance(in.Pick(2) ? 0 : in.Byte());
                break;
            }
        } catch (const ESocketError&) {
            // what the error display would show
        }
        for (const auto& [serial, c] : system->connections)
            Require(c.accepted.startsWith(c.taken));
        // The queue empties only as OnWrite is fired.
        TCustomWinSocket* after = component->Socket();
        Require(!(after->Connected() && after->PendingSendLength() == 0 && handlers.writeOwed));
    }

    // Everything settles: the resolver answers, the reader reads, the system
    // sends everything and the peer acknowledges it, time runs on until the
    // drains have ended.
    in.at = in.size; // from here every fuzzed call gives its harmless outcome
    system->AnswerLookups();
    try {
        handlers.Read(component->Socket()); // a reader that stopped reads again
    } catch (const ESocketError&) {
    }
    const auto owed = [&] {
        TCustomWinSocket* s = component->Socket();
        const FakeSocket* held = system->Find(s->SocketHandle());
        const bool peerWaits = held && (held->written > held->read || held->ended || held->reset);
        return SendDrain::Running() > 0 || (!handlers.abandoned && handlers.outcomes == 0) ||
               (s->Connected() && (peerWaits || s->PendingSendLength() > 0));
    };
    for (int round = 0; round < 1000 && owed(); ++round) {
        for (auto& [fd, socket] : system->open)
            FuzzSystem::Progress(socket, socket.unsent, socket.unacknowledged);
        g_time->Advance(10);
    }
    g_time->Settle(); // the reports of the last drains to end
    Require(SendDrain::Running() == 0);
    Require(handlers.abandoned || handlers.outcomes == 1);
    // A connection still up has had every OnRead and OnWrite it was owed.
    TCustomWinSocket* s = component->Socket();
    if (s->Connected()) {
        const FakeSocket* held = system->Find(s->SocketHandle());
        Require(held && held->written == held->read && !held->ended && !held->reset);
        Require(s->PendingSendLength() == 0 && !handlers.writeOwed);
    }
    std::set<int> live;
    for (const auto& [object, number] : handlers.alive)
        live.insert(number);
    CheckAccounts(*system, live, s);
    for (int serial : system->discarded)
        Require(!live.count(system->connections[serial].component)); // its report came

    handlers.alive.erase(component.get());
    component.reset();
    SendDrain::FinishAll(0ms);
    g_time->Settle();
    Require(system->open.empty()); // every socket closed, once
    g_in = nullptr;
    return 0;
}

#include "fuzz_client_socket.moc"
