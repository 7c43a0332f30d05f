/*
 * Wires the log's parts to one shared block list and gives them their order of work. An add
 * collects finished writes, lets the store append the bytes, then balances memory again. Reads
 * clamp their range to the log and walk the blocks that cover it; long ranges share those blocks
 * instead of copying them.
 */
#include "LogText.h"

#include "log/LogScanSource.h"
#include "log/LogStorageSystem.h"

#include <algorithm>

namespace {

// Ranges up to this size are copied into a snapshot; longer ones keep the
// blocks they cover.
constexpr qint64 SnapshotCopyBytes = 64 * 1024;
// Reads up to this size (the view's pieces, a screen reader's window, a
// line lookup) keep the blocks they read back in memory for the next one.
constexpr qint64 KeepReadBytes = 1024 * 1024;

} // namespace

LogText::LogText() : LogText(LogStorageSystem::Default()) {}

// Members are built in declaration order, and each part keeps references to earlier ones, so the
// order in the header matters. The initializers use m_system because the parameter has been moved
// from.
LogText::LogText(std::shared_ptr<LogStorageSystem> system)
    : m_system(std::move(system)), m_memory(*m_system, m_system->MemoryBudget()),
      m_residency(m_system, m_list, m_memory), m_entries(m_list, m_residency),
      m_store(m_system, m_list, m_memory, m_residency, m_entries), m_lines(*m_system, m_list, m_residency),
      m_display(*m_system, m_list, m_residency)
{
    m_residency.SetOnMeasured(&LogDisplayOffsets::Measured);
    m_residency.SetOnUnreadable([this](LogBlock& block) { m_display.Substituted(block); });
}

LogText::~LogText()
{
    // Done while all members are alive: m_display is destroyed before m_residency, whose callback
    // uses it.
    m_residency.Drain();
    m_store.Clear();
}

void LogText::Add(const QByteArray& line, LogEntryKind kind, qint64 microseconds)
{
    m_residency.Collect();
    if (microseconds < 0)
        microseconds = m_system->NowMicroseconds();
    m_store.Add(line, LogEntryTable::Stamp(microseconds, kind));
    m_residency.Balance();
}

void LogText::AddLine(const QByteArray& line)
{
    // The kind is settled first because adding makes the store forget its room. An empty line is a
    // Note, as IsRoom() is false for no bytes.
    Add(line, m_store.IsRoom(line) ? LogEntryKind::Received : LogEntryKind::Note);
}

std::span<char> LogText::TakeBuffer(qsizetype size) noexcept
{
    return m_store.TakeBuffer(size);
}

void LogText::Clear()
{
    m_store.Clear();
    // The store's Clear() resets the list, the residency and the last entry's end, but has no
    // access to the display offsets.
    m_display.Clear();
}

bool LogText::MakeRoom()
{
    m_residency.Collect();
    m_residency.Balance();
    // A read that lands in a kept region, or in the free end of the block
    // being filled, takes no more memory than is already held.
    const bool room = m_memory.InUse() < m_memory.Budget() || m_memory.Pooled() > 0 || m_store.OpenBlockHasRoom();
    m_roomWanted->store(!room, std::memory_order_relaxed);
    return room;
}

QByteArray LogText::Read(qint64 begin, qint64 end) const
{
    begin = std::clamp<qint64>(begin, 0, m_list.size);
    // Clamped against the corrected begin: in a log of 100 bytes, (120, 50) becomes (100, 100),
    // which is empty.
    end = std::clamp<qint64>(end, begin, m_list.size);
    QByteArray out;
    if (begin == end)
        return out;
    m_system->Allocating(LogSite::ReadCopy, end - begin);
    out.reserve(end - begin);
    const bool keep = end - begin <= KeepReadBytes;
    // With blocks of 1000 bytes, [900, 1100) takes 900 to 1000 of the first and 0 to 100 of the
    // second.
    for (size_t i = m_list.IndexAt(begin); i < m_list.blocks.size() && m_list.blocks[i]->begin < end; ++i) {
        const LogBlock& block = *m_list.blocks[i];
        const qint64 from = std::max(begin, block.begin) - block.begin;
        const qint64 to = std::min(end, block.begin + block.size) - block.begin;
        out.append(QByteArrayView(m_residency.BytesOf(m_list.blocks[i], keep)).sliced(from, to - from));
    }
    return out;
}

LogText::Snapshot LogText::Range(qint64 begin, qint64 end) const
{
    begin = std::clamp<qint64>(begin, 0, m_list.size);
    end = std::clamp<qint64>(end, begin, m_list.size);
    // Empty ranges leave here too, so blocks.front() below has a block to refer to.
    if (end - begin <= SnapshotCopyBytes)
        return Snapshot(Read(begin, end));
    std::vector<std::shared_ptr<const LogBlock>> blocks;
    const size_t first = m_list.IndexAt(begin);
    size_t last = first;
    while (last < m_list.blocks.size() && m_list.blocks[last]->begin < end)
        ++last;
    m_system->Allocating(LogSite::SnapshotBlocks, qint64((last - first) * sizeof(blocks[0])));
    blocks.reserve(last - first);
    for (size_t i = first; i < last; ++i)
        blocks.push_back(m_list.blocks[i]);
    // Snapshot offsets count from the start of its first block, not of the log.
    const qint64 from = begin - blocks.front()->begin;
    return Snapshot(m_system, std::move(blocks), from, from + (end - begin));
}

std::shared_ptr<LogScanSource> LogText::ScanSource(qint64 begin, qint64 end, bool entries) const
{
    std::shared_ptr<LogScanSource> source =
        LogScanSource::Take(m_system, m_list, begin, end, m_entries.LastEnd(), entries);
    source->roomWanted = m_roomWanted;
    return source;
}
