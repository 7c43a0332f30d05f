#pragma once

#include "log/LogSpill.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct LogScanSource;

// A scan's blocks, read back and opened ahead of the one its consumer is
// on, on a thread of its own: the disk and the cipher work while the
// consumer writes or matches, instead of each waiting for the other.
//
// Blocks go through a ring of Depth buffers, reused (grown to the largest
// spilled block, never shrunk or freed until the scan ends), at most
// AheadBytes of them filled at once beyond the one being consumed: a few
// blocks of a few MiB. The reader also tells the kernel of the spilled
// blocks after the one it reads, so the disk is already on them.
//
// Without a thread to be had, Next() reads each block itself.
class LogScanAhead {
public:
    static constexpr int Depth = 4;
    static constexpr qint64 AheadBytes = 16 * 1024 * 1024;

    struct Block {
        size_t index = 0;           // in the source's blocks
        const char* data = nullptr; // its bytes, valid until the next Next()
        QByteArrayView entries;     // its saved entry records
        enum class State { Read, Unreadable, OutOfMemory } state = State::Read;
    };

    LogScanAhead(const LogScanSource& source, bool forward, const std::atomic<bool>& cancel);
    // Stops the reader and waits for the read under way.
    ~LogScanAhead();
    LogScanAhead(const LogScanAhead&) = delete;
    LogScanAhead& operator=(const LogScanAhead&) = delete;

    // The next block with bytes in the range, in the scan's order; null
    // after the last, or once cancelled.
    const Block* Next();

private:
    struct Slot {
        Block block;
        QByteArray buffer; // a spilled block, read back and opened
    };
    // The n-th block of the range in the scan's order with bytes in it, at
    // or after `n`; the count of blocks when none is.
    size_t Visit(size_t n) const;
    size_t IndexOf(size_t n) const;
    void Fill(Slot& slot, size_t n);
    void Advise(size_t n);
    void Read();

    const LogScanSource& m_source;
    const bool m_forward;
    const std::atomic<bool>& m_cancel;
    LogSpill::Opener m_opener; // the reader's
    Slot m_slots[Depth];

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_head = 0;           // the slot the consumer is on, or takes next
    int m_filled = 0;         // slots filled from m_head on, the consumer's included
    qint64 m_filledBytes = 0; // their spilled bytes
    bool m_taken = false;     // the consumer holds m_slots[m_head]
    bool m_ended = false;     // the reader has read every block (or met one it could not for memory)
    bool m_stop = false;
    size_t m_next = 0;    // inline: the next block to visit
    size_t m_advised = 0; // the reader's: blocks up to here have been announced to the kernel
    std::thread m_thread;
};
