#include "WinsockErrors.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <netdb.h>

namespace WinsockErrors {
namespace {

enum class From { Errno, Lookup };

struct Row {
    From from;
    int value;
    int winsock;
};

// The one place where platform error values meet Winsock numbers. Where two
// values share a number, the first row gives the text for that number.
constexpr Row kTable[] = {
    {From::Errno, EINTR, 10004},
    {From::Errno, EBADF, 10009},
    {From::Errno, EACCES, 10013},
    {From::Errno, EPERM, 10013}, // a connect refused by local policy
    {From::Errno, EFAULT, 10014},
    {From::Errno, EINVAL, 10022},
    {From::Errno, EMFILE, 10024},
    {From::Errno, ENFILE, 10024},
    {From::Errno, EWOULDBLOCK, 10035}, // EAGAIN is the same value here
    {From::Errno, EINPROGRESS, 10036},
    {From::Errno, EALREADY, 10037},
    {From::Errno, ENOTSOCK, 10038},
    {From::Errno, EDESTADDRREQ, 10039},
    {From::Errno, EMSGSIZE, 10040},
    {From::Errno, EPROTOTYPE, 10041},
    {From::Errno, ENOPROTOOPT, 10042},
    {From::Errno, EPROTONOSUPPORT, 10043},
    {From::Errno, ESOCKTNOSUPPORT, 10044},
    {From::Errno, EOPNOTSUPP, 10045}, // ENOTSUP is the same value here
    {From::Errno, EPFNOSUPPORT, 10046},
    {From::Errno, EAFNOSUPPORT, 10047},
    {From::Errno, EADDRINUSE, 10048},
    {From::Errno, EADDRNOTAVAIL, 10049},
    {From::Errno, ENETDOWN, 10050},
    {From::Errno, ENETUNREACH, 10051},
    {From::Errno, ENETRESET, 10052},
    {From::Errno, ECONNABORTED, 10053},
    {From::Errno, ECONNRESET, 10054},
    {From::Errno, ENOBUFS, 10055},
    {From::Errno, EISCONN, 10056},
    {From::Errno, ENOTCONN, 10057},
    {From::Errno, EPIPE, 10058},
    {From::Errno, ESHUTDOWN, 10058},
    {From::Errno, ETOOMANYREFS, 10059},
    {From::Errno, ETIMEDOUT, 10060},
    {From::Errno, ECONNREFUSED, 10061},
    {From::Errno, ELOOP, 10062},
    {From::Errno, ENAMETOOLONG, 10063},
    {From::Errno, EHOSTDOWN, 10064},
    {From::Errno, EHOSTUNREACH, 10065},
    {From::Errno, ENOTEMPTY, 10066},
    {From::Errno, EUSERS, 10068},
    {From::Errno, EDQUOT, 10069},
    {From::Errno, ESTALE, 10070},
    {From::Errno, EREMOTE, 10071},
    {From::Errno, ENOMEM, 8}, // Winsock's "not enough memory"
    {From::Lookup, EAI_NONAME, 11001},
    {From::Lookup, EAI_AGAIN, 11002},
    {From::Lookup, EAI_FAIL, 11003},
    {From::Lookup, EAI_NODATA, 11004},
    {From::Lookup, EAI_ADDRFAMILY, 11004}, // the name has no address of the family asked for
    {From::Lookup, EAI_FAMILY, 10047},
    {From::Lookup, EAI_SOCKTYPE, 10044},
    {From::Lookup, EAI_SERVICE, 10109},
    {From::Lookup, EAI_MEMORY, 8},
    {From::Lookup, EAI_BADFLAGS, 10022},
};

int Find(From from, int value)
{
    for (const Row& row : kTable) {
        if (row.from == from && row.value == value)
            return row.winsock;
    }
    return Unlisted;
}

} // namespace

int FromErrno(int error)
{
    return error == 0 ? 0 : Find(From::Errno, error);
}

int FromLookup(int gaiError, int systemErrno)
{
    if (gaiError == 0)
        return 0;
    if (gaiError == EAI_SYSTEM)
        return systemErrno == 0 ? Unlisted : FromErrno(systemErrno);
    return Find(From::Lookup, gaiError);
}

QByteArray ErrnoText(int error)
{
    // strerror is only called on the UI thread.
    return QByteArray(std::strerror(error));
}

QByteArray LookupText(int gaiError, int systemErrno)
{
    if (gaiError == EAI_SYSTEM && systemErrno != 0)
        return ErrnoText(systemErrno);
    return QByteArray(gai_strerror(gaiError));
}

QByteArray Text(int winsockError)
{
    if (winsockError == EmptyHost)
        return LookupText(EAI_NONAME, 0); // what the resolver says of an empty name
    for (const Row& row : kTable) {
        if (row.winsock == winsockError)
            return row.from == From::Errno ? ErrnoText(row.value) : LookupText(row.value, 0);
    }
    return QByteArray("Unknown error");
}

} // namespace WinsockErrors
