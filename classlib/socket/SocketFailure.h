#pragma once

#include "ClientSocket.h"

#include <QByteArray>

// A failed system call as the error display reports it: the Winsock number,
// the system's own text for it and the name of the call.
struct SocketFailure {
    int winsock;
    QByteArray text;
    const char* api;

    static SocketFailure FromErrno(int error, const char* api);
};

namespace SocketFailures {

// A call that would block (or was interrupted) is not a failure: it is tried
// again on the next notification.
bool WouldBlock(int error);

// Raises "Windows socket error: <text> (<code>), on API '<call>'". `code` is
// what the handler left; the text is the failure's own unless the handler
// changed the number.
[[noreturn]] void RaiseSystemError(int code, const SocketFailure& failure);

// Raises "Asynchronous socket error <code>".
[[noreturn]] void RaiseAsynchronousError(int code);

} // namespace SocketFailures
