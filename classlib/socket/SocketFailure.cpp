/*
 * Turns a failed call's errno into a Winsock number with text, and throws ESocketError from
 * whatever number a handler leaves behind.
 */
#include "SocketFailure.h"

#include "WinsockErrors.h"

#include <cerrno>

SocketFailure SocketFailure::FromErrno(int error, const char* api)
{
    return {WinsockErrors::FromErrno(error), WinsockErrors::ErrnoText(error), api};
}

namespace SocketFailures {

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void RaiseSystemError(int code, const SocketFailure& failure)
{
    // If failure.winsock is 10061, a code still at 10061 keeps the stored text, while 10060 gets
    // the text for ETIMEDOUT.
    const QByteArray text = code == failure.winsock ? failure.text : WinsockErrors::Text(code);
    throw ESocketError(QByteArray("Windows socket error: ") + text + " (" + QByteArray::number(code) + "), on API '" +
                       failure.api + "'");
}

void RaiseAsynchronousError(int code)
{
    throw ESocketError(QByteArray("Asynchronous socket error ") + QByteArray::number(code));
}

} // namespace SocketFailures
