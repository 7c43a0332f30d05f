/*
 * Wraps the socket calls, a blocking name lookup and the starting of its thread in virtual
 * methods, and keeps the process-wide default instance. Most methods pass the system's return
 * value and errno straight through, while the queries return the value they read. No connection
 * state is held here: the descriptor passed in is the only link between calls. The default
 * instance is the one shared variable, and a mutex guards it.
 */
#include "SocketSystem.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <cerrno>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::mutex g_defaultMutex;
std::shared_ptr<SocketSystem> g_default;

} // namespace

SocketLookupResult SocketLookupResult::Failure(int eaiError, int systemErrno)
{
    SocketLookupResult result;
    result.error = eaiError;
    result.systemErrno = systemErrno;
    return result;
}

SocketLookupResult SocketLookupResult::Address(const sockaddr* address, socklen_t length)
{
    SocketLookupResult result;
    // Keeps the copy inside sockaddr_storage; a longer address is cut off and its stored length
    // shortened to match.
    if (length > sizeof(result.address))
        length = sizeof(result.address);
    std::memcpy(&result.address, address, length);
    result.addressLength = length;
    return result;
}

SocketSystem::~SocketSystem() = default;

SocketLookupResult SocketSystem::Lookup(const QByteArray& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing type and protocol keeps the list from repeating each address once per socket type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.constData(), nullptr, &hints, &list);
    // errno means something only with EAI_SYSTEM, so other codes carry 0. A failed call leaves no
    // list to free.
    if (rc != 0)
        return SocketLookupResult::Failure(rc, rc == EAI_SYSTEM ? errno : 0);

    // IPv4 first, as the program always connected over IPv4; IPv6 only for
    // names that have nothing else (such as "::1").
    const addrinfo* chosen = nullptr;
    for (const addrinfo* p = list; p && !chosen; p = p->ai_next) {
        if (p->ai_family == AF_INET)
            chosen = p;
    }
    for (const addrinfo* p = list; p && !chosen; p = p->ai_next) {
        if (p->ai_family == AF_INET6)
            chosen = p;
    }
    // Copies the address out of the list, so this has to come before freeaddrinfo.
    const SocketLookupResult result = chosen ? SocketLookupResult::Address(chosen->ai_addr, chosen->ai_addrlen)
                                             : SocketLookupResult::Failure(EAI_NODATA);
    freeaddrinfo(list);
    return result;
}

int SocketSystem::StartLookup(std::function<void()> work)
{
    try {
        // Destroying a thread object that is still joinable would terminate the process, hence the
        // detach.
        std::thread(std::move(work)).detach();
        return 0;
    } catch (const std::system_error& e) {
        // A zero code would read as success to the caller, so EAGAIN stands in for it.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
}

int SocketSystem::Socket(int domain, int type, int protocol)
{
    return ::socket(domain, type, protocol);
}

int SocketSystem::Connect(int fd, const sockaddr* address, socklen_t length)
{
    return ::connect(fd, address, length);
}

int SocketSystem::PendingError(int fd)
{
    int error = 0;
    socklen_t length = sizeof(error);
    // Reading SO_ERROR also clears it, so a second call does not see the same error again.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    return error;
}

ssize_t SocketSystem::Send(int fd, const void* data, size_t size, int flags)
{
    return ::send(fd, data, size, flags);
}

ssize_t SocketSystem::Recv(int fd, void* data, size_t size, int flags)
{
    return ::recv(fd, data, size, flags);
}

int SocketSystem::BytesWaiting(int fd)
{
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

int SocketSystem::BytesUnacknowledged(int fd)
{
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
        return -1;
    return unacknowledged;
}

int SocketSystem::BytesUnsent(int fd)
{
    // With 5000 bytes unacknowledged and 2000 unsent, 3000 are in flight.
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0)
        return -1;
    return unsent;
}

int SocketSystem::SendBufferSize(int fd)
{
    int size = 0;
    socklen_t length = sizeof(size);
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0)
        return -1;
    return size;
}

int SocketSystem::DiscardOnClose(int fd)
{
    const linger abort{1, 0};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

int SocketSystem::Shutdown(int fd, int how)
{
    return ::shutdown(fd, how);
}

int SocketSystem::Close(int fd)
{
    return ::close(fd);
}

std::chrono::milliseconds SocketSystem::ConnectTimeout() const
{
    return 21000ms;
}

std::chrono::milliseconds SocketSystem::DrainTimeout() const
{
    return 30000ms;
}

std::shared_ptr<SocketSystem> SocketSystem::Default()
{
    std::lock_guard lock(g_defaultMutex);
    // Runs on first use and again after SetDefault(nullptr). Callers share ownership, so an
    // instance they hold outlives its replacement.
    if (!g_default)
        g_default = std::make_shared<SocketSystem>();
    return g_default;
}

void SocketSystem::SetDefault(std::shared_ptr<SocketSystem> system)
{
    std::lock_guard lock(g_defaultMutex);
    g_default = std::move(system);
}
