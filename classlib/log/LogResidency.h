#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

class LogMemory;
class LogSpill;
class LogStorageSystem;
class QObject;
class QSocketNotifier;
struct LogBlock;
struct LogBlockList;

// Which blocks' bytes are in memory. Keeps what the log holds under three
// quarters of the budget: first by forgetting blocks already on disk
// (least lately used first), then by sealing the oldest into the spill
// file. The last quarter is for the writes under way and the chunk being
// added; regions kept for reuse fill what is free. Reads blocks back when
// something needs them.
//
// A block that fails its check, or cannot be read back, reads back as a
// substitute (Substitute) for the rest of the run; one that cannot be read
// for want of memory throws std::bad_alloc and is read again next time.
class LogResidency {
public:
    LogResidency(std::shared_ptr<LogStorageSystem> system, LogBlockList& list, LogMemory& memory);
    ~LogResidency();
    LogResidency(const LogResidency&) = delete;
    LogResidency& operator=(const LogResidency&) = delete;

    // A block's bytes, read back if needed; kept in memory (with its
    // entries) when `keep`. Throws std::bad_alloc.
    QByteArray BytesOf(const std::shared_ptr<LogBlock>& block, bool keep);
    // The block, its bytes and entries in memory. Throws std::bad_alloc.
    LogBlock& EnsureLoaded(size_t index);
    // The byte at `offset` (0 outside the log). Throws std::bad_alloc.
    char ByteAt(qint64 offset);
    // A block was used: it stays in memory longer.
    void Touch(LogBlock& block) noexcept;

    // Takes the writer's finished work and sends the oldest blocks to it.
    // Never throws: without memory to write with, the log is full (ENOMEM)
    // until RetryStorage().
    void Balance() noexcept;
    void Collect() noexcept;
    int StorageError() const { return m_spillError; }
    void SetStorageError(int error) { m_spillError = error; }
    void RetryStorage();

    // Around a clear: the spill gives space back in runs.
    void BeginClear();
    void Cleared() noexcept;
    void EndClear();
    // For a log that goes away: drops the writes not yet started and waits
    // (boundedly) for the one under way, so every place is accounted for.
    void Drain();

    // Called (on the UI thread) when a write finished, which may give room.
    void SetOnWritten(std::function<void()> callback) { m_onWritten = std::move(callback); }
    // Called when a block was measured by the writer (its length as shown)
    // and when it turned out unreadable.
    void SetOnMeasured(std::function<void(LogBlock&, qint64)> callback) { m_onMeasured = std::move(callback); }
    void SetOnUnreadable(std::function<void(LogBlock&)> callback) { m_onUnreadable = std::move(callback); }

    // What an unreadable block shows: SUB bytes, with the block's LFs
    // spread evenly and the last one at its end. The length and the LF
    // count are the block's, so every line number and offset of the log
    // stays right (a log of equal lines even gets its breaks back in their
    // places). When the block's length as shown is known, some of the
    // bytes are U+FFFD (three bytes, one character) so the substitute shows
    // exactly as long. Throws std::bad_alloc.
    static QByteArray Substitute(LogStorageSystem& system, const LogBlock& block);
    static bool SubstituteKeepsLength(const LogBlock& block);

private:
    LogSpill& Spill();
    void DropClean(qint64 target, const LogBlock* keep) noexcept;
    void DropBytes(LogBlock& block) noexcept;
    void OnWritten();
    // The block whose write came back, if it is still in the log.
    LogBlock* BlockWithId(quint64 id) const;

    std::shared_ptr<LogStorageSystem> m_system;
    LogBlockList& m_list;
    LogMemory& m_memory;
    std::shared_ptr<LogSpill> m_spill;
    std::unique_ptr<QObject> m_context;      // receives the writer's news on the UI thread
    std::unique_ptr<QSocketNotifier> m_wake; // the writer's wake-up
    std::function<void()> m_onWritten;
    std::function<void(LogBlock&, qint64)> m_onMeasured;
    std::function<void(LogBlock&)> m_onUnreadable;

    std::vector<std::shared_ptr<LogBlock>> m_clean; // in memory and on disk
    qint64 m_writing = 0;                           // bytes held by blocks being written
    size_t m_nextToWrite = 0;                       // blocks before it are written or being written
    qint64 m_writesInFlight = 0;                    // of our blocks; m_clean has room for them
    quint64 m_tick = 0;
    int m_spillError = 0;
};
