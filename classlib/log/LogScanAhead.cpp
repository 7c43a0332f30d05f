#include "LogScanAhead.h"

#include "log/LogScanSource.h"
#include "log/LogStorageSystem.h"

#include <algorithm>
#include <chrono>
#include <system_error>

LogScanAhead::LogScanAhead(const LogScanSource& source, bool forward, const std::atomic<bool>& cancel)
    : m_source(source), m_forward(forward), m_cancel(cancel)
{
    m_next = Visit(0);
    // Only spilled blocks need reading: a range all in memory is read inline.
    bool spilled = false;
    for (const LogScanBlock& block : m_source.blocks)
        spilled = spilled || (!block.data && !block.unreadable);
    if (!spilled || m_next >= m_source.blocks.size())
        return;
    try {
        m_source.system->Allocating(LogSite::ScanAhead, qint64(sizeof(std::thread)));
        m_thread = std::thread([this] {
            // A scan's reads get what the disk has to spare: the log's own
            // spilling, and with it reading from the server, goes first.
            (void)m_source.system->YieldDisk();
            Read();
        });
    } catch (const std::bad_alloc&) {
        // Read inline, one block after the other.
    } catch (const std::system_error&) {
    }
}

LogScanAhead::~LogScanAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

size_t LogScanAhead::IndexOf(size_t n) const
{
    return m_forward ? n : m_source.blocks.size() - 1 - n;
}

size_t LogScanAhead::Visit(size_t n) const
{
    const size_t count = m_source.blocks.size();
    for (; n < count; ++n) {
        const LogScanBlock& block = m_source.blocks[IndexOf(n)];
        if (std::min(m_source.end, block.begin + block.size) > std::max(m_source.begin, block.begin))
            break;
    }
    return n;
}

// The spilled blocks after the n-th, as far as the ring reaches, asked of
// the disk now: its reading overlaps the opening of the ones before.
void LogScanAhead::Advise(size_t n)
{
    const size_t count = m_source.blocks.size();
    const size_t last = std::min(count, n + 1 + Depth);
    for (m_advised = std::max(m_advised, n + 1); m_advised < last; ++m_advised) {
        const LogScanBlock& block = m_source.blocks[IndexOf(m_advised)];
        if (!block.data && block.spill && !block.unreadable)
            block.spill->ReadAhead(block.place);
    }
}

void LogScanAhead::Fill(Slot& slot, size_t n)
{
    const size_t index = IndexOf(n);
    const LogScanBlock& block = m_source.blocks[index];
    slot.block = Block{index, block.data, block.entries, Block::State::Read};
    if (block.unreadable) {
        slot.block.state = Block::State::Unreadable;
        return;
    }
    if (block.data)
        return;
    Advise(n);
    bool read = false;
    try {
        read = block.spill->ReadInto(block.place, m_opener, slot.buffer, LogSite::ScanRead);
    } catch (const std::bad_alloc&) {
        slot.block.state = Block::State::OutOfMemory;
        return;
    }
    if (!read || slot.buffer.size() < block.size) {
        slot.block.state = Block::State::Unreadable;
        return;
    }
    slot.block.data = slot.buffer.constData();
    slot.block.entries = QByteArrayView(slot.buffer).sliced(block.size);
}

// The reader thread: fills the ring in the scan's order until every block
// is read, the scan is cancelled or the consumer is gone.
void LogScanAhead::Read()
{
    const size_t count = m_source.blocks.size();
    for (size_t n = m_next; !m_cancel; n = Visit(n + 1)) {
        std::unique_lock lock(m_mutex);
        if (n >= count)
            break;
        const LogScanBlock& block = m_source.blocks[IndexOf(n)];
        const qint64 need = block.data ? 0 : block.place.length;
        m_changed.wait(lock, [&] {
            const int ahead = m_filled - (m_taken ? 1 : 0);
            return m_stop || (m_filled < Depth && (ahead == 0 || m_filledBytes + need <= AheadBytes));
        });
        if (m_stop)
            return;
        Slot& slot = m_slots[(m_head + m_filled) % Depth];
        lock.unlock();
        Fill(slot, n);
        lock.lock();
        ++m_filled;
        m_filledBytes += slot.block.data == slot.buffer.constData() ? slot.buffer.size() : 0;
        const bool outOfMemory = slot.block.state == Block::State::OutOfMemory;
        lock.unlock();
        m_changed.notify_all();
        if (outOfMemory)
            break;
    }
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

const LogScanAhead::Block* LogScanAhead::Next()
{
    if (!m_thread.joinable()) {
        if (m_next >= m_source.blocks.size() || m_cancel)
            return nullptr;
        Fill(m_slots[0], m_next);
        m_next = Visit(m_next + 1);
        return &m_slots[0].block;
    }
    std::unique_lock lock(m_mutex);
    if (m_taken) {
        const Slot& slot = m_slots[m_head];
        m_filledBytes -= slot.block.data == slot.buffer.constData() ? slot.buffer.size() : 0;
        m_head = (m_head + 1) % Depth;
        --m_filled;
        m_taken = false;
        m_changed.notify_all();
    }
    // A cancel is not signalled here: looked at while waiting for a read.
    using namespace std::chrono_literals;
    while (m_filled == 0 && !m_ended && !m_cancel)
        m_changed.wait_for(lock, 5ms);
    if (m_filled == 0 || m_cancel)
        return nullptr;
    m_taken = true;
    return &m_slots[m_head].block;
}
