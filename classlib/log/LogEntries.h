#pragma once

#include "log/LogEntryTable.h"

#include <QtGlobal>

class LogResidency;
struct LogBlockList;

// One string the log was given: from whom, when, and where its bytes are.
struct LogEntry {
    qint64 index = -1; // 0 for the first entry of the log
    LogEntryKind kind = LogEntryKind::Note;
    qint64 microseconds = 0; // wall-clock time, since the epoch
    qint64 begin = 0;        // its bytes: [begin, end), without the line break the log adds
    qint64 end = 0;
    bool Valid() const { return index >= 0; }
};

// The log's entries. Each block keeps the records of the entries that
// begin in it (LogEntryTable) and how many came before it, so an entry is
// found by index or by offset with a binary search over blocks and one in
// the block.
class LogEntries {
public:
    LogEntries(const LogBlockList& list, LogResidency& residency) : m_list(list), m_residency(residency) {}

    qint64 Count() const;
    // The entry that holds byte `offset` (or its line break): the last one
    // that begins at or before it; invalid when the log has none. These
    // read blocks back as needed and may throw std::bad_alloc.
    LogEntry At(qint64 offset) const;
    // The entry by its index; invalid outside [0, Count()). Reading the
    // next block back may drop this one's bytes, so the entry is copied
    // out before.
    LogEntry Entry(qint64 index) const;
    LogEntry Next(const LogEntry& entry) const { return Entry(entry.index + 1); }
    LogEntry Previous(const LogEntry& entry) const { return Entry(entry.index - 1); }

    // Where the bytes of the last entry end (the store sets it as it adds).
    void SetLastEnd(qint64 end) noexcept { m_lastEnd = end; }
    qint64 LastEnd() const noexcept { return m_lastEnd; }

private:
    // The block that holds the entry's record.
    size_t BlockOf(qint64 index) const;

    const LogBlockList& m_list;
    LogResidency& m_residency;
    qint64 m_lastEnd = 0;
};
