/*
 * Converts between byte offsets in the log and positions counted in UTF-16 units as shown. Entry i
 * of m_at is the display length of the blocks before block i; CountUpTo extends these sums on
 * demand and Substituted cuts them back. Both conversions start from a block's sum and scan only
 * within that block.
 */
#include "LogDisplayOffsets.h"

#include "log/LogBlock.h"
#include "log/LogResidency.h"
#include "log/LogStorageSystem.h"
#include "log/Utf8.h"

#include <algorithm>

void LogDisplayOffsets::Measured(LogBlock& block, qint64 length) noexcept
{
    // An unreadable block keeps the length Substituted gave it, one unit per byte.
    if (!block.memory.unreadable)
        block.displayLength = length;
}

void LogDisplayOffsets::Substituted(LogBlock& block) noexcept
{
    if (block.displayLength == block.size)
        return;
    block.displayLength = block.size;
    if (m_list.blocks.empty())
        return;
    const size_t index = m_list.IndexAt(block.begin);
    // IndexAt gives an index even for a block no longer in the list, hence the pointer test. Sums
    // up to the block's own start don't include its length and stay.
    if (m_list.blocks[index].get() == &block && m_at.size() > index + 1)
        m_at.resize(index + 1);
}

void LogDisplayOffsets::Clear() noexcept
{
    m_at.clear();
    m_at.shrink_to_fit();
}

void LogDisplayOffsets::CountUpTo(size_t index)
{
    // The last block may still grow, so only closed blocks are counted once
    // and for all; every block before the last is closed.
    if (m_at.capacity() < index + 1) {
        const size_t wanted = std::max(index + 1, m_at.capacity() * 2);
        m_system.Allocating(LogSite::DisplayIndex, qint64(wanted * sizeof(qint64)));
        m_at.reserve(wanted);
    }
    if (m_at.empty())
        m_at.push_back(0);
    while (m_at.size() <= index) {
        const std::shared_ptr<LogBlock>& block = m_list.blocks[m_at.size() - 1];
        if (block->displayLength < 0) {
            const QByteArray bytes = m_residency.BytesOf(block, false);
            // Reading it back may have found it unreadable, which counts it.
            if (block->displayLength < 0)
                block->displayLength = Utf8::DisplayLength(bytes.constData(), bytes.constData() + bytes.size());
            if (m_at.size() > m_list.IndexAt(block->begin) + 1)
                continue; // counted again from there
        }
        // Lengths 10 and 7 give the sums 0, 10, 17; block `index` itself is not measured.
        m_at.push_back(m_at.back() + block->displayLength);
    }
}

qint64 LogDisplayOffsets::DisplayOffset(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, m_list.size);
    if (m_list.blocks.empty())
        return 0;
    const size_t index = offset == m_list.size ? m_list.blocks.size() - 1 : m_list.IndexAt(offset);
    const LogBlock& block = m_residency.EnsureLoaded(index); // first: a substitute changes the counts
    CountUpTo(index);
    const char* data = block.memory.bytes.constData();
    return m_at[index] + Utf8::DisplayLength(data, data + (offset - block.begin));
}

qint64 LogDisplayOffsets::OffsetAtDisplay(qint64 displayOffset)
{
    if (displayOffset <= 0 || m_list.blocks.empty())
        return 0;
    CountUpTo(m_list.blocks.size() - 1);
    const auto after = std::upper_bound(m_at.begin(), m_at.end(), displayOffset);
    // The first sum is 0 and displayOffset is positive, so this cannot go below zero: with sums 0,
    // 10, 17, position 12 falls in block 1.
    const size_t index = size_t(after - m_at.begin()) - 1;
    const LogBlock& block = m_residency.EnsureLoaded(index);
    const char* data = block.memory.bytes.constData();
    const char* end = data + block.size;
    const char* p = data;
    qint64 at = m_at[index];
    while (p < end) {
        const int n = (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : Utf8::UnitLength(p, end);
        // CR LF is two bytes but one unit; the '\r' test tells it from a two-byte character.
        const int width = n == 2 && *p == '\r' ? 1 : Utf8::UnitWidth(n);
        // A position inside a two-unit character yields that character's start.
        if (at + width > displayOffset)
            break;
        at += width;
        p += n;
    }
    return block.begin + (p - data);
}
