#pragma once

// A storage place for the log that tests can shrink: a small memory budget,
// a directory of the test's own, and a "filesystem" that holds only so many
// bytes (writes past it fail with ENOSPC, as on a full disk).
#include "log/LogStorageSystem.h"

#include <QFileDevice>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

struct LogStorageFake : LogStorageSystem {
    LogStorageFake(qint64 budget, QString directory) : budget(budget), directory(std::move(directory)) {}

    qint64 MemoryBudget() const override { return budget; }
    // A clock the test sets; the real one while it is negative.
    std::atomic<qint64> now{-1};
    qint64 NowMicroseconds() const override
    {
        const qint64 at = now;
        return at >= 0 ? at : LogStorageSystem::NowMicroseconds();
    }
    QString Directory() const override { return directory; }
    int OpenTemporary(const QString& dir) override
    {
        fd = LogStorageSystem::OpenTemporary(dir);
        return fd;
    }
    // Memory running out (for allocations of at least `failFrom` bytes, on
    // the writer thread alone if `failOnWriterOnly`), and no thread to be
    // had, as tests say.
    std::atomic<qint64> failFrom{-1};
    std::atomic<bool> failOnWriterOnly{false};
    std::atomic<bool> refuseThreads{false};
    // Every allocation at this site fails.
    std::atomic<LogSite> failSite{LogSite::Count};
    void Allocating(LogSite site, qint64 bytes) override
    {
        if (site == failSite)
            throw std::bad_alloc();
        const qint64 from = failFrom;
        if (from >= 0 && bytes >= from && (!failOnWriterOnly || std::this_thread::get_id() != m_uiThread))
            throw std::bad_alloc();
    }
    // No random numbers for the spill file's key.
    std::atomic<bool> noKey{false};
    bool MakeKey(unsigned char* key, int bytes) override { return !noKey && LogStorageSystem::MakeKey(key, bytes); }
    void StartingWriter() override
    {
        if (refuseThreads)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    ssize_t WriteAt(int file, const void* data, size_t size, off_t offset) override
    {
        {
            // A hung disk: the write waits until the test lets it go.
            std::unique_lock lock(mutex);
            if (hang) {
                hanging = true;
                hangEnds.wait(lock, [this] { return !hang; });
                hanging = false;
            }
            if (capacity >= 0 && used + qint64(size) > capacity) {
                ++refused;
                errno = ENOSPC;
                return -1;
            }
            used += qint64(size);
            written[offset] = qint64(size);
            ++writes;
        }
        return LogStorageSystem::WriteAt(file, data, size, offset);
    }
    // Reads of the place written at `faultAt` go wrong as `readFault` says
    // (only the UI thread reads, so no lock): an error, a read that stops
    // half way (the rest is past the file's end), or a byte changed on disk.
    enum class ReadFault { None, Fails, Short, Flipped };
    ReadFault readFault = ReadFault::None;
    off_t faultAt = -1;
    ssize_t ReadAt(int file, void* data, size_t size, off_t offset) override
    {
        const bool inPlace = offset >= faultAt && offset < faultAt + PlaceLength(faultAt);
        if (readFault == ReadFault::None || !inPlace)
            return LogStorageSystem::ReadAt(file, data, size, offset);
        switch (readFault) {
        case ReadFault::Fails:
            errno = EIO;
            return -1;
        case ReadFault::Short:
            return offset == faultAt ? LogStorageSystem::ReadAt(file, data, size / 2, offset) : 0;
        default: {
            const ssize_t n = LogStorageSystem::ReadAt(file, data, size, offset);
            if (n > 0)
                static_cast<char*>(data)[n / 2] ^= 0x10;
            return n;
        }
        }
    }
    qint64 PlaceLength(off_t offset)
    {
        std::lock_guard lock(mutex);
        const auto at = written.find(offset);
        return at == written.end() ? 0 : at->second;
    }
    // Where the n-th write (0-based, in file order) of the blocks went.
    off_t NthPlace(size_t n)
    {
        std::lock_guard lock(mutex);
        auto at = written.begin();
        for (size_t i = 0; i < n && at != written.end(); ++i)
            ++at;
        return at == written.end() ? -1 : at->first;
    }

    void Release(int file, off_t offset, off_t length) override
    {
        {
            std::lock_guard lock(mutex);
            m_gaveBackOnUiThread += std::this_thread::get_id() == m_uiThread;
            // Every write that lies in the hole is given back.
            auto at = written.lower_bound(offset);
            while (at != written.end() && at->first + at->second <= offset + length) {
                used -= at->second;
                at = written.erase(at);
            }
        }
        LogStorageSystem::Release(file, offset, length);
    }
    int Truncate(int file, off_t length) override
    {
        {
            std::lock_guard lock(mutex);
            m_gaveBackOnUiThread += std::this_thread::get_id() == m_uiThread;
            used = 0;
            written.clear();
        }
        return LogStorageSystem::Truncate(file, length);
    }
    // The file has no name: closing it gives all its space back.
    void Close(int file) override
    {
        {
            std::lock_guard lock(mutex);
            ++closes;
            used = 0;
            written.clear();
        }
        LogStorageSystem::Close(file);
    }

    // Saving: writes fail with `saveError` once `saveFailFrom` bytes were
    // written, and wait while `saveHang` (the test lets go).
    std::atomic<int> saveError{0};
    std::atomic<qint64> saveFailFrom{0};
    std::atomic<qint64> saved{0};
    std::atomic<bool> saveHang{false};
    std::atomic<bool> saveWaiting{false};
    qint64 WriteSaved(QFileDevice& file, const char* data, qint64 size) override
    {
        while (saveHang) {
            saveWaiting = true;
            std::this_thread::yield();
        }
        saveWaiting = false;
        if (saveError && saved >= saveFailFrom) {
            errno = saveError;
            return -1;
        }
        if (direct) {
            // Held to what a strict disk wants of writes around its cache.
            const int n = ++directWrites;
            if (quintptr(data) % 4096 != 0 || size % 4096 != 0 || file.pos() % 4096 != 0) {
                ++misalignedWrites;
                errno = EINVAL;
                return -1;
            }
            if (n == directRefusedAt) {
                errno = EINVAL;
                return -1;
            }
            if (n == directShortAt)
                size = 1000; // not even a sector
        }
        const qint64 n = LogStorageSystem::WriteSaved(file, data, size);
        saved += std::max<qint64>(n, 0);
        return n;
    }
    // Writes around the page cache are pretended (the bytes still go
    // through it, whatever the test's file system can do); `directRefused`
    // is a file system that cannot, `directRefusedAt` and `directShortAt`
    // make the n-th such write fail with EINVAL or take less than a sector.
    std::atomic<bool> directRefused{false};
    std::atomic<int> directRefusedAt{0};
    std::atomic<int> directShortAt{0};
    std::atomic<bool> direct{false};
    std::atomic<int> directWrites{0};
    std::atomic<int> misalignedWrites{0};
    int SetDirect(int /*fd*/, bool on) override
    {
        if (on && directRefused) {
            errno = EINVAL;
            return -1;
        }
        direct = on;
        return 0;
    }

    void SetHang(bool on)
    {
        {
            std::lock_guard lock(mutex);
            hang = on;
        }
        hangEnds.notify_all();
    }
    bool Hanging()
    {
        std::lock_guard lock(mutex);
        return hanging;
    }
    int Closes()
    {
        std::lock_guard lock(mutex);
        return closes;
    }

    void SetCapacity(qint64 bytes)
    {
        std::lock_guard lock(mutex);
        capacity = bytes;
    }
    qint64 Used()
    {
        std::lock_guard lock(mutex);
        return used;
    }
    // Giving space back can wait on the disk for seconds: never on the
    // thread that made the fake (the test's, the window's).
    int GaveBackOnUiThread()
    {
        std::lock_guard lock(mutex);
        return m_gaveBackOnUiThread;
    }
    int Writes()
    {
        std::lock_guard lock(mutex);
        return writes;
    }
    // Writes refused for want of space: each is the log trying again.
    int Refused()
    {
        std::lock_guard lock(mutex);
        return refused;
    }

    const qint64 budget;
    const QString directory;
    int fd = -1;

private:
    std::mutex mutex;
    qint64 capacity = -1; // no limit
    qint64 used = 0;      // bytes written and not given back
    std::map<off_t, qint64> written;
    int writes = 0;
    int refused = 0;
    int closes = 0;
    bool hang = false;
    bool hanging = false;
    std::condition_variable hangEnds;
    const std::thread::id m_uiThread = std::this_thread::get_id();
    int m_gaveBackOnUiThread = 0;
};
