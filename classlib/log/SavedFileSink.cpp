#include "SavedFileSink.h"

#include "log/LogStorageSystem.h"

#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Written a few MiB at a time: dirty pages never pile up for a write (or
// a cancel) to wait on.
constexpr qint64 SyncEveryBytes = 8 * 1024 * 1024;

} // namespace

void SavedFileSink::FreeAligned::operator()(char* p) const
{
    std::free(p);
}

SavedFileSink::SavedFileSink(LogStorageSystem& system, QSaveFile& file, QString& error, qint64 stagingBytes)
    : m_system(system), m_file(file), m_error(error)
{
    if (stagingBytes <= 0 || stagingBytes % Alignment != 0)
        return;
    try {
        m_system.Allocating(LogSite::SaveStaging, stagingBytes);
        m_staging.reset(static_cast<char*>(std::aligned_alloc(size_t(Alignment), size_t(stagingBytes))));
    } catch (const std::bad_alloc&) {
        return; // through the page cache, which needs no buffer of ours
    }
    if (!m_staging)
        return;
    if (m_system.SetDirect(m_file.handle(), true) != 0) {
        m_staging.reset();
        return;
    }
    m_stagingBytes = stagingBytes;
}

SavedFileSink::~SavedFileSink() = default;

bool SavedFileSink::Write(const char* data, qint64 size)
{
    while (size > 0 && m_staging) {
        const qint64 n = std::min(size, m_stagingBytes - m_staged);
        std::memcpy(m_staging.get() + m_staged, data, size_t(n));
        m_staged += n;
        data += n;
        size -= n;
        if (m_staged == m_stagingBytes && !WriteStaged(m_staged))
            return false;
    }
    return WriteThroughCache(data, size);
}

bool SavedFileSink::Finish()
{
    if (!m_staging)
        return true;
    const qint64 whole = m_staged - m_staged % Alignment;
    if (!WriteStaged(whole))
        return false;
    if (!m_staging)
        return true; // turned off: the rest went through the cache already
    const qint64 rest = m_staged;
    std::unique_ptr<char, FreeAligned> staging = std::move(m_staging);
    StopDirect();
    return WriteThroughCache(staging.get(), rest);
}

// The first `size` staged bytes, a multiple of Alignment, around the cache;
// what follows them moves to the front.
bool SavedFileSink::WriteStaged(qint64 size)
{
    const char* data = m_staging.get();
    qint64 left = size;
    while (left > 0) {
        const qint64 n = m_system.WriteSaved(m_file, data, left);
        if (n <= 0 || n % Alignment != 0) {
            if (n > 0) {
                // Part of a page went: the rest can only follow through
                // the cache, at any offset.
                m_written += n;
                data += n;
                left -= n;
            } else if (errno != EINVAL) {
                const int code = errno;
                m_error = code ? QString::fromLocal8Bit(std::strerror(code)) : m_file.errorString();
                return false;
            }
            // Refused as misaligned (a disk with larger sectors): the rest
            // of the save goes through the cache.
            const qint64 after = m_staged - size;
            std::unique_ptr<char, FreeAligned> staging = std::move(m_staging);
            StopDirect();
            return WriteThroughCache(data, left) && WriteThroughCache(staging.get() + size, after);
        }
        m_written += n;
        data += n;
        left -= n;
    }
    std::memmove(m_staging.get(), m_staging.get() + size, size_t(m_staged - size));
    m_staged -= size;
    return true;
}

bool SavedFileSink::WriteThroughCache(const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 n = m_system.WriteSaved(m_file, data, size);
        if (n <= 0) {
            const int code = errno;
            m_error = code ? QString::fromLocal8Bit(std::strerror(code)) : m_file.errorString();
            return false;
        }
        m_written += n;
        data += n;
        size -= n;
    }
    if (m_written - m_syncStarted >= SyncEveryBytes) {
        // A failure here is told by the next write or the commit.
        (void)m_system.StartSync(m_file.handle(), off_t(m_syncStarted), off_t(m_written - m_syncStarted));
        m_syncStarted = m_written;
    }
    return true;
}

void SavedFileSink::StopDirect()
{
    m_staged = 0;
    m_syncStarted = m_written; // what went around the cache is on the disk
    // Should the flag stay (it cannot fail for a file it was set on), the
    // next write says so.
    (void)m_system.SetDirect(m_file.handle(), false);
}
