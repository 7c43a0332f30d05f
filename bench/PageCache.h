#pragma once

// Putting a file in or out of the page cache, so a benchmark compares two
// files in the same state: cold (read from the disk) or warm (from memory).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// Written to the disk, then dropped from the cache.
inline void MakeCold(int fd)
{
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Read through once, so its pages are in the cache.
inline void MakeWarm(int fd)
{
    static QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), size_t(buffer.size()), at);
        if (n <= 0)
            return;
        at += n;
    }
}

// The descriptor of this process's unnamed file in `dir` (the log's spill
// file); -1 when there is none.
inline int UnnamedFileIn(const QString& dir)
{
    const QString prefix = QDir(dir).canonicalPath() + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QByteArray target = QFile::encodeName(fds.filePath(name));
        char link[4096];
        const ssize_t n = ::readlink(target.constData(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        const QString path = QFile::decodeName(QByteArray(link, int(n)));
        if (path.startsWith(prefix) && path.endsWith(QStringLiteral(" (deleted)")))
            return name.toInt();
    }
    return -1;
}
