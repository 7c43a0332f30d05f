#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/types.h>

// What a name lookup found: an address (its port is ignored; the component
// sets the port it connects to), or a getaddrinfo() result code.
struct SocketLookupResult {
    int error = 0;       // 0, or a getaddrinfo() EAI_* code
    int systemErrno = 0; // the errno that came with EAI_SYSTEM
    sockaddr_storage address{};
    socklen_t addressLength = 0;

    static SocketLookupResult Failure(int eaiError, int systemErrno = 0);
    static SocketLookupResult Address(const sockaddr* address, socklen_t length);
};

// Everything the client socket component asks of the operating system, as one
// replaceable object. The base class is the real thing (POSIX sockets and
// getaddrinfo); tests derive from it and override only what they want to
// fake, calling the base for the rest.
//
// Which object a component uses:
//  * SocketSystem::SetDefault(system) sets the process-wide default. Every
//    TClientSocket created afterwards takes it at construction; passing null
//    restores the real system. A window's test sets it before the window
//    (and so the component inside the window description) is created.
//  * TClientSocket::SetSystemForTesting(system) replaces it for one
//    component; it applies from that component's next Open. A socket already
//    held is still closed through the system that created it.
//
// Conventions:
//  * The system calls follow POSIX: -1 and errno for a failure. The sockets
//    they make must be real, non-blocking file descriptors, because the
//    component watches them with the event loop.
//  * Lookup() runs on a lookup thread, never on the UI thread, and may block;
//    an override must be safe to call from any thread. Everything else is
//    called on the UI thread.
//
// Examples, for a window's tests:
//    struct Unreachable : SocketSystem {
//        int Connect(int, const sockaddr*, socklen_t) override
//        { errno = ENETUNREACH; return -1; }   // OnError eeConnect 10051
//    };
//    struct NoSuchName : SocketSystem {
//        SocketLookupResult Lookup(const QByteArray& host) override
//        {
//            if (host == "nowhere.test")
//                return SocketLookupResult::Failure(EAI_NONAME);  // 11001
//            return SocketSystem::Lookup(host);
//        }
//    };
//    SocketSystem::SetDefault(std::make_shared<Unreachable>());
// A connect that fails with ETIMEDOUT gives exactly the events of a connect
// that gets no answer (OnError eeConnect 10060); to run the component's own
// timer instead, leave the connect pending and shorten ConnectTimeout().
class SocketSystem {
public:
    SocketSystem() = default;
    virtual ~SocketSystem();
    SocketSystem(const SocketSystem&) = delete;
    SocketSystem& operator=(const SocketSystem&) = delete;

    // Resolves `host` (lookup thread; may block). The real one takes the
    // name's first IPv4 address, or its first IPv6 address when it has no
    // IPv4 address at all.
    virtual SocketLookupResult Lookup(const QByteArray& host);

    // Runs `work` (which calls Lookup and hands its result back to the UI
    // thread) away from the UI thread. Returns 0, or an errno when the lookup
    // could not be started; then `work` must never run. The real one starts a
    // detached thread.
    virtual int StartLookup(std::function<void()> work);

    virtual int Socket(int domain, int type, int protocol);
    virtual int Connect(int fd, const sockaddr* address, socklen_t length);
    // The error a non-blocking connect ended with (getsockopt SO_ERROR): the
    // errno value, 0 for success, or -1 with errno if it cannot be read.
    virtual int PendingError(int fd);
    virtual ssize_t Send(int fd, const void* data, size_t size, int flags);
    virtual ssize_t Recv(int fd, void* data, size_t size, int flags);
    // Bytes waiting to be read (ioctl FIONREAD), or -1 with errno.
    virtual int BytesWaiting(int fd);
    // Bytes handed to the system that the peer has not acknowledged yet,
    // sent or not (ioctl SIOCOUTQ; a half-close's end of stream counts one),
    // or -1 with errno.
    virtual int BytesUnacknowledged(int fd);
    // Of those, the bytes not even sent yet (ioctl SIOCOUTQNSD; an end of
    // stream not yet sent counts one), or -1 with errno.
    virtual int BytesUnsent(int fd);
    // The system's send buffer for the socket in bytes (SO_SNDBUF), or -1
    // with errno.
    virtual int SendBufferSize(int fd);
    // Makes the next Close reset the connection and throw away what the
    // system still holds (SO_LINGER with a zero timeout).
    virtual int DiscardOnClose(int fd);
    virtual int Shutdown(int fd, int how);
    virtual int Close(int fd);

    // How long a connect attempt may go unanswered before it is reported as
    // timed out (10060).
    virtual std::chrono::milliseconds ConnectTimeout() const;
    // How long bytes still queued when a connection ends keep being sent
    // before they are given up.
    virtual std::chrono::milliseconds DrainTimeout() const;

    static std::shared_ptr<SocketSystem> Default();
    static void SetDefault(std::shared_ptr<SocketSystem> system);
};
