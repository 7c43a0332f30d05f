#include "LogRegion.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace {

qint64 PageBytes()
{
    static const qint64 page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? qint64(size) : qint64(4096);
    }();
    return page;
}

// Regions come and go on the window's thread, and with scans on theirs.
std::atomic<qint64> g_liveBytes{0};

} // namespace

LogRegion::LogRegion(qint64 size)
{
    const qint64 page = PageBytes();
    m_size = (size + page - 1) / page * page;
    const bool huge = m_size % HugePageBytes == 0;
    // Map one huge page more than needed and give back what lies before
    // and after the aligned part: mmap itself aligns only to pages.
    const qint64 mapped = huge ? m_size + HugePageBytes : m_size;
    void* at = ::mmap(nullptr, size_t(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    char* start = static_cast<char*>(at);
    if (huge) {
        const auto address = reinterpret_cast<quintptr>(start);
        char* aligned = start + (HugePageBytes - address % HugePageBytes) % HugePageBytes;
        if (aligned > start)
            ::munmap(start, size_t(aligned - start));
        const qint64 after = (start + mapped) - (aligned + m_size);
        if (after > 0)
            ::munmap(aligned + m_size, size_t(after));
        start = aligned;
        // Best effort: without huge pages the region is plain pages.
        (void)::madvise(start, size_t(m_size), MADV_HUGEPAGE);
    }
    m_data = start;
    g_liveBytes += m_size;
}

LogRegion::~LogRegion()
{
    ::munmap(m_data, size_t(m_size));
    g_liveBytes -= m_size;
}

qint64 LogRegion::LiveBytes()
{
    return g_liveBytes;
}
