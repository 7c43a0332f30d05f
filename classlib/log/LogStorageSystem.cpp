/*
 * Carries out the log storage's requests as thin wrappers over Linux calls, and keeps the shared
 * default object that serves them. The spill file is opened under the cache directory, then
 * written, read, settled and punched by descriptor and explicit offset, so no call depends on a
 * shared file position. Errors mostly travel as a negative result with errno, and short reads or
 * writes are left for the caller to continue.
 */
#include "LogStorageSystem.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <mutex>

#include <time.h>

#include <fcntl.h>
#include <linux/ioprio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex defaultMutex;
// Returns a reference to the one shared slot, so callers hold defaultMutex for as long as they use
// it.
std::shared_ptr<LogStorageSystem>& DefaultSlot()
{
    static std::shared_ptr<LogStorageSystem> system;
    return system;
}

} // namespace

LogStorageSystem::~LogStorageSystem() = default;

std::shared_ptr<LogStorageSystem> LogStorageSystem::Default()
{
    std::lock_guard lock(defaultMutex);
    // Made on first use, and again after SetDefault(nullptr) has emptied the slot.
    if (!DefaultSlot())
        DefaultSlot() = std::make_shared<LogStorageSystem>();
    return DefaultSlot();
}

void LogStorageSystem::SetDefault(std::shared_ptr<LogStorageSystem> system)
{
    std::lock_guard lock(defaultMutex);
    DefaultSlot() = std::move(system);
}

qint64 LogStorageSystem::MemoryBudget() const
{
    return qint64(64) << 20;
}

qint64 LogStorageSystem::NowMicroseconds() const
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Rounds down to whole microseconds: 2 s and 1999 ns give 2000001.
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void LogStorageSystem::Allocating(LogSite /*site*/, qint64 /*bytes*/) {}

void LogStorageSystem::StartingWriter() {}

bool LogStorageSystem::MakeKey(unsigned char* key, int bytes)
{
    // The kernel's generator, which OpenSSL's own seeds from: it needs no
    // memory of ours, and OpenSSL's took 4-5 ms of processor time to start,
    // in the middle of the flood that made the log spill.
    ssize_t got;
    do {
        got = ::getrandom(key, size_t(bytes), 0);
    } while (got < 0 && errno == EINTR);
    // A short count is a failure too, so a partly filled key is never accepted.
    return got == bytes;
}

int LogStorageSystem::StartSync(int fd, off_t offset, off_t length)
{
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

QString LogStorageSystem::Directory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

int LogStorageSystem::OpenTemporary(const QString& directory)
{
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray dir = QFile::encodeName(directory);
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // These three errors lead to the named fallback; any other, such as a full disk, goes back
    // with its errno intact.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // Filesystems without unnamed files: a private name, removed at once.
    QByteArray path = dir + "/log-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    // The open descriptor keeps the file alive without its name; mkostemp has put the real name
    // into path.
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

ssize_t LogStorageSystem::WriteAt(int fd, const void* data, size_t size, off_t offset)
{
    return ::pwrite(fd, data, size, offset);
}

ssize_t LogStorageSystem::ReadAt(int fd, void* data, size_t size, off_t offset)
{
    return ::pread(fd, data, size, offset);
}

void LogStorageSystem::WillNeed(int fd, off_t offset, off_t length)
{
    ::posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
}

// The wait comes before the advice because DONTNEED does not drop pages that are still dirty.
void LogStorageSystem::Settle(int fd, off_t offset, off_t length)
{
    ::sync_file_range(fd, offset, length,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
}

// KEEP_SIZE leaves the file's length alone, so offsets of other blocks stay valid.
void LogStorageSystem::Release(int fd, off_t offset, off_t length)
{
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

int LogStorageSystem::Truncate(int fd, off_t length)
{
    return ::ftruncate(fd, length);
}

void LogStorageSystem::Close(int fd)
{
    ::close(fd);
}

qint64 LogStorageSystem::WriteSaved(QFileDevice& file, const char* data, qint64 size)
{
    // Cleared first, so an errno left by an earlier call is not taken for this write's.
    errno = 0;
    return file.write(data, size);
}

int LogStorageSystem::SetDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // Starts from the current flags, so only O_DIRECT changes.
    return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT);
}

int LogStorageSystem::YieldDisk()
{
    // who 0: the calling thread alone.
    return int(::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0)));
}
