#pragma once

#include <QtGlobal>

#include <memory>

// A run of memory the log takes straight from the system for its blocks,
// and fills front to back: the socket reads into its free end, so a
// received chunk is never copied, and gathered lines need no growing.
//
// A region of 2 MiB is aligned to 2 MiB and advised for transparent huge
// pages, where the kernel offers them: a flood then costs one page fault
// per region instead of one per 4 KiB, which on a virtual machine is most
// of what touching fresh memory costs. Smaller regions (a small budget)
// are plain pages.
class LogRegion {
public:
    // Throws std::bad_alloc when the system has no memory for it.
    explicit LogRegion(qint64 size);
    ~LogRegion();
    LogRegion(const LogRegion&) = delete;
    LogRegion& operator=(const LogRegion&) = delete;

    char* Data() const { return m_data; }
    qint64 Size() const { return m_size; }

    static constexpr qint64 HugePageBytes = 2 * 1024 * 1024;
    // What all regions of the process hold now, whoever holds them (for
    // tests and benches).
    static qint64 LiveBytes();

private:
    char* m_data = nullptr;
    qint64 m_size = 0;
};
