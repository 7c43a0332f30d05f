#pragma once

#include <QByteArray>

// Error numbers as the application's handlers see them are Winsock's, on
// every platform: a handler written against those numbers keeps working
// unchanged. Every translation from errno or from a getaddrinfo() result goes
// through the one table in WinsockErrors.cpp.
namespace WinsockErrors {

// An open with an empty Host: there is nothing to look up.
constexpr int EmptyHost = 1110;

// The rule for values the table does not list, errno and getaddrinfo()
// results alike: they are all reported as WSASYSCALLFAILURE ("a system call
// failed"). One fixed number keeps a handler's switch from ever meeting a
// made-up value that collides with a real Winsock number.
constexpr int Unlisted = 10107;

// Winsock number for an errno value; 0 stays 0.
int FromErrno(int error);

// Winsock number for a getaddrinfo() result; EAI_SYSTEM is translated
// through the errno it left. 0 stays 0.
int FromLookup(int gaiError, int systemErrno);

// The system's own text for an errno value (strerror) and for a
// getaddrinfo() result (gai_strerror, or strerror for EAI_SYSTEM).
QByteArray ErrnoText(int error);
QByteArray LookupText(int gaiError, int systemErrno);

// Text for a Winsock number, through the table read backwards: the text of
// the first errno or getaddrinfo() value that maps to it. Used when a
// handler changed the number it was given; "Unknown error" for numbers the
// table does not produce.
QByteArray Text(int winsockError);

} // namespace WinsockErrors
