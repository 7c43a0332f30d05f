#include "LogStore.h"

#include "log/LogBlock.h"
#include "log/LogEntries.h"
#include "log/LogMemory.h"
#include "log/LogRegion.h"
#include "log/LogResidency.h"
#include "log/LogStorageSystem.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A string from elsewhere this long becomes a block as it is; shorter ones
// are copied into the block being filled.
constexpr qint64 AdoptBytes = 64 * 1024;

// Makes the block's bytes show the first `length` bytes of its region.
void ShowRegion(LogBlock& block, qint64 length)
{
    block.memory.bytes = QByteArray::fromRawData(block.memory.region->Data(), length);
}

} // namespace

LogStore::LogStore(std::shared_ptr<LogStorageSystem> system, LogBlockList& list, LogMemory& memory,
                   LogResidency& residency, LogEntries& entries)
    : m_system(std::move(system)), m_list(list), m_memory(memory), m_residency(residency), m_entries(entries)
{
}

LogStore::~LogStore() = default;

void LogStore::ReserveBlocks()
{
    std::vector<std::shared_ptr<LogBlock>>& blocks = m_list.blocks;
    if (blocks.capacity() < blocks.size() + 2) {
        const size_t wanted = std::max<size_t>(blocks.size() + 2, blocks.capacity() * 2);
        m_system->Allocating(LogSite::BlockList, qint64(wanted * sizeof(blocks[0])));
        blocks.reserve(wanted);
    }
}

// ---------------------------------------------------------------------------
// Adding a string

void LogStore::Add(const QByteArray& line, qint64 stamp)
{
    if (IsRoom(line)) {
        AddRoom(line.size(), stamp);
        return;
    }
    // A large string that owns its memory becomes a block as it is.
    m_whole = line.capacity() > 0 ? &line : nullptr; // raw data has no capacity of its own
    try {
        AddCopy(line, stamp);
    } catch (...) {
        m_whole = nullptr;
        throw;
    }
    m_whole = nullptr;
}

void LogStore::AddCopy(QByteArrayView line, qint64 stamp)
{
    DropRoom(); // whatever is added next goes where the room was

    ReserveBlocks();
    // Should memory run out half way, the log goes back to where it was.
    LogBlock* last = m_list.blocks.empty() ? nullptr : m_list.blocks.back().get();
    const size_t blocks = m_list.blocks.size();
    const qint64 size = m_list.size;
    const qint64 breaks = m_list.breaks;
    const qint64 entries = m_list.entries;
    const char lastByte = m_list.lastByte;
    const qint64 lastSize = last ? last->size : 0;
    const qint64 lastBreaks = last ? last->lines.count : 0;
    const qint64 lastEntries = last ? last->entries.count : 0;
    const bool lastClosed = last ? last->closed : true;
    try {
        if (m_list.size == 0 || m_list.lastByte == '\n') {
            const qint64 begin = m_list.size;
            Append(line, true);
            if (!line.isEmpty())
                Record(begin, stamp); // before a block for the line break may follow
            Append(QByteArrayView("\r\n", LineBreakBytes), false);
            if (line.isEmpty())
                Record(begin, stamp);
            m_entries.SetLastEnd(begin + line.size());
        } else {
            Append(QByteArrayView("\r\n", LineBreakBytes), false);
            const qint64 begin = m_list.size;
            Append(line, true);
            Record(begin, stamp);
            m_entries.SetLastEnd(m_list.size);
        }
    } catch (const std::bad_alloc&) {
        // Blocks begun for the line go; their regions are kept for reuse.
        for (size_t i = blocks; i < m_list.blocks.size(); ++i) {
            LogBlock& added = *m_list.blocks[i];
            if (added.memory.region) {
                m_memory.Release(added.memory.held - added.memory.region->Size());
                m_memory.KeepRegion(std::move(added.memory.region));
            } else {
                m_memory.Release(added.memory.held);
            }
        }
        m_list.blocks.resize(blocks); // shrinking: no allocation
        if (last) {
            if (last->memory.region)
                ShowRegion(*last, lastSize);
            else
                last->memory.bytes.truncate(lastSize); // a chunk grown by its line break
            last->size = lastSize;
            last->lines.count = lastBreaks;
            last->entries.DropLast(last->entries.count - lastEntries);
            last->closed = lastClosed;
            m_memory.Recount(*last);
        }
        m_list.size = size;
        m_list.breaks = breaks;
        m_list.entries = entries;
        m_list.lastByte = lastByte;
        throw;
    }
}

void LogStore::Record(qint64 begin, qint64 stamp)
{
    // The block that holds the entry's first byte is at or near the end.
    size_t at = m_list.blocks.size() - 1;
    while (at > 0 && m_list.blocks[at]->begin > begin)
        --at;
    LogBlock& block = *m_list.blocks[at];
    if (const qint64 bytes = block.entries.BytesToReserve(); bytes > 0) {
        m_system->Allocating(LogSite::EntryTable, bytes);
        block.entries.Reserve();
    }
    block.entries.Add(begin - block.begin, stamp);
    ++m_list.entries;
    m_memory.Recount(block);
}

void LogStore::Append(QByteArrayView part, bool chunk)
{
    if (part.isEmpty())
        return;
    LogBlock* open = m_list.Open();
    const bool ownBlock = chunk && part.size() >= std::min(AdoptBytes, m_memory.RegionBytes());
    if (open && open->memory.region) {
        if (!ownBlock && open->size + part.size() <= open->memory.region->Size()) {
            std::memcpy(open->memory.region->Data() + open->size, part.data(), size_t(part.size()));
            Grew(*open, open->size, open->size + part.size());
            return;
        }
        open->closed = true;
        open = nullptr;
    }
    if (open) {
        // A chunk taken as it came: the line break after it goes in with
        // it, into room the buffer has or by growing it by just that much.
        // Then the block is closed.
        open->closed = true;
        if (!ownBlock && part.size() <= LineBreakBytes) {
            QByteArray& bytes = open->memory.bytes;
            if (bytes.capacity() < bytes.size() + part.size()) {
                m_system->Allocating(LogSite::AdoptedGrowth, bytes.size() + part.size());
                bytes.reserve(bytes.size() + part.size());
            }
            const qint64 from = open->size;
            bytes.append(part);
            m_memory.Recount(*open);
            Grew(*open, from, bytes.size());
            return;
        }
    }
    std::shared_ptr<LogBlock> block = std::move(m_spare);
    if (!block) {
        m_system->Allocating(LogSite::BlockRecord, qint64(sizeof(LogBlock)));
        block = std::make_shared<LogBlock>();
    }
    bool taking = ownBlock;
    if (!taking) {
        try {
            if (!block->memory.region)
                block->memory.region = m_memory.TakeRegion();
            std::memcpy(block->memory.region->Data(), part.data(), size_t(part.size()));
            ShowRegion(*block, part.size());
        } catch (const std::bad_alloc&) {
            // No memory to gather into: a chunk becomes a block of its own
            // (a copy as large as it) rather than being lost.
            if (!chunk) {
                m_spare = std::move(block);
                throw;
            }
            taking = true;
        }
    }
    if (taking) {
        if (block->memory.region) {
            // A spare made ahead for a read keeps its region for the next.
            m_spare = std::move(block);
            m_system->Allocating(LogSite::BlockRecord, qint64(sizeof(LogBlock)));
            block = std::make_shared<LogBlock>();
        }
        if (m_whole && m_whole->constData() == part.data() && m_whole->size() == part.size()) {
            block->memory.bytes = *m_whole; // shared, not copied
        } else {
            m_system->Allocating(LogSite::ReadCopy, part.size());
            block->memory.bytes = part.toByteArray();
        }
        block->adopted = true;
        m_memory.Hold(qint64(block->memory.bytes.capacity()));
    }
    Push(std::move(block));
    LogBlock& added = *m_list.blocks.back();
    Grew(added, 0, added.memory.bytes.size());
}

void LogStore::Push(std::shared_ptr<LogBlock> block) noexcept
{
    if (LogBlock* open = m_list.Open())
        open->closed = true;
    block->id = m_nextId++;
    block->begin = m_list.size;
    block->lines.before = m_list.breaks;
    block->entries.before = m_list.entries;
    block->generation = m_list.generation;
    // Its bytes are counted already (the region when it was taken); its
    // entries' room now.
    block->memory.held = LogMemory::Footprint(*block) - block->entries.Held();
    m_memory.Recount(*block);
    m_list.blocks.push_back(std::move(block)); // capacity reserved beforehand
}

// Bytes [from, to) of the block are new: the log grows by them.
void LogStore::Grew(LogBlock& block, qint64 from, qint64 to) noexcept
{
    if (block.memory.region)
        ShowRegion(block, to);
    const char* data = block.memory.bytes.constData();
    const qint64 breaks = LogCountLineFeeds(data + from, data + to);
    block.size = to;
    block.lines.count += breaks;
    m_residency.Touch(block);
    m_list.breaks += breaks;
    m_list.size += to - from;
    m_list.lastByte = data[to - 1];
}

// ---------------------------------------------------------------------------
// Reading in place

bool LogStore::IsRoom(QByteArrayView bytes) const
{
    return m_roomBlock && !bytes.isEmpty() && bytes.data() == m_room.data() && bytes.size() <= qsizetype(m_room.size());
}

bool LogStore::OpenBlockHasRoom() const
{
    const LogBlock* open = m_list.Open();
    return open && open->memory.region && open->memory.region->Size() - open->size >= MinRoomBytes;
}

std::span<char> LogStore::TakeBuffer(qsizetype size) noexcept
{
    DropRoom();
    try {
        // What adding the read will need, so that cannot fail: room for
        // its block in the list, the block itself and its entry.
        ReserveBlocks();
        if (!m_spare) {
            m_system->Allocating(LogSite::BlockRecord, qint64(sizeof(LogBlock)));
            m_spare = std::make_shared<LogBlock>();
        }
        const qint64 wanted = std::max<qint64>(1, size);
        LogBlock* block = m_list.Open();
        qint64 free = 0;
        if (block && block->memory.region) {
            free = block->memory.region->Size() - block->size - LineBreakBytes;
            if (free < std::min(wanted, MinRoomBytes))
                block = nullptr;
        } else {
            block = nullptr;
        }
        if (!block) {
            block = m_spare.get();
            if (!block->memory.region)
                block->memory.region = m_memory.TakeRegion();
            free = block->memory.region->Size() - LineBreakBytes;
        }
        if (const qint64 bytes = block->entries.BytesToReserve(); bytes > 0) {
            m_system->Allocating(LogSite::EntryTable, bytes);
            block->entries.Reserve();
            if (block != m_spare.get())
                m_memory.Recount(*block);
        }
        m_roomBlock = block;
        m_room = {block->memory.region->Data() + (block == m_spare.get() ? 0 : block->size),
                  size_t(std::min(wanted, free))};
        return m_room;
    } catch (...) {
        return {};
    }
}

std::shared_ptr<const void> LogStore::RoomOwner() const noexcept
{
    return m_roomBlock ? m_roomBlock->memory.region : nullptr;
}

// Room handed out and never added: should a reader still hold it (the
// owner it was given), those bytes stay as they are, so that memory is not
// handed out again; otherwise it is simply free.
void LogStore::DropRoom() noexcept
{
    LogBlock* block = m_roomBlock;
    m_room = {};
    m_roomBlock = nullptr;
    if (!block || block->memory.region.use_count() <= 1)
        return;
    if (block == m_spare.get())
        m_memory.KeepRegion(std::move(m_spare->memory.region)); // held elsewhere: only counted out
    else
        block->closed = true;
}

// What was read into the room becomes part of the log where it lies; its
// line break goes after it (or before, should the log not end in one),
// into the room kept for it.
void LogStore::AddRoom(qint64 length, qint64 stamp) noexcept
{
    LogBlock* block = m_roomBlock;
    char* at = m_room.data();
    m_room = {};
    m_roomBlock = nullptr;
    if (block == m_spare.get())
        Push(std::move(m_spare));
    const char* region = block->memory.region->Data();
    qint64 begin = at - region;
    const bool breakFirst = m_list.size > 0 && m_list.lastByte != '\n';
    if (!breakFirst) {
        std::memcpy(at + length, "\r\n", LineBreakBytes);
    } else {
        std::memmove(at + LineBreakBytes, at, size_t(length));
        std::memcpy(at, "\r\n", LineBreakBytes);
    }
    const qint64 from = begin;
    if (breakFirst)
        begin += LineBreakBytes;
    Grew(*block, from, from + length + LineBreakBytes);
    block->entries.Add(begin, stamp); // room reserved by TakeBuffer
    ++m_list.entries;
    m_memory.Recount(*block);
    m_entries.SetLastEnd(block->begin + begin + length);
}

// ---------------------------------------------------------------------------
// Clearing

void LogStore::Clear()
{
    // Blocks a snapshot still holds stay with it; the rest go now.
    ++m_list.generation;
    m_residency.BeginClear();
    DropRoom();
    // The regions only this log uses are kept for what comes next, within
    // the budget: the log is cleared on every connect, and a flood may
    // follow at once.
    for (const auto& block : m_list.blocks) {
        LogBlockMemory& memory = block->memory;
        if (block.use_count() == 1 && memory.region && memory.region.use_count() == 1 && !memory.writing)
            m_memory.KeepRegion(std::move(memory.region));
    }
    m_list.blocks.clear();
    m_list.blocks.shrink_to_fit();
    m_residency.Cleared();
    m_list.size = m_list.breaks = m_list.entries = 0;
    m_list.lastByte = 0;
    m_entries.SetLastEnd(0);
    m_memory.Reset(m_spare && m_spare->memory.region ? m_spare->memory.region->Size() : 0);
    m_residency.EndClear();
}
