#pragma once

#include "log/LogBlock.h"
#include "log/LogDisplayOffsets.h"
#include "log/LogEntries.h"
#include "log/LogLineIndex.h"
#include "log/LogMemory.h"
#include "log/LogResidency.h"
#include "log/LogSnapshot.h"
#include "log/LogStore.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <functional>
#include <memory>
#include <span>

class LogStorageSystem;
struct LogScanSource;

// The log's content: the bytes exactly as they were added, with the line
// breaks the log itself puts between added strings; the entries they came
// as; and an index of where its lines start.
//
// A line break is LF, with or without a CR before it. Adding a string
// appends it followed by CR LF; when the text does not end in a line break
// (only possible once something other than AddLine wrote it) the CR LF goes
// before the string instead.
//
// This class puts the log's parts together, each of which does one job:
// LogStore adds, LogMemory keeps the budget and the regions, LogResidency
// decides which blocks stay in memory and spills the rest to LogSpill,
// LogLineIndex finds lines, LogEntries finds entries, LogDisplayOffsets
// counts offsets as shown, and LogSnapshot keeps ranges. A fixed budget of
// bytes (LogStorageSystem::MemoryBudget, 64 MiB) stays in memory: the
// newest blocks and those read lately. While the budget is used up (the
// writer is behind, or the disk is full) MakeRoom() is false and the reader
// waits; nothing added is ever lost.
//
// Reading may have to read blocks back, which needs memory: every reader
// may throw std::bad_alloc, leaving the log as it was.
class LogText {
public:
    // With the process's default storage system, or the one given.
    LogText();
    explicit LogText(std::shared_ptr<LogStorageSystem> system);
    ~LogText();
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    // Adds a string as an entry of `kind`, made at `microseconds` since
    // the epoch (now when negative). May throw std::bad_alloc, leaving the
    // log as it was (the string is then lost, and the caller says so).
    void Add(const QByteArray& line, LogEntryKind kind, qint64 microseconds = -1);
    // The same, for a string whose kind follows from where it lies: bytes
    // read into room the log handed out are received, anything else is the
    // program's own.
    void AddLine(const QByteArray& line);
    // Room for a read of up to `size` bytes, in the log's own memory: the
    // free end of the block being filled, or a fresh region (a spilled
    // one when there is one). It may be shorter than asked for. Hand what
    // was read to AddLine() as QByteArray::fromRawData(room.data(), n),
    // before anything else is added: it then becomes part of the log in
    // place, with no copy and no memory needed. Room that was never added
    // is not handed out again. Empty when memory cannot be had. Never
    // throws.
    std::span<char> TakeBuffer(qsizetype size) noexcept;
    // What keeps the room handed out last alive, for whoever reads into it.
    std::shared_ptr<const void> RoomOwner() const noexcept { return m_store.RoomOwner(); }
    void Clear();
    qint64 Size() const { return m_list.size; }
    bool IsEmpty() const { return m_list.size == 0; }
    bool EndsWithLineBreak() const { return m_list.lastByte == '\n'; }
    // Bytes [begin, end), read back from disk where needed.
    QByteArray Read(qint64 begin, qint64 end) const;
    QByteArray ReadAll() const { return Read(0, m_list.size); }
    char ByteAt(qint64 offset) const { return m_residency.ByteAt(offset); }

    // Takes the writer's finished work and sends the oldest blocks to it,
    // then says whether another string may be added now without going past
    // the memory budget: false while the writer catches up, or when it
    // cannot.
    bool MakeRoom();
    // The budget is used up and the spill file cannot take more: errno of
    // the failure, or 0.
    int StorageError() const { return m_residency.StorageError(); }
    // Tries the spill file again after a failure.
    void RetryStorage() { m_residency.RetryStorage(); }
    // Called (on the UI thread) when a write finished, which may give room.
    void SetOnWritten(std::function<void()> callback) { m_residency.SetOnWritten(std::move(callback)); }
    // Memory the log's bytes hold now: the capacity of its blocks in
    // memory, their entries, and the spare regions it keeps, which the
    // budget bounds.
    qint64 ResidentBytes() const { return m_memory.Resident(); }
    qint64 Budget() const { return m_memory.Budget(); }
    // Of ResidentBytes(), blocks let go of but still held by a scan or a
    // snapshot; the size of the regions blocks are kept in.
    qint64 LentBytes() const { return m_memory.Lent(); }
    qint64 RegionBytes() const { return m_memory.RegionBytes(); }

    // Lines (see LogLineIndex).
    using Span = LogLineIndex::Span;
    qint64 LineCount() const { return m_lines.LineCount(); }
    Span LineSpan(qint64 line) const { return m_lines.LineSpan(line); }
    qint64 LineAt(qint64 offset) const { return m_lines.LineAt(offset); }

    // Entries (see LogEntries).
    qint64 EntryCount() const { return m_entries.Count(); }
    LogEntry EntryAt(qint64 offset) const { return m_entries.At(offset); }
    LogEntry Entry(qint64 index) const { return m_entries.Entry(index); }

    // Offsets as shown (see LogDisplayOffsets).
    qint64 DisplayOffset(qint64 offset) const { return m_display.DisplayOffset(offset); }
    qint64 OffsetAtDisplay(qint64 displayOffset) const { return m_display.OffsetAtDisplay(displayOffset); }
    qint64 DisplayLength() const { return DisplayOffset(m_list.size); }

    using Snapshot = LogSnapshot;
    Snapshot Range(qint64 begin, qint64 end) const;
    // What a scan of [begin, end) reads (see LogScan). Throws std::bad_alloc.
    std::shared_ptr<LogScanSource> ScanSource(qint64 begin, qint64 end, bool entries) const;

private:
    std::shared_ptr<LogStorageSystem> m_system;
    // Set while the log has no room for the next read (MakeRoom() said
    // no): a scan's thread holds back its own use of the disk meanwhile.
    std::shared_ptr<std::atomic<bool>> m_roomWanted = std::make_shared<std::atomic<bool>>(false);
    LogBlockList m_list;
    LogMemory m_memory;
    // Reading back changes what is in memory, not what the log holds: the
    // readers are const, their parts are not.
    mutable LogResidency m_residency;
    LogEntries m_entries;
    LogStore m_store;
    LogLineIndex m_lines;
    mutable LogDisplayOffsets m_display;
};
