#include "LogEntries.h"

#include "log/LogBlock.h"
#include "log/LogResidency.h"

#include <algorithm>

namespace {

// The line break the log puts after (or before) each string.
constexpr qint64 LineBreakBytes = 2;

} // namespace

qint64 LogEntries::Count() const
{
    return m_list.entries;
}

size_t LogEntries::BlockOf(qint64 index) const
{
    const auto after = std::upper_bound(m_list.blocks.begin(), m_list.blocks.end(), index,
                                        [](qint64 i, const auto& b) { return i < b->entries.before; });
    // Blocks without a record of their own share `before` with the next:
    // the one that holds it is the last whose records reach past it.
    auto at = after;
    while (at != m_list.blocks.begin()) {
        --at;
        if ((*at)->entries.before + (*at)->entries.count > index)
            return size_t(at - m_list.blocks.begin());
    }
    return m_list.blocks.size();
}

LogEntry LogEntries::Entry(qint64 index) const
{
    if (index < 0 || index >= m_list.entries)
        return {};
    const size_t at = BlockOf(index);
    if (at >= m_list.blocks.size())
        return {};
    const LogBlock& block = m_residency.EnsureLoaded(at);
    const qint64 k = index - block.entries.before;
    const qint64 stamp = block.entries.StampAt(k);
    LogEntry entry;
    entry.index = index;
    entry.kind = LogEntryTable::KindOf(stamp);
    entry.microseconds = LogEntryTable::MicrosecondsOf(stamp);
    entry.begin = block.begin + block.entries.OffsetAt(k);
    if (index + 1 == m_list.entries) {
        entry.end = std::max(entry.begin, m_lastEnd);
    } else if (k + 1 < block.entries.count) {
        // The next one begins right after this one's line break.
        entry.end = std::max(entry.begin, block.begin + block.entries.OffsetAt(k + 1) - LineBreakBytes);
    } else {
        const size_t next = BlockOf(index + 1);
        if (next < m_list.blocks.size()) {
            const LogBlock& nextBlock = m_residency.EnsureLoaded(next);
            const qint64 nextBegin = nextBlock.begin + nextBlock.entries.OffsetAt(index + 1 - nextBlock.entries.before);
            entry.end = std::max(entry.begin, nextBegin - LineBreakBytes);
        }
    }
    return entry;
}

LogEntry LogEntries::At(qint64 offset) const
{
    if (m_list.entries == 0)
        return {};
    offset = std::clamp<qint64>(offset, 0, m_list.size);
    // The last block at or before the offset that has a record; the
    // entry is its last record at or before the offset, or, when the
    // offset lies before its first, the last of an earlier block.
    size_t at = m_list.IndexAt(offset);
    for (;;) {
        const LogBlock& block = *m_list.blocks[at];
        if (block.entries.count > 0) {
            const LogBlock& loaded = m_residency.EnsureLoaded(at);
            const qint64 k = loaded.entries.IndexAt(offset - loaded.begin);
            if (k >= 0)
                return Entry(loaded.entries.before + k);
            if (loaded.entries.before > 0)
                return Entry(loaded.entries.before - 1);
            return Entry(0);
        }
        if (at == 0)
            return Entry(0);
        // A block of no record of its own continues the entry before it:
        // the entries before it end with that one.
        if (block.entries.before > 0)
            return Entry(block.entries.before - 1);
        --at;
    }
}
