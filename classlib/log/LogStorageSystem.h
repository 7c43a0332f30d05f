#pragma once

#include <QString>

#include <memory>

#include "log/LogSite.h"

#include <sys/types.h>

// What the log's storage asks of the operating system, as one replaceable
// object (as SocketSystem is for the socket). The base class is the real
// thing; tests derive from it to shrink the budget, fill the disk or fail
// writes, and call the base for the rest.
//
// LogStorageSystem::SetDefault(system) sets the process-wide default, taken by
// every log made afterwards; null restores the real one.
//
// Conventions: calls follow POSIX (-1 and errno for a failure). MakeKey,
// WriteAt, StartSync, Settle, Release and Truncate run on the log's
// writer thread (they may wait on the disk), Allocating on any thread,
// ReadAt on the UI thread or a scan's (LogScan), WriteSaved on a saving
// thread (LogSaver), everything else on the UI thread, so overrides of those must be safe to
// call from another thread. Every call names its site (LogSite), so a test
// can fail exactly the n-th call of one site.
class QFileDevice;

class LogStorageSystem {
public:
    LogStorageSystem() = default;
    virtual ~LogStorageSystem();
    LogStorageSystem(const LogStorageSystem&) = delete;
    LogStorageSystem& operator=(const LogStorageSystem&) = delete;

    static std::shared_ptr<LogStorageSystem> Default();
    static void SetDefault(std::shared_ptr<LogStorageSystem> system);

    // Bytes of the log kept in memory; the rest goes to the file.
    virtual qint64 MemoryBudget() const;
    // The wall-clock time entries are stamped with: microseconds since the
    // epoch.
    virtual qint64 NowMicroseconds() const;
    // Called before the log allocates memory at `site`: throwing
    // std::bad_alloc here stands for memory running out. The real one does
    // nothing.
    virtual void Allocating(LogSite site, qint64 bytes);
    // Called before the writer thread is started: throwing std::system_error
    // here stands for the system refusing a thread. The real one does nothing.
    virtual void StartingWriter();
    // The spill file's key, at random (the writer thread): false when no
    // random numbers can be had now. The real one is the kernel's
    // getrandom.
    virtual bool MakeKey(unsigned char* key, int bytes);
    // Starts a written range on its way to the disk without waiting (the
    // writer thread, or a saving thread for the file it saves to).
    virtual int StartSync(int fd, off_t offset, off_t length);
    // Where the file goes: the user's cache directory, on disk rather than
    // in a memory-backed /tmp. The real one is Qt's cache location, which
    // follows XDG_CACHE_HOME.
    virtual QString Directory() const;
    // A file with no name in `directory`, open for reading and writing,
    // readable by nobody else; gone with the process whatever happens.
    virtual int OpenTemporary(const QString& directory);
    virtual ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset);
    virtual ssize_t ReadAt(int fd, void* data, size_t size, off_t offset);
    // A range that will be read soon: the disk may start on it (advice,
    // never waits; a scan's thread).
    virtual void WillNeed(int fd, off_t offset, off_t length);
    // Sends a written range to the disk and out of the page cache, so a
    // long log neither fills memory with dirty pages (which would make every
    // allocation of the window wait for reclaim) nor pushes out other
    // programs' cache. Best effort; may block (writer thread).
    virtual void Settle(int fd, off_t offset, off_t length);
    // Gives the disk space of a range back (a hole in the file); best effort.
    virtual void Release(int fd, off_t offset, off_t length);
    virtual int Truncate(int fd, off_t length);
    virtual void Close(int fd);
    // A write of the log being saved into the temporary file beside the
    // target (LogSaver's thread): the bytes written, or -1 with errno set
    // (0 when the file says why).
    virtual qint64 WriteSaved(QFileDevice& file, const char* data, qint64 size);
    // Turns writing around the page cache (O_DIRECT) on or off for the
    // saved file: 0, or -1 with errno (EINVAL: the file system cannot).
    virtual int SetDirect(int fd, bool on);
    // The calling thread's reads and writes wait for everyone else's at
    // the disk (the idle I/O class): 0, or -1 with errno.
    virtual int YieldDisk();
};
