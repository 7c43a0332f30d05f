#include "LogText.h"

#include "log/LogBlock.h"
#include "log/LogRegion.h"
#include "log/LogSpill.h"
#include "log/LogStorageSystem.h"
#include "log/Utf8.h"

#include <QObject>
#include <QSocketNotifier>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A string from elsewhere this long becomes a block as it is; shorter ones
// are copied into the block being filled.
constexpr qint64 AdoptBytes = 64 * 1024;
// Ranges up to this size are copied into a snapshot; longer ones keep the
// blocks they cover.
constexpr qint64 SnapshotCopyBytes = 64 * 1024;
// Reads up to this size (the view's pieces, a screen reader's window, a
// line lookup) keep the blocks they read back in memory for the next one.
constexpr qint64 KeepReadBytes = 1024 * 1024;
// Room handed out for a read keeps this much after it for the line break
// the log adds, so adding the read needs no more memory.
constexpr qint64 LineBreakBytes = 2;
// A read gets the free end of the block being filled when at least this
// much (or all it asked for) is free there; otherwise a fresh region.
constexpr qint64 MinRoomBytes = 64 * 1024;

// Memory a block's bytes hold: what the budget counts.
qint64 Footprint(const LogBlock& block)
{
    if (block.region)
        return block.region->Size();
    return block.bytes.isNull() ? 0 : qint64(block.bytes.capacity());
}

// Regions as large as a huge page, or smaller for a budget too small to
// hold a good number of them (tests shrink it to a few KiB).
qint64 RegionBytesFor(qint64 budget)
{
    constexpr qint64 Page = 4096;
    return std::clamp<qint64>(budget / 32 / Page * Page, Page, LogRegion::HugePageBytes);
}

} // namespace

LogText::LogText() : LogText(LogStorageSystem::Default()) {}

LogText::LogText(std::shared_ptr<LogStorageSystem> system)
    : m_system(std::move(system)), m_budget(std::max<qint64>(1, m_system->MemoryBudget())),
      m_regionBytes(RegionBytesFor(m_budget)), m_context(std::make_unique<QObject>())
{
    m_freeRegions.reserve(size_t(m_budget / m_regionBytes + 1));
}

LogText::~LogText()
{
    if (!m_spill)
        return;
    m_wake.reset();
    // Blocks a snapshot still holds must know where they were written, so
    // their places are given back when they go. A writer stuck on the disk
    // is not waited for long: its block is then simply not on record.
    m_spill->Drain();
    Collect();
    for (const auto& block : m_blocks)
        block->writing = false;
    Clear();
}

LogSpill& LogText::Spill()
{
    if (!m_spill) {
        auto spill = std::make_shared<LogSpill>(m_system);
        if (spill->WakeFd() >= 0) {
            m_wake = std::make_unique<QSocketNotifier>(spill->WakeFd(), QSocketNotifier::Read);
            QObject::connect(m_wake.get(), &QSocketNotifier::activated, m_context.get(), [this] {
                m_spill->ClearWake();
                OnWritten();
            });
        }
        m_spill = std::move(spill);
    }
    return *m_spill;
}

// ---------------------------------------------------------------------------
// Adding and clearing

void LogText::AddLine(QByteArray line)
{
    Collect();
    if (IsRoom(line)) {
        AddRoom(line.size());
        Balance();
        return;
    }
    DropRoom();
    if (!line.isEmpty() && !line.data_ptr().d_ptr())
        line = QByteArray(line.constData(), line.size()); // memory the log does not own
    if (m_blocks.capacity() < m_blocks.size() + 2)
        m_blocks.reserve(std::max<size_t>(m_blocks.size() + 2, m_blocks.capacity() * 2));
    // Should memory run out half way, the log goes back to where it was.
    LogBlock* last = m_blocks.empty() ? nullptr : m_blocks.back().get();
    const size_t blocks = m_blocks.size();
    const qint64 size = m_size;
    const qint64 breaks = m_breaks;
    const char lastByte = m_lastByte;
    const qint64 lastSize = last ? last->size : 0;
    const qint64 lastBreaks = last ? last->breaks : 0;
    const bool lastClosed = last ? last->closed : true;
    try {
        if (m_size == 0 || EndsWithLineBreak()) {
            Append(std::move(line), true);
            Append(QByteArrayLiteral("\r\n"), false);
        } else {
            Append(QByteArrayLiteral("\r\n"), false);
            Append(std::move(line), true);
        }
    } catch (const std::bad_alloc&) {
        // Blocks begun for the line go; their regions are kept for reuse.
        for (size_t i = blocks; i < m_blocks.size(); ++i) {
            LogBlock& added = *m_blocks[i];
            if (added.region)
                KeepRegion(std::move(added.region));
            else
                m_resident -= added.held;
        }
        m_blocks.resize(blocks); // shrinking: no allocation
        if (last) {
            m_resident -= last->held;
            if (last->region)
                last->ShowRegion(lastSize);
            else
                last->bytes.truncate(lastSize); // an adopted chunk grown by its line break
            last->size = lastSize;
            last->breaks = lastBreaks;
            last->closed = lastClosed;
            last->held = Footprint(*last);
            m_resident += last->held;
        }
        m_size = size;
        m_breaks = breaks;
        m_lastByte = lastByte;
        throw;
    }
    Balance();
}

LogBlock* LogText::OpenBlock() const
{
    return m_blocks.empty() || m_blocks.back()->closed ? nullptr : m_blocks.back().get();
}

void LogText::Append(QByteArray part, bool adopt)
{
    if (part.isEmpty())
        return;
    LogBlock* open = OpenBlock();
    const bool ownBlock = adopt && part.size() >= std::min(AdoptBytes, m_regionBytes);
    if (open && open->region) {
        if (!ownBlock && open->size + part.size() <= open->region->Size()) {
            std::memcpy(open->region->Data() + open->size, part.constData(), size_t(part.size()));
            Grew(*open, open->size, open->size + part.size());
            return;
        }
        open->closed = true;
        open = nullptr;
    }
    if (open) {
        // An adopted chunk: the line break after it goes in with it, into
        // room the buffer has or by growing it by just that much. Then the
        // block is closed.
        open->closed = true;
        if (!ownBlock && part.size() <= LineBreakBytes) {
            if (open->bytes.capacity() < open->bytes.size() + part.size()) {
                m_system->Allocating(open->bytes.size() + part.size());
                open->bytes.reserve(open->bytes.size() + part.size());
            }
            const qint64 from = open->size;
            open->bytes.append(part);
            m_resident += Footprint(*open) - open->held;
            open->held = Footprint(*open);
            Grew(*open, from, open->bytes.size());
            return;
        }
    }
    std::shared_ptr<LogBlock> block = std::move(m_spare);
    if (!block)
        block = std::make_shared<LogBlock>();
    bool adopting = ownBlock;
    if (!adopting) {
        try {
            if (!block->region)
                block->region = TakeRegion();
            std::memcpy(block->region->Data(), part.constData(), size_t(part.size()));
            block->ShowRegion(part.size());
        } catch (const std::bad_alloc&) {
            // No memory to gather into: a chunk the reader handed over
            // becomes a block of its own rather than being lost.
            if (!adopt) {
                m_spare = std::move(block);
                throw;
            }
            adopting = true;
        }
    }
    if (adopting) {
        if (block->region) {
            // A spare made ahead for a read keeps its region for the next.
            m_spare = std::move(block);
            block = std::make_shared<LogBlock>();
        }
        block->bytes = std::move(part);
        block->adopted = true;
        m_resident += Footprint(*block);
    }
    block->begin = m_size;
    block->breaksBefore = m_breaks;
    block->generation = m_generation;
    block->held = Footprint(*block);
    m_blocks.push_back(block); // capacity reserved by AddLine
    Grew(*block, 0, block->bytes.size());
}

// Bytes [from, to) of the block are new: the log grows by them.
void LogText::Grew(LogBlock& block, qint64 from, qint64 to) noexcept
{
    if (block.region)
        block.ShowRegion(to);
    const char* data = block.bytes.constData();
    const qint64 breaks = LogCountLineFeeds(data + from, data + to);
    block.size = to;
    block.breaks += breaks;
    block.lastUse = ++m_tick;
    m_breaks += breaks;
    m_size += to - from;
    m_lastByte = data[to - 1];
}

bool LogText::IsRoom(const QByteArray& part) const
{
    return m_roomBlock && !part.isEmpty() && part.constData() == m_room.data() &&
           part.size() <= qsizetype(m_room.size());
}

// What was read into the room becomes part of the log where it lies; its
// line break goes after it (or before, should the log not end in one),
// into the room kept for it.
void LogText::AddRoom(qint64 length) noexcept
{
    LogBlock* block = m_roomBlock;
    char* at = m_room.data();
    m_room = {};
    m_roomBlock = nullptr;
    if (block == m_spare.get()) {
        if (LogBlock* open = OpenBlock())
            open->closed = true;
        m_spare->begin = m_size;
        m_spare->breaksBefore = m_breaks;
        m_spare->generation = m_generation;
        m_spare->held = Footprint(*m_spare);
        m_blocks.push_back(std::move(m_spare)); // capacity reserved by TakeBuffer
    }
    if (m_size == 0 || EndsWithLineBreak()) {
        std::memcpy(at + length, "\r\n", LineBreakBytes);
    } else {
        std::memmove(at + LineBreakBytes, at, size_t(length));
        std::memcpy(at, "\r\n", LineBreakBytes);
    }
    const qint64 from = at - block->region->Data();
    Grew(*block, from, from + length + LineBreakBytes);
}

std::span<char> LogText::TakeBuffer(qsizetype size) noexcept
{
    DropRoom();
    try {
        // What adding the read will need, so that cannot fail: room for
        // its block in the list, and the block itself.
        if (m_blocks.capacity() < m_blocks.size() + 2)
            m_blocks.reserve(std::max<size_t>(m_blocks.size() + 2, m_blocks.capacity() * 2));
        if (!m_spare) {
            m_system->Allocating(qint64(sizeof(LogBlock)));
            m_spare = std::make_shared<LogBlock>();
        }
        const qint64 wanted = std::max<qint64>(1, size);
        LogBlock* open = OpenBlock();
        if (open && open->region) {
            const qint64 free = open->region->Size() - open->size - LineBreakBytes;
            if (free >= std::min(wanted, MinRoomBytes)) {
                m_roomBlock = open;
                m_room = {open->region->Data() + open->size, size_t(std::min(wanted, free))};
                return m_room;
            }
        }
        if (!m_spare->region)
            m_spare->region = TakeRegion();
        const qint64 free = m_spare->region->Size() - LineBreakBytes;
        m_roomBlock = m_spare.get();
        m_room = {m_spare->region->Data(), size_t(std::min(wanted, free))};
        return m_room;
    } catch (...) {
        return {};
    }
}

// Room handed out and not added. Whatever comes next may go where it was,
// unless a reader still holds its region (RoomOwner) and may show what it
// read there: then the block is closed, or the spare gives up its region.
void LogText::DropRoom() noexcept
{
    LogBlock* block = m_roomBlock;
    m_room = {};
    m_roomBlock = nullptr;
    if (!block || block->region.use_count() <= 1)
        return;
    if (block == m_spare.get())
        KeepRegion(std::move(m_spare->region)); // not kept: only counted out
    else
        block->closed = true;
}

std::shared_ptr<const void> LogText::RoomOwner() const noexcept
{
    return m_roomBlock ? m_roomBlock->region : nullptr;
}

// A region for a new block: a kept one, or fresh from the system.
std::shared_ptr<LogRegion> LogText::TakeRegion()
{
    if (!m_freeRegions.empty()) {
        std::shared_ptr<LogRegion> region = std::move(m_freeRegions.back());
        m_freeRegions.pop_back();
        m_pooled -= region->Size();
        return region; // still counted in m_resident
    }
    m_system->Allocating(m_regionBytes);
    auto region = std::make_shared<LogRegion>(m_regionBytes);
    m_resident += region->Size();
    return region;
}

// A region no block uses any more is kept for the next blocks while all
// the log holds stays within the budget. Memory the system hands out
// afresh costs a page fault on first touch (on a virtual machine, one the
// host serves too); given back and taken again as the budget's last
// quarter empties and fills, it made a fifth of a spilling flood.
void LogText::KeepRegion(std::shared_ptr<LogRegion> region) const noexcept
{
    if (!region)
        return;
    const qint64 size = region->Size();
    if (region.use_count() == 1 && m_resident <= m_budget && m_freeRegions.size() < m_freeRegions.capacity()) {
        m_freeRegions.push_back(std::move(region)); // within the capacity reserved
        m_pooled += size;
        return;
    }
    m_resident -= size;
}

void LogText::Clear()
{
    // Blocks a snapshot still holds stay with it; the rest go now.
    ++m_generation;
    if (m_spill)
        m_spill->BeginFreeing();
    DropRoom();
    // The regions only this log uses are kept for what comes next, within
    // the budget: the log is cleared on every connect, and a flood may
    // follow at once.
    for (const auto& block : m_blocks) {
        if (block.use_count() == 1 && block->region && block->region.use_count() == 1 && !block->writing)
            KeepRegion(std::move(block->region));
    }
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_clean.clear();
    m_writesInFlight = 0;
    m_displayAt.clear();
    m_displayAt.shrink_to_fit();
    m_size = m_breaks = 0;
    m_lastByte = 0;
    m_resident = m_writing = 0;
    m_pooled = 0;
    for (const auto& region : m_freeRegions)
        m_pooled += region->Size();
    m_resident = m_pooled;
    if (m_spare && m_spare->region)
        m_resident += m_spare->region->Size();
    m_nextToWrite = 0;
    m_spillError = 0;
    if (m_spill)
        m_spill->EndFreeing();
}

// ---------------------------------------------------------------------------
// The memory budget

bool LogText::MakeRoom()
{
    try {
        Collect();
        Balance();
    } catch (const std::bad_alloc&) {
        m_spillError = ENOMEM; // tried again with RetryStorage()
        return false;
    }
    // A read that lands in a kept region, or in the free end of the block
    // being filled, takes no more memory than is already held.
    const LogBlock* open = OpenBlock();
    const bool free = open && open->region && open->region->Size() - open->size >= MinRoomBytes;
    return m_resident - m_pooled < m_budget || m_pooled > 0 || free;
}

void LogText::RetryStorage()
{
    m_spillError = 0;
    Balance();
}

// Keeps the blocks in memory under three quarters of the budget: first by
// forgetting blocks already on disk (least lately used first), then by
// writing the oldest ones out. The last quarter is for the writes under way
// and the chunk being added; regions kept for reuse fill what is free.
// Never throws: without memory to write with, the log is full (ENOMEM)
// until RetryStorage().
void LogText::Balance() noexcept
{
    const qint64 high = m_budget / 4 * 3;
    if (m_resident - m_pooled > high)
        DropClean(high, nullptr);
    try {
        while (m_resident - m_pooled - m_writing > high && m_nextToWrite < m_blocks.size() && !m_spillError) {
            const std::shared_ptr<LogBlock>& block = m_blocks[m_nextToWrite];
            if (!block->closed)
                break;
            if (!block->writing && !block->place.Valid()) {
                // Room for the block among the clean ones once it is written,
                // so taking finished writes never needs memory.
                m_clean.reserve(m_clean.size() + m_writesInFlight + 1);
                LogSpill& spill = Spill();
                if (!spill.Write(block, block->bytes, block->region)) {
                    m_spillError = errno ? errno : EIO;
                    break;
                }
                block->writing = true;
                ++m_writesInFlight;
                m_writing += block->held;
            }
            ++m_nextToWrite;
        }
    } catch (const std::bad_alloc&) {
        m_spillError = ENOMEM;
    }
}

void LogText::DropClean(qint64 target, const LogBlock* keep) const
{
    while (m_resident - m_pooled > target && !m_clean.empty()) {
        auto oldest = std::min_element(m_clean.begin(), m_clean.end(), [keep](const auto& a, const auto& b) {
            return (a.get() != keep && a->lastUse < b->lastUse) || b.get() == keep;
        });
        if (oldest->get() == keep)
            return;
        LogBlock& block = **oldest;
        const qint64 held = block.held;
        std::shared_ptr<LogRegion> region = std::move(block.region);
        block.held = 0;
        block.DropBytes();
        m_clean.erase(oldest);
        if (region)
            KeepRegion(std::move(region));
        else
            m_resident -= held;
    }
}

void LogText::Collect()
{
    if (!m_spill)
        return;
    for (LogSpill::Done& done : m_spill->TakeDone()) {
        const std::shared_ptr<LogBlock> block = done.block.lock();
        if (!block)
            continue;
        block->writing = false;
        const bool ours = block->generation == m_generation;
        if (done.error) {
            if (!ours)
                continue; // a snapshot's block: it stays in memory
            m_spillError = done.error;
            m_writing -= block->held;
            --m_writesInFlight;
            // Written again, in order, once the disk takes it.
            const auto at = std::lower_bound(m_blocks.begin(), m_blocks.end(), block->begin,
                                             [](const auto& b, qint64 begin) { return b->begin < begin; });
            m_nextToWrite = std::min(m_nextToWrite, size_t(at - m_blocks.begin()));
            continue;
        }
        block->place = done.place;
        block->spill = m_spill;
        block->displayLength = done.displayLength;
        if (!ours) {
            block->DropBytes(); // only a snapshot holds it: its bytes are safe on disk
            continue;
        }
        m_writing -= block->held;
        --m_writesInFlight;
        m_clean.push_back(block); // within the capacity Balance() reserved
    }
}

void LogText::OnWritten()
{
    Collect();
    Balance();
    if (m_onWritten)
        m_onWritten();
}

// ---------------------------------------------------------------------------
// Reading

size_t LogText::BlockIndexAt(qint64 offset) const
{
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), offset,
                                        [](qint64 o, const auto& b) { return o < b->begin; });
    return size_t(std::max<qsizetype>(0, (after - m_blocks.begin()) - 1));
}

QByteArray LogText::BytesOf(const std::shared_ptr<LogBlock>& block, bool keep) const
{
    block->lastUse = ++m_tick;
    if (!block->bytes.isNull())
        return block->bytes;
    QByteArray bytes;
    if (!block->unreadable && m_spill)
        bytes = m_spill->Read(block->place, block->size);
    if (bytes.isNull()) {
        // Lost for good, even should a later read succeed: the view must
        // not see the block's lines change under it.
        bytes = block->Substitute();
        block->unreadable = true;
        ForgetDisplayLength(*block);
    }
    if (keep) {
        m_clean.reserve(m_clean.size() + m_writesInFlight + 1);
        block->bytes = bytes;
        block->held = Footprint(*block);
        m_resident += block->held;
        m_clean.push_back(block);
        DropClean(m_budget / 4 * 3, block.get());
    }
    return bytes;
}

void LogText::ForgetDisplayLength(LogBlock& block) const
{
    // The substitute is shown one unit a byte; offsets as shown past the
    // block are counted again.
    if (block.displayLength == block.size)
        return;
    block.displayLength = block.size;
    if (block.generation != m_generation || m_blocks.empty())
        return;
    const size_t index = BlockIndexAt(block.begin);
    if (m_displayAt.size() > index + 1)
        m_displayAt.resize(index + 1);
}

LogBlock& LogText::EnsureLoaded(size_t index) const
{
    const std::shared_ptr<LogBlock>& block = m_blocks[index];
    BytesOf(block, true);
    return *block;
}

QByteArray LogText::Read(qint64 begin, qint64 end) const
{
    begin = std::clamp<qint64>(begin, 0, m_size);
    end = std::clamp<qint64>(end, begin, m_size);
    QByteArray out;
    if (begin == end)
        return out;
    out.reserve(end - begin);
    const bool keep = end - begin <= KeepReadBytes;
    for (size_t i = BlockIndexAt(begin); i < m_blocks.size() && m_blocks[i]->begin < end; ++i) {
        const LogBlock& block = *m_blocks[i];
        const qint64 from = std::max(begin, block.begin) - block.begin;
        const qint64 to = std::min(end, block.begin + block.size) - block.begin;
        out.append(QByteArrayView(BytesOf(m_blocks[i], keep)).sliced(from, to - from));
    }
    return out;
}

char LogText::ByteAt(qint64 offset) const
{
    if (offset < 0 || offset >= m_size)
        return 0;
    const size_t index = BlockIndexAt(offset);
    // Read only: the writer thread may share these bytes, and a write
    // access would copy the whole block.
    return std::as_const(EnsureLoaded(index).bytes)[offset - m_blocks[index]->begin];
}

qint64 LogText::BreakOffset(qint64 k) const
{
    // The first block whose breaks reach the k-th.
    if (m_breaks < 1)
        return m_size;
    k = std::clamp<qint64>(k, 1, m_breaks);
    const auto at = std::lower_bound(m_blocks.begin(), m_blocks.end(), k,
                                     [](const auto& b, qint64 n) { return b->breaksBefore + b->breaks < n; });
    const size_t index = size_t(at - m_blocks.begin());
    if (index >= m_blocks.size())
        return m_size;
    LogBlock& block = EnsureLoaded(index);
    return block.begin + block.FindBreak(k - block.breaksBefore);
}

LogText::Span LogText::LineSpan(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, m_breaks);
    const qint64 begin = line == 0 ? 0 : BreakOffset(line) + 1;
    if (line == m_breaks)
        return {begin, m_size};
    qint64 end = BreakOffset(line + 1);
    if (end > begin && ByteAt(end - 1) == '\r')
        --end;
    return {begin, end};
}

qint64 LogText::LineAt(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    if (offset == 0)
        return 0;
    if (offset == m_size)
        return m_breaks;
    const size_t index = BlockIndexAt(offset);
    LogBlock& block = EnsureLoaded(index);
    return block.breaksBefore + block.CountBreaks(offset - block.begin);
}

// ---------------------------------------------------------------------------
// Offsets as shown

void LogText::CountDisplayUpTo(size_t index) const
{
    // The last block may still grow, so only closed blocks are counted once
    // and for all; every block before the last is closed.
    if (m_displayAt.empty())
        m_displayAt.push_back(0);
    while (m_displayAt.size() <= index) {
        const std::shared_ptr<LogBlock>& block = m_blocks[m_displayAt.size() - 1];
        if (block->displayLength < 0) {
            const QByteArray bytes = BytesOf(block, false);
            block->displayLength = LogDisplayLength(bytes.constData(), bytes.constData() + bytes.size());
        }
        m_displayAt.push_back(m_displayAt.back() + block->displayLength);
    }
}

qint64 LogText::DisplayOffset(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_size);
    if (m_blocks.empty())
        return 0;
    const size_t index = offset == m_size ? m_blocks.size() - 1 : BlockIndexAt(offset);
    const LogBlock& block = EnsureLoaded(index); // first: a substitute changes the counts
    CountDisplayUpTo(index);
    const char* data = block.bytes.constData();
    return m_displayAt[index] + LogDisplayLength(data, data + (offset - block.begin));
}

qint64 LogText::OffsetAtDisplay(qint64 displayOffset) const
{
    if (displayOffset <= 0 || m_blocks.empty())
        return 0;
    CountDisplayUpTo(m_blocks.size() - 1);
    const auto after = std::upper_bound(m_displayAt.begin(), m_displayAt.end(), displayOffset);
    const size_t index = size_t(after - m_displayAt.begin()) - 1;
    const LogBlock& block = EnsureLoaded(index);
    const char* data = block.bytes.constData();
    const char* end = data + block.size;
    const char* p = data;
    qint64 at = m_displayAt[index];
    while (p < end) {
        const int n = (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : Utf8::UnitLength(p, end);
        const int width = n == 2 && *p == '\r' ? 1 : Utf8::UnitWidth(n);
        if (at + width > displayOffset)
            break;
        at += width;
        p += n;
    }
    return block.begin + (p - data);
}

// ---------------------------------------------------------------------------
// Snapshots

LogText::Snapshot LogText::Range(qint64 begin, qint64 end) const
{
    Snapshot s;
    begin = std::clamp<qint64>(begin, 0, m_size);
    end = std::clamp<qint64>(end, begin, m_size);
    if (end - begin <= SnapshotCopyBytes) {
        s.m_copy = Read(begin, end);
        s.m_end = s.m_copy.size();
        return s;
    }
    for (size_t i = BlockIndexAt(begin); i < m_blocks.size() && m_blocks[i]->begin < end; ++i)
        s.m_blocks.push_back(m_blocks[i]);
    s.m_begin = begin - s.m_blocks.front()->begin;
    s.m_end = s.m_begin + (end - begin);
    return s;
}

QByteArray LogText::Snapshot::Bytes() const
{
    if (m_blocks.empty())
        return m_copy.sliced(m_begin, m_end - m_begin);
    QByteArray out;
    out.reserve(Size());
    qint64 at = 0; // offset of the block's start from the first block's
    for (const auto& block : m_blocks) {
        const qint64 from = std::max(m_begin, at) - at;
        const qint64 to = std::min(m_end, at + block->size) - at;
        if (to > from) {
            QByteArray bytes = block->bytes;
            if (bytes.isNull() && block->spill && !block->unreadable)
                bytes = block->spill->Read(block->place, block->size);
            if (bytes.isNull())
                bytes = block->Substitute();
            out.append(QByteArrayView(bytes).sliced(from, to - from));
        }
        at += block->size;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Decoding

QString LogText::DisplayText(QByteArrayView bytes)
{
    // Stateless, so a sequence cut short at the end shows as U+FFFD instead
    // of being held back for input that never comes; and a byte-order mark
    // at the start is kept like one anywhere else, so every unit of bytes
    // has its character on screen.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString shown = decoder.decode(bytes);
    // One pass in place: drop the CR of each CR LF, picture the controls.
    QChar* const begin = shown.data();
    const QChar* const end = begin + shown.size();
    QChar* out = begin;
    for (const QChar* in = begin; in < end; ++in) {
        const char16_t c = in->unicode();
        if (c >= 0x20 && c != 0x7F)
            *out++ = *in;
        else if (c == u'\r' && in + 1 < end && in[1] == u'\n')
            continue; // the CR of a CR LF line break
        else if (c == u'\n' || c == u'\t')
            *out++ = *in;
        else
            *out++ = QChar(c == 0x7F ? char16_t(0x2421) : char16_t(0x2400 + c));
    }
    shown.truncate(out - begin);
    return shown;
}
