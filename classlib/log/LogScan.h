#pragma once

#include "log/LogEntryTable.h"

#include <QByteArrayView>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

class LogStorageSystem;
class LogText;
class QObject;
struct LogScanSource;

// Reads a range of the log, as it was when the scan was made, on a thread
// other than the window's: in order, a chunk (at most ChunkBytes) at a
// time, forward from the range's start or backward from its end.
//
//   auto scan = std::make_unique<LogScan>(log, begin, end);   // window's thread
//   scan->Start(LogScan::Direction::Backward,
//               [](const LogScan::Chunk& c) {                  // scan's thread
//                   ... c.offset, c.bytes ...
//                   return found ? LogScan::Step::Stop : LogScan::Step::Go;
//               },
//               [&] { ... scan->Result() ... });                // window's thread, once
//
// The snapshot: making a LogScan copies what it needs of the blocks of
// [begin, end) and keeps them alive (cheap: no bytes are copied; may throw
// std::bad_alloc). What the log gets afterwards is not in it, and the
// window may go on adding, spilling, reading back, dropping and clearing
// meanwhile: the scan's thread touches neither the log nor its blocks.
//
// Chunks: `bytes` is valid only during the call. Forward, chunks come in
// rising offsets; backward, in falling ones, each chunk's bytes still in
// the log's order (a chunk ends where the one before it begins). A chunk
// never crosses a block, so it never splits a character or a CR LF the log
// wrote, but it may split a received string anywhere.
//
// A block that cannot be read (a spilled block failing its check, a read
// error) is skipped and named in Result().unreadable: its bytes are never
// made up. A block that cannot be read for want of memory ends the scan
// (Result().outOfMemory).
//
// Cancel() (any thread) ends it before the next chunk: within one chunk's
// consumer call, or a few milliseconds when the consumer waits for a
// block; the destructor and Run() also wait for the read under way. The destructor
// cancels and waits for the thread, so drop a scan only on the window's
// thread; the consumer must not wait for the window's thread.
//
// Spilled blocks are read back and opened a few blocks ahead of the
// consumer, on a thread of the scan's own (LogScanAhead), so the disk, the
// cipher and the consumer work at once.
//
// Memory: the read-ahead ring (LogScanAhead::AheadBytes and the block the
// consumer is on, reused from block to block) and the copy of the block
// list (tens of bytes per block).
//
// Run() does the same on the calling thread, for a caller with a thread of
// its own (LogSaver).
class LogScan {
public:
    static constexpr qint64 ChunkBytes = 1024 * 1024;

    enum class Direction { Forward, Backward };
    enum class Step { Go, Stop };

    struct Entry {
        qint64 offset = 0; // where it begins, in the log
        LogEntryKind kind = LogEntryKind::Note;
    };
    struct Chunk {
        qint64 offset = 0; // of bytes[0], in the log
        QByteArrayView bytes;
        // With entries asked for: the entries that begin in this chunk.
        // Bytes before the first continue the entry before the chunk.
        std::span<const Entry> entries;
    };
    using Consumer = std::function<Step(const Chunk&)>;

    struct Range {
        qint64 begin = 0;
        qint64 end = 0;
        bool operator==(const Range&) const = default;
    };
    struct Outcome {
        bool finished = false;         // went through the whole range
        bool stopped = false;          // the consumer said Stop
        bool cancelled = false;        // Cancel()
        bool outOfMemory = false;      // a block could not be read for want of memory
        std::vector<Range> unreadable; // skipped blocks, in the order met
    };

    // A scan of [begin, end) of `log`, clamped to it; with the entries
    // that begin there when `entries` (forward scans only). Window's
    // thread. Throws std::bad_alloc.
    LogScan(const LogText& log, qint64 begin, qint64 end, bool entries = false);
    ~LogScan();
    LogScan(const LogScan&) = delete;
    LogScan& operator=(const LogScan&) = delete;

    // Starts the thread; `done` is called on the window's thread when it
    // ends (not after the scan is destroyed). False when no thread could
    // be had (nothing was called).
    bool Start(Direction direction, Consumer consumer, std::function<void()> done);
    // The scan on the calling thread.
    Outcome Run(Direction direction, const Consumer& consumer);
    void Cancel() noexcept { m_cancel = true; }
    bool Cancelled() const noexcept { return m_cancel; }
    bool Running() const noexcept { return m_running; }
    // Any thread.
    qint64 Done() const noexcept { return m_done; }
    qint64 Total() const noexcept;
    qint64 Begin() const noexcept;
    qint64 End() const noexcept;
    // Where the last entry's bytes end (entries asked for).
    qint64 EntriesEnd() const noexcept;
    // The storage system of the log scanned.
    LogStorageSystem& System() const noexcept;
    // After `done`.
    const Outcome& Result() const noexcept { return m_outcome; }

    // For a consumer that writes to the disk (a save): while the log waits
    // for room, its spilling waits for the disk, and reading from the
    // server for both; this holds off (at most MaxRoomWait at a time, or
    // until cancelled), so the disk serves the log first. A log that stays
    // full (its disk is) only slows the consumer down. Scan's thread.
    void WaitWhileTheLogWantsRoom();
    static constexpr std::chrono::milliseconds MaxRoomWait{250};
    // How many times it held off (any thread).
    int HeldOff() const noexcept { return m_heldOff; }

private:
    std::shared_ptr<LogScanSource> m_source;
    std::unique_ptr<QObject> m_context; // brings `done` to the window's thread
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_done{0};
    std::atomic<int> m_heldOff{0};
    Outcome m_outcome;
};
