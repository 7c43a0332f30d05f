#include "LogResidency.h"

#include "log/LogBlock.h"
#include "log/LogLineIndex.h"
#include "log/LogMemory.h"
#include "log/LogRegion.h"
#include "log/LogSpill.h"
#include "log/LogStorageSystem.h"
#include "log/Utf8.h"

#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The SUB control picture stands for each byte that cannot be read back.
constexpr char Unreadable = '\x1A';

} // namespace

LogResidency::LogResidency(std::shared_ptr<LogStorageSystem> system, LogBlockList& list, LogMemory& memory)
    : m_system(std::move(system)), m_list(list), m_memory(memory), m_context(std::make_unique<QObject>())
{
}

LogResidency::~LogResidency() = default;

void LogResidency::Drain()
{
    if (!m_spill)
        return;
    m_wake.reset();
    // Blocks a snapshot still holds must know where they were written, so
    // their places are given back when they go. A writer stuck on the disk
    // is not waited for long: its block is then simply not on record.
    m_spill->Drain();
    Collect();
    for (const auto& block : m_list.blocks)
        block->memory.writing = false;
}

LogSpill& LogResidency::Spill()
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

void LogResidency::Touch(LogBlock& block) noexcept
{
    block.memory.lastUse = ++m_tick;
}

// ---------------------------------------------------------------------------
// Writing out and forgetting

void LogResidency::Balance() noexcept
{
    m_memory.Reclaim();
    const qint64 high = m_memory.Budget() / 4 * 3;
    if (m_memory.InUse() > high)
        DropClean(high, nullptr);
    try {
        while (m_memory.InUse() - m_writing > high && m_nextToWrite < m_list.blocks.size() && !m_spillError) {
            const std::shared_ptr<LogBlock>& block = m_list.blocks[m_nextToWrite];
            if (!block->closed)
                break;
            LogBlockMemory& memory = block->memory;
            if (!memory.writing && !memory.place.Valid()) {
                // Room for the block among the clean ones once it is written,
                // so taking finished writes never needs memory.
                m_system->Allocating(LogSite::CleanList, qint64(sizeof(block)));
                m_clean.reserve(m_clean.size() + size_t(m_writesInFlight) + 1);
                m_system->Allocating(LogSite::EntryTable, block->entries.count * 12);
                const QByteArray entries = block->entries.Save();
                LogSpill& spill = Spill();
                if (!spill.Write(block->id, memory.bytes, entries, memory.region, &Utf8::DisplayLength)) {
                    m_spillError = errno ? errno : EIO;
                    break;
                }
                memory.writing = true;
                ++m_writesInFlight;
                m_writing += memory.held;
            }
            ++m_nextToWrite;
        }
    } catch (const std::bad_alloc&) {
        m_spillError = ENOMEM;
    }
}

void LogResidency::DropClean(qint64 target, const LogBlock* keep) noexcept
{
    while (m_memory.InUse() > target && !m_clean.empty()) {
        auto oldest = std::min_element(m_clean.begin(), m_clean.end(), [keep](const auto& a, const auto& b) {
            return (a.get() != keep && a->memory.lastUse < b->memory.lastUse) || b.get() == keep;
        });
        if (oldest->get() == keep)
            return;
        DropBytes(**oldest);
        m_clean.erase(oldest);
    }
}

void LogResidency::DropBytes(LogBlock& block) noexcept
{
    LogBlockMemory& memory = block.memory;
    const qint64 held = memory.held;
    std::shared_ptr<LogRegion> region = std::move(memory.region);
    memory.bytes = QByteArray();
    memory.held = 0;
    block.entries.Unload();
    LogLineIndex::DropIndex(block.lines);
    if (region) {
        m_memory.Release(held - region->Size());
        m_memory.KeepRegion(std::move(region));
    } else {
        m_memory.Release(held);
    }
}

LogBlock* LogResidency::BlockWithId(quint64 id) const
{
    const auto at = std::lower_bound(m_list.blocks.begin(), m_list.blocks.end(), id,
                                     [](const auto& b, quint64 i) { return b->id < i; });
    return at != m_list.blocks.end() && (*at)->id == id ? at->get() : nullptr;
}

void LogResidency::Collect() noexcept
{
    if (!m_spill)
        return;
    std::vector<LogSpill::Done> finished;
    try {
        finished = m_spill->TakeDone();
    } catch (const std::bad_alloc&) {
        // Taken when storage is tried again; until then the log says it
        // is short of memory, as for a write that failed for want of it.
        m_spillError = ENOMEM;
        return;
    }
    for (const LogSpill::Done& done : finished) {
        LogBlock* block = BlockWithId(done.id);
        if (!block) {
            // Cleared away meanwhile: a snapshot that holds it keeps its
            // bytes in memory.
            if (!done.error)
                m_spill->Free(done.place);
            continue;
        }
        LogBlockMemory& memory = block->memory;
        memory.writing = false;
        m_writing -= memory.held;
        --m_writesInFlight;
        if (done.error) {
            m_spillError = done.error;
            // Written again, in order, once the disk takes it.
            const auto at = std::lower_bound(m_list.blocks.begin(), m_list.blocks.end(), block->begin,
                                             [](const auto& b, qint64 begin) { return b->begin < begin; });
            m_nextToWrite = std::min(m_nextToWrite, size_t(at - m_list.blocks.begin()));
            continue;
        }
        memory.place = done.place;
        memory.spill = m_spill;
        if (m_onMeasured)
            m_onMeasured(*block, done.measured);
        const size_t index = m_list.IndexAt(block->begin);
        m_clean.push_back(m_list.blocks[index]); // within the capacity Balance() reserved
    }
}

void LogResidency::OnWritten()
{
    Collect();
    Balance();
    if (m_onWritten)
        m_onWritten();
}

void LogResidency::RetryStorage()
{
    m_spillError = 0;
    Collect();
    Balance();
}

// ---------------------------------------------------------------------------
// Reading back

namespace {

// How an unreadable block of `size` bytes with `lineFeeds` LFs can show
// exactly `shown` UTF-16 units: `crlf` of its breaks as CR LF (two bytes,
// one unit) and the rest lone LFs, `sub` SUB bytes (one unit each), `wide`
// U+FFFD (three bytes, one unit) and `two` two-byte characters. A text of
// ASCII lines comes out as SUB bytes and its own kind of breaks.
struct SubstituteShape {
    qint64 crlf = 0;
    qint64 sub = 0;
    qint64 wide = 0;
    qint64 two = 0;
    bool exact = false;
};

SubstituteShape ShapeFor(qint64 size, qint64 lineFeeds, qint64 shown)
{
    SubstituteShape plain;
    plain.sub = size - lineFeeds;
    if (shown < lineFeeds || shown > size)
        return plain;
    SubstituteShape shape;
    shape.crlf = std::min(lineFeeds, size - shown);
    const qint64 bytes = size - lineFeeds - shape.crlf;
    const qint64 units = shown - lineFeeds;
    if (units > bytes)
        return plain;
    shape.two = (bytes - units) % 2;
    shape.wide = (bytes - units - shape.two) / 2;
    shape.sub = units - shape.wide - shape.two;
    if (shape.sub < 0)
        return plain;
    shape.exact = true;
    return shape;
}

} // namespace

bool LogResidency::SubstituteKeepsLength(const LogBlock& block)
{
    const qint64 lineFeeds = std::clamp<qint64>(block.lines.count, 0, block.size);
    return ShapeFor(block.size, lineFeeds, block.displayLength).exact;
}

QByteArray LogResidency::Substitute(LogStorageSystem& system, const LogBlock& block)
{
    system.Allocating(LogSite::Substitute, block.size);
    const qint64 lineFeeds = std::clamp<qint64>(block.lines.count, 0, block.size);
    const SubstituteShape shape = ShapeFor(block.size, lineFeeds, block.displayLength);
    QByteArray bytes(block.size, Qt::Uninitialized);
    char* const begin = bytes.data();
    char* out = begin;
    qint64 counts[3] = {shape.wide, shape.two, shape.sub};
    // SUB bytes first, then the wider characters that fit before `until`
    // (all that is left always fits at the end, where the space left is
    // exactly its size).
    const auto fill = [&](char* until) {
        for (;;) {
            if (counts[2] > 0 && until - out >= 1) {
                *out++ = Unreadable;
                --counts[2];
            } else if (counts[0] > 0 && until - out >= 3) {
                std::memcpy(out, "\xEF\xBF\xBD", 3);
                out += 3;
                --counts[0];
            } else if (counts[1] > 0 && until - out >= 2) {
                std::memcpy(out, "\xC2\xB7", 2);
                out += 2;
                --counts[1];
            } else {
                return;
            }
        }
    };
    // A break after each share of the block, the last at its end.
    for (qint64 k = 1; k <= lineFeeds; ++k) {
        const bool cr = k <= shape.crlf;
        fill(begin + k * block.size / lineFeeds - 1 - (cr ? 1 : 0));
        if (cr)
            *out++ = '\r';
        *out++ = '\n';
    }
    fill(begin + block.size);
    return bytes;
}

QByteArray LogResidency::BytesOf(const std::shared_ptr<LogBlock>& block, bool keep)
{
    LogBlockMemory& memory = block->memory;
    Touch(*block);
    if (!memory.bytes.isNull())
        return memory.bytes;
    QByteArray bytes;
    bool entriesLoaded = false;
    if (!memory.unreadable && m_spill) {
        // Without memory to read into, this throws: the block may well be
        // readable later, so it is not given up.
        QByteArray payload = m_spill->Read(memory.place);
        if (payload.size() >= block->size &&
            (!keep || block->entries.Load(QByteArrayView(payload).sliced(block->size)))) {
            entriesLoaded = keep;
            payload.truncate(block->size);
            bytes = std::move(payload);
        }
    }
    if (bytes.isNull()) {
        // Lost for good, even should a later read succeed: the view must
        // not see the block's lines change under it.
        if (!memory.unreadable) {
            memory.unreadable = true;
            // Shaped to show as long as the block did when it could be
            // counted, so offsets as shown (what a screen reader was told)
            // stay; otherwise they are counted again.
            if (!SubstituteKeepsLength(*block) && m_onUnreadable)
                m_onUnreadable(*block);
        }
        bytes = Substitute(*m_system, *block);
    }
    if (keep) {
        m_system->Allocating(LogSite::CleanList, qint64(sizeof(block)));
        m_clean.reserve(m_clean.size() + size_t(m_writesInFlight) + 1);
        if (!entriesLoaded) {
            m_system->Allocating(LogSite::EntryTable, block->entries.count * 12);
            block->entries.Substitute(block->size);
        }
        memory.bytes = bytes;
        m_memory.Recount(*block);
        m_clean.push_back(block);
        DropClean(m_memory.Budget() / 4 * 3, block.get());
    }
    return bytes;
}

LogBlock& LogResidency::EnsureLoaded(size_t index)
{
    const std::shared_ptr<LogBlock>& block = m_list.blocks[index];
    BytesOf(block, true);
    return *block;
}

char LogResidency::ByteAt(qint64 offset)
{
    if (offset < 0 || offset >= m_list.size)
        return 0;
    const size_t index = m_list.IndexAt(offset);
    // Read only: the writer thread may share these bytes, and a write
    // access would copy the whole block.
    return std::as_const(EnsureLoaded(index).memory.bytes)[offset - m_list.blocks[index]->begin];
}

// ---------------------------------------------------------------------------
// Clearing

void LogResidency::BeginClear()
{
    if (m_spill)
        m_spill->BeginFreeing();
}

void LogResidency::Cleared() noexcept
{
    m_clean.clear();
    m_clean.shrink_to_fit();
    m_writesInFlight = 0;
    m_writing = 0;
    m_nextToWrite = 0;
    m_spillError = 0;
}

void LogResidency::EndClear()
{
    if (m_spill)
        m_spill->EndFreeing();
}
