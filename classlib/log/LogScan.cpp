/*
 * Feeds a range of the log to a consumer chunk by chunk, on a thread of its own through Start() or
 * on the caller's through Run(). Run() pulls blocks from LogScanAhead in the scan's order, clips
 * each to the range and cuts it into chunks, counting bytes into m_done as it goes. m_cancel is
 * shared with the read-ahead, so one flag ends both. In a started scan the outcome is stored
 * before m_running falls and `done` is queued, so it must not be read earlier.
 */
#include "LogScan.h"

#include "log/LogScanAhead.h"
#include "log/LogScanSource.h"
#include "log/LogStorageSystem.h"
#include "log/LogText.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

// The entry records of one block, opened from what was saved of them.
bool LoadEntries(LogEntryTable& table, qint64 count, QByteArrayView saved)
{
    // Set even when zero: the table is reused from block to block, and the old count would
    // otherwise outlive its block.
    table.count = count;
    return count == 0 || table.Load(saved);
}

} // namespace

LogScan::LogScan(const LogText& log, qint64 begin, qint64 end, bool entries)
    : m_source(log.ScanSource(begin, end, entries)), m_context(std::make_unique<QObject>())
{
}

LogScan::~LogScan()
{
    // Cancelling first keeps the join short; the join must precede the members' destruction, as
    // the thread uses them.
    Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

qint64 LogScan::Total() const noexcept
{
    return m_source->end - m_source->begin;
}

qint64 LogScan::Begin() const noexcept
{
    return m_source->begin;
}

qint64 LogScan::End() const noexcept
{
    return m_source->end;
}

LogStorageSystem& LogScan::System() const noexcept
{
    return *m_source->system;
}

qint64 LogScan::EntriesEnd() const noexcept
{
    return m_source->entriesEnd;
}

bool LogScan::Start(Direction direction, Consumer consumer, std::function<void()> done)
{
    // The thread stays joinable after it has ended, so a scan can be started only once.
    if (m_thread.joinable() || m_running)
        return false;
    // Set before the thread exists, or a quick scan's clearing of it could be overwritten.
    m_running = true;
    try {
        m_thread = std::thread([this, direction, consumer = std::move(consumer), done = std::move(done)] {
            (void)m_source->system->YieldDisk(); // reading inline, as LogScanAhead's thread does
            try {
                m_outcome = Run(direction, consumer);
            } catch (...) {
                m_outcome.outOfMemory = true; // a consumer that threw: nothing escapes the thread
            }
            m_running = false;
            try {
                QMetaObject::invokeMethod(m_context.get(), done, Qt::QueuedConnection);
            } catch (...) {
                // No memory to say so: Running() tells a poller.
            }
        });
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

void LogScan::WaitWhileTheLogWantsRoom()
{
    const std::atomic<bool>* wanted = m_source->roomWanted.get();
    if (!wanted || !wanted->load(std::memory_order_relaxed))
        return;
    ++m_heldOff;
    using namespace std::chrono_literals;
    // Counts the sleeps asked for, at most 125 of 2 ms; the real wait can be longer, since a sleep
    // may overrun.
    for (auto waited = 0ms; wanted->load(std::memory_order_relaxed) && !m_cancel && waited < MaxRoomWait; waited += 2ms)
        std::this_thread::sleep_for(2ms);
}

LogScan::Outcome LogScan::Run(Direction direction, const Consumer& consumer)
{
    const LogScanSource& source = *m_source;
    Outcome outcome;
    LogEntryTable table;
    std::vector<Entry> entries;
    const bool forward = direction == Direction::Forward;
    LogScanAhead ahead(source, forward, m_cancel);
    while (const LogScanAhead::Block* read = ahead.Next()) {
        const LogScanBlock& block = source.blocks[read->index];
        const qint64 from = std::max(source.begin, block.begin);
        const qint64 to = std::min(source.end, block.begin + block.size);
        if (read->state == LogScanAhead::Block::State::OutOfMemory) {
            outcome.outOfMemory = true;
            return outcome;
        }
        bool readable = read->state == LogScanAhead::Block::State::Read;
        try {
            if (readable && source.withEntries)
                readable = LoadEntries(table, block.entryCount, read->entries);
        } catch (const std::bad_alloc&) {
            outcome.outOfMemory = true;
            return outcome;
        }
        if (!readable) {
            outcome.unreadable.push_back({from, to});
            // Skipped bytes count as done too, so Done() can still reach Total().
            m_done += to - from;
            continue;
        }
        const char* data = read->data;
        for (qint64 done = 0; done < to - from;) {
            if (m_cancel) {
                outcome.cancelled = true;
                return outcome;
            }
            const qint64 size = std::min(ChunkBytes, to - from - done);
            Chunk chunk;
            // Backward, a 2.5 MiB block gives chunks at 1.5 MiB, 0.5 MiB and 0, the last one half
            // a MiB long.
            chunk.offset = forward ? from + done : to - done - size;
            chunk.bytes = QByteArrayView(data + (chunk.offset - block.begin), size);
            if (source.withEntries) {
                entries.clear();
                const qint64 first = chunk.offset - block.begin;
                // Starts after the last entry that begins before the chunk: with entries at 0, 40
                // and 90 and a chunk at 40, IndexAt(39) is 0, so k starts at 1 and the entry at 40
                // belongs to this chunk.
                for (qint64 k = first == 0 ? 0 : table.IndexAt(first - 1) + 1;
                     k < table.count && table.OffsetAt(k) < first + size; ++k)
                    entries.push_back({block.begin + table.OffsetAt(k), LogEntryTable::KindOf(table.StampAt(k))});
                // A view of the reused vector, valid only until the next chunk is prepared.
                chunk.entries = entries;
            }
            const Step step = consumer(chunk);
            done += size;
            m_done += size;
            if (step == Step::Stop) {
                outcome.stopped = true;
                return outcome;
            }
        }
    }
    // Next() returns null both at the end and on a cancel, so the flag decides; a cancel after the
    // last chunk still counts as cancelled.
    outcome.cancelled = m_cancel;
    outcome.finished = !outcome.cancelled;
    return outcome;
}
