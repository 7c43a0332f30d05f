#pragma once

#include "log/LogEntryTable.h"

#include <QByteArray>

#include <memory>
#include <span>

class LogEntries;
class LogMemory;
class LogResidency;
class LogStorageSystem;
struct LogBlock;
struct LogBlockList;

// Adding to the log: each string becomes an entry, followed by CR LF (or,
// should the log not end in a line break, preceded by it), in the log's
// own memory. The log fills its regions front to back: a read lands in
// place, in room handed out before it (TakeBuffer), and short strings are
// copied in. A large string from elsewhere becomes a block as it is.
class LogStore {
public:
    // A read gets the free end of the block being filled when at least this
    // much (or all it asked for) is free there; otherwise a fresh region.
    static constexpr qint64 MinRoomBytes = 64 * 1024;
    // Room handed out for a read keeps this much after it for the line
    // break the log adds, so adding the read needs no more memory.
    static constexpr qint64 LineBreakBytes = 2;

    LogStore(std::shared_ptr<LogStorageSystem> system, LogBlockList& list, LogMemory& memory, LogResidency& residency,
             LogEntries& entries);
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // Adds a string as an entry of `kind` made at `stamp` (see
    // LogEntryTable::Stamp). May throw std::bad_alloc, leaving the log as it
    // was (the string is then lost, and the caller says so).
    void Add(const QByteArray& line, qint64 stamp);
    // Room for a read of up to `size` bytes (see LogText::TakeBuffer).
    std::span<char> TakeBuffer(qsizetype size) noexcept;
    // What keeps the memory of the room handed out last alive.
    std::shared_ptr<const void> RoomOwner() const noexcept;
    // Whether `bytes` lie in the room handed out last.
    bool IsRoom(QByteArrayView bytes) const;
    // Adds what was read into the room; never needs memory.
    void AddRoom(qint64 length, qint64 stamp) noexcept;
    // Whether a read into the free end of the block being filled would fit.
    bool OpenBlockHasRoom() const;
    void Clear();

private:
    void AddCopy(QByteArrayView line, qint64 stamp);
    void Append(QByteArrayView part, bool chunk);
    void Grew(LogBlock& block, qint64 from, qint64 to) noexcept;
    // A new block at the end of the log.
    void Push(std::shared_ptr<LogBlock> block) noexcept;
    // Records the entry that begins at `begin`, in the block that holds it.
    void Record(qint64 begin, qint64 stamp);
    void ReserveBlocks();
    void DropRoom() noexcept;

    std::shared_ptr<LogStorageSystem> m_system;
    LogBlockList& m_list;
    LogMemory& m_memory;
    LogResidency& m_residency;
    LogEntries& m_entries;
    quint64 m_nextId = 1;
    std::shared_ptr<LogBlock> m_spare;   // the next block, made ahead by TakeBuffer
    std::span<char> m_room;              // handed out by TakeBuffer, not yet added
    LogBlock* m_roomBlock = nullptr;     // the block it lies in (maybe m_spare)
    const QByteArray* m_whole = nullptr; // the string being added, when it may be kept as it is
};
