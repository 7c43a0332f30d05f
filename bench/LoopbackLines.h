#pragma once

// What the benches' loopback servers share: a listening socket on an
// ephemeral loopback port, and the stream of text lines they send.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A socket listening on 127.0.0.1 and its port; a bench cannot go on
// without one, so a failure ends it.
inline int ListenOnLoopback(quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("loopback server");
        std::exit(1);
    }
    port = ntohs(a.sin_port);
    return fd;
}

// 80-byte lines: a number, a space, letters in order, LF. No '#'.
inline const std::string& LinePattern()
{
    static const std::string pattern = [] {
        std::string s;
        const int lines = 65536;
        s.reserve(size_t(lines) * 80);
        char line[81];
        for (int i = 0; i < lines; ++i) {
            std::snprintf(line, sizeof line, "%08d ", i);
            for (int j = 9; j < 79; ++j)
                line[j] = char('a' + (i + j) % 26);
            line[79] = '\n';
            s.append(line, 80);
        }
        return s;
    }();
    return pattern;
}
