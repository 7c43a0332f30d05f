#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// Who an entry of the log comes from.
enum class LogEntryKind : quint8 {
    Received = 0, // a chunk the server sent
    Sent = 1,     // a text the user sent
    Note = 2,     // a line of the program's own
};

// The entries that begin in one block: for each, where it begins in the
// block, when it came and from whom. The records live and go with the
// block's bytes (they are sealed into the spill file with them and count in
// the memory budget), so a log of millions of one-byte entries is bounded
// like any other; what finding an entry needs stays in memory always.
class LogEntryTable {
public:
    // An entry's time and kind in one word: microseconds since the epoch,
    // shifted, with the kind below.
    static qint64 Stamp(qint64 microseconds, LogEntryKind kind) { return microseconds * 4 + qint64(kind); }
    static qint64 MicrosecondsOf(qint64 stamp) { return stamp >> 2; }
    static LogEntryKind KindOf(qint64 stamp) { return LogEntryKind(stamp & 3); }

    qint64 before = 0; // entries in the log before the block
    qint64 count = 0;  // entries that begin in the block, in memory or not

    bool Loaded() const { return qint64(m_offsets.size()) == count; }
    // Records; only while Loaded().
    qint64 StampAt(qint64 k) const { return m_stamps[size_t(k)]; }
    qint64 OffsetAt(qint64 k) const { return m_offsets[size_t(k)]; }
    // The last record that begins at or before `offset` in the block; -1
    // when none does.
    qint64 IndexAt(qint64 offset) const;

    // Room for one more record, so Add() cannot fail. May throw
    // std::bad_alloc (its caller asks the seam first).
    void Reserve();
    qint64 BytesToReserve() const;
    // A record at the end; never allocates after Reserve().
    void Add(qint64 offset, qint64 stamp) noexcept;
    // Takes back the last `n` records (adding failed half way).
    void DropLast(qint64 n) noexcept;
    // Memory the records hold.
    qint64 Held() const;

    // The records as bytes, to be sealed with the block's bytes, and back.
    // Taking back fails when the bytes are not `count` records.
    QByteArray Save() const;
    bool Load(QByteArrayView saved);
    // The records go while the block's bytes are only on disk.
    void Unload() noexcept;
    // What an unreadable block's entries become: `count` records spread
    // evenly over its `size` bytes, all with the first one's time.
    void Substitute(qint64 size);

private:
    std::vector<qint64> m_stamps;
    std::vector<quint32> m_offsets;
    // Kept while unloaded, for a substitute.
    qint64 m_firstStamp = 0;
};
