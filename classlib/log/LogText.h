#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class LogRegion;
class LogSpill;
class LogStorageSystem;
class QObject;
class QSocketNotifier;
struct LogBlock;

// The log's content: the bytes exactly as they were added, with the line
// breaks the log itself puts between added strings, and an index of where
// its lines start.
//
// A line break is LF, with or without a CR before it. Adding a string
// appends it followed by CR LF; when the text does not end in a line break
// (only possible once something other than AddLine wrote it) the CR LF goes
// before the string instead.
//
// The bytes are kept in blocks. The log fills its own memory (LogRegion,
// 2 MiB each) front to back: a read lands in place, in room the log handed
// out (TakeBuffer), and short strings are copied in. A large string from
// elsewhere becomes a block as it is, without a copy. Each block knows its line breaks, so finding a
// line or an offset is a binary search over blocks and a short scan in one.
// A fixed budget of bytes (LogStorageSystem::MemoryBudget, 64 MiB) stays in
// memory: the newest blocks and those read lately. Older blocks are sealed
// into a spill file by a writer thread and read back when something needs
// them. While the budget is used up (the writer is behind, or the disk is
// full) MakeRoom() is false and the reader waits; nothing added is ever lost.
class LogText {
public:
    // With the process's default storage system, or the one given.
    LogText();
    explicit LogText(std::shared_ptr<LogStorageSystem> system);
    ~LogText();
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    // May throw std::bad_alloc, leaving the log as it was (the string is
    // then lost, and the caller says so).
    void AddLine(QByteArray line);
    // Room for a read of up to `size` bytes, in the log's own memory: the
    // free end of the block being filled, or a fresh region (a spilled
    // one when there is one). It may be shorter than asked for. Hand what
    // was read to AddLine() as QByteArray::fromRawData(room.data(), n),
    // before anything else is added: it then becomes part of the log in
    // place, with no copy and no memory needed. Empty when memory cannot
    // be had. Never throws.
    std::span<char> TakeBuffer(qsizetype size) noexcept;
    // What keeps the room TakeBuffer last handed out in memory (its
    // region), for a reader that holds on to what it read; null when no
    // room is out.
    std::shared_ptr<const void> RoomOwner() const noexcept;
    void Clear();
    qint64 Size() const { return m_size; }
    bool IsEmpty() const { return m_size == 0; }
    bool EndsWithLineBreak() const { return m_lastByte == '\n'; }
    // Bytes [begin, end), read back from disk where needed.
    QByteArray Read(qint64 begin, qint64 end) const;
    QByteArray ReadAll() const { return Read(0, m_size); }
    char ByteAt(qint64 offset) const;

    // Takes the writer's finished work and sends the oldest blocks to it,
    // then says whether another string may be added now without going past
    // the memory budget: false while the writer catches up, or when it
    // cannot.
    bool MakeRoom();
    // The budget is used up and the spill file cannot take more: errno of
    // the failure, or 0.
    int StorageError() const { return m_spillError; }
    // Tries the spill file again after a failure.
    void RetryStorage();
    // Called (on the UI thread) when a write finished, which may give room.
    void SetOnWritten(std::function<void()> callback) { m_onWritten = std::move(callback); }
    // Memory the log's bytes hold now: the capacity of its blocks in
    // memory and of the spare buffers it keeps, which the budget bounds.
    qint64 ResidentBytes() const { return m_resident; }
    qint64 Budget() const { return m_budget; }

    // Lines as shown: line 0 starts at the first byte, line n right after
    // the n-th LF. There is always one more line than there are breaks (the
    // last one, after the final break, is usually empty).
    qint64 LineCount() const { return m_breaks + 1; }
    // A line's bytes without its break: [begin, end).
    struct Span {
        qint64 begin;
        qint64 end;
    };
    Span LineSpan(qint64 line) const;
    // The line that holds byte `offset` (its break included); the last line
    // for the end of the bytes.
    qint64 LineAt(qint64 offset) const;

    // Offsets into DisplayText(ReadAll()), in UTF-16 units, for a byte
    // offset that starts a character, and back. Counted lazily, so only
    // readers that need them (a screen reader) pay for them.
    qint64 DisplayOffset(qint64 offset) const;
    qint64 OffsetAtDisplay(qint64 displayOffset) const;
    qint64 DisplayLength() const { return DisplayOffset(m_size); }

    // Some of the bytes, readable for as long as the snapshot lives: adding
    // never changes bytes already there, and a snapshot keeps the blocks it
    // covers (only those) when the log is cleared or destroyed.
    class Snapshot {
    public:
        Snapshot() = default;
        QByteArray Bytes() const;
        QString DisplayText() const { return LogText::DisplayText(Bytes()); }
        qint64 Size() const { return m_end - m_begin; }

    private:
        friend class LogText;
        QByteArray m_copy; // a small range, copied
        std::vector<std::shared_ptr<const LogBlock>> m_blocks;
        qint64 m_begin = 0;
        qint64 m_end = 0;
    };
    Snapshot Range(qint64 begin, qint64 end) const;

    // What the bytes look like on screen: decoded as UTF-8 (bytes that do
    // not decode become U+FFFD, a byte-order mark stays U+FEFF wherever it
    // is), each line break as one '\n', and every control byte without a
    // glyph (C0 other than tab and line break, DEL) as its Unicode control
    // picture, so nothing the server sent is hidden.
    static QString DisplayText(QByteArrayView bytes);

private:
    void Append(QByteArray part, bool adopt);
    bool IsRoom(const QByteArray& part) const;
    void AddRoom(qint64 length) noexcept;
    void DropRoom() noexcept;
    void Grew(LogBlock& block, qint64 from, qint64 to) noexcept;
    std::shared_ptr<LogRegion> TakeRegion();
    void KeepRegion(std::shared_ptr<LogRegion> region) const noexcept;
    LogBlock* OpenBlock() const;
    void Balance() noexcept;
    void Collect();
    void DropClean(qint64 target, const LogBlock* keep) const;
    void OnWritten();
    LogSpill& Spill();
    size_t BlockIndexAt(qint64 offset) const;
    qint64 BreakOffset(qint64 k) const;
    // A block's bytes, read back if needed; kept in memory when `keep`.
    QByteArray BytesOf(const std::shared_ptr<LogBlock>& block, bool keep) const;
    // The block, read back from the spill file first when it is not in memory.
    LogBlock& EnsureLoaded(size_t index) const;
    void ForgetDisplayLength(LogBlock& block) const;
    void CountDisplayUpTo(size_t block) const;

    std::shared_ptr<LogStorageSystem> m_system;
    qint64 m_budget;
    qint64 m_regionBytes; // the size of the regions the log fills
    std::shared_ptr<LogSpill> m_spill;
    std::unique_ptr<QObject> m_context;      // receives the writer's news on the UI thread
    std::unique_ptr<QSocketNotifier> m_wake; // the writer's wake-up
    std::function<void()> m_onWritten;

    std::vector<std::shared_ptr<LogBlock>> m_blocks;
    qint64 m_size = 0;
    qint64 m_breaks = 0;
    char m_lastByte = 0;
    quint64 m_generation = 0;
    mutable qint64 m_resident = 0;                                 // bytes of m_blocks in memory
    qint64 m_writing = 0;                                          // of which are being written
    size_t m_nextToWrite = 0;                                      // blocks before it are written or being written
    mutable std::vector<std::shared_ptr<LogBlock>> m_clean;        // in memory and on disk
    mutable std::vector<std::shared_ptr<LogRegion>> m_freeRegions; // spilled, kept for reuse
    mutable qint64 m_pooled = 0;                                   // bytes of m_freeRegions (counted in m_resident)
    std::shared_ptr<LogBlock> m_spare;                             // the next block, made ahead by TakeBuffer
    std::span<char> m_room;                                        // handed out by TakeBuffer, not yet added
    LogBlock* m_roomBlock = nullptr;                               // the block it lies in (maybe m_spare)
    qint64 m_writesInFlight = 0;                                   // of our blocks; m_clean has room for them
    mutable quint64 m_tick = 0;
    int m_spillError = 0;
    // Display offset where each block starts, counted so far.
    mutable std::vector<qint64> m_displayAt;
};
