#include "LogLineIndex.h"

#include "log/LogBlock.h"
#include "log/LogResidency.h"
#include "log/LogStorageSystem.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 IndexEvery = 64;

const char* FindLineFeed(const char* from, const char* end)
{
    if (from >= end)
        return nullptr;
    return static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
}

void Index(LogStorageSystem& system, LogBlockLines& lines, QByteArrayView bytes)
{
    if (lines.indexedTo >= bytes.size())
        return;
    // All the room first, so the index is whole or not grown at all.
    const size_t entries = size_t(lines.count / IndexEvery);
    if (lines.index.capacity() < entries) {
        system.Allocating(LogSite::LineIndex, qint64(entries * sizeof(quint32)));
        lines.index.reserve(entries);
    }
    const char* data = bytes.data();
    const char* end = data + bytes.size();
    for (const char* p = FindLineFeed(data + lines.indexedTo, end); p; p = FindLineFeed(p + 1, end))
        if (++lines.indexedBreaks % IndexEvery == 0 && lines.index.size() < lines.index.capacity())
            lines.index.push_back(quint32(p - data));
    lines.indexedTo = bytes.size();
}

// The k-th LF in the block (1-based), as an offset in the block. Never
// outside the block, even should the bytes hold fewer LFs than counted.
qint64 FindBreak(LogStorageSystem& system, LogBlockLines& lines, QByteArrayView bytes, qint64 k)
{
    // The index says the block has `lines.count` LFs; should its bytes hold
    // fewer, the end of the block stands in for the missing ones rather
    // than a position outside it.
    const qint64 last = std::max<qint64>(0, bytes.size() - 1);
    k = std::clamp<qint64>(k, 1, std::max<qint64>(1, lines.count));
    const char* data = bytes.data();
    if (k > lines.count - IndexEvery && lines.indexedTo < bytes.size()) {
        // Near the end, where the view usually is: counted back from the
        // end, without indexing a block that may have just arrived.
        const char* p = data + bytes.size();
        for (qint64 n = lines.count;; --n) {
            p = p > data ? static_cast<const char*>(memrchr(data, '\n', size_t(p - data))) : nullptr;
            if (!p)
                return last;
            if (n == k)
                return p - data;
        }
    }
    Index(system, lines, bytes);
    const qint64 group = std::min<qint64>((k - 1) / IndexEvery, qint64(lines.index.size()));
    const char* end = data + bytes.size();
    const char* p = data;
    qint64 found = 0;
    if (group > 0) {
        p = data + lines.index[size_t(group - 1)] + 1;
        found = group * IndexEvery;
    }
    for (;; ++p) {
        p = FindLineFeed(p, end);
        if (!p)
            return last;
        if (++found == k)
            return p - data;
    }
}

// LFs in [0, offset) of the block, at most those counted.
qint64 CountBreaks(LogStorageSystem& system, LogBlockLines& lines, QByteArrayView bytes, qint64 offset)
{
    // Near the end: counted from there, for the same reason.
    offset = std::clamp<qint64>(offset, 0, bytes.size());
    if (bytes.size() - offset <= 4096 && lines.indexedTo < bytes.size())
        return std::max<qint64>(0, lines.count - LogCountLineFeeds(bytes.data() + offset, bytes.data() + bytes.size()));
    Index(system, lines, bytes);
    const auto after = std::lower_bound(lines.index.begin(), lines.index.end(), quint64(offset),
                                        [](quint32 at, quint64 o) { return at < o; });
    const qint64 group = after - lines.index.begin();
    const char* data = bytes.data();
    const char* stop = data + offset;
    const char* p = group > 0 ? data + lines.index[size_t(group - 1)] + 1 : data;
    qint64 count = group * IndexEvery;
    for (p = FindLineFeed(p, stop); p; p = FindLineFeed(p + 1, stop))
        ++count;
    return std::min(count, lines.count);
}

} // namespace

qint64 LogLineIndex::LineCount() const
{
    return m_list.breaks + 1;
}

void LogLineIndex::DropIndex(LogBlockLines& lines) noexcept
{
    lines.index.clear();
    lines.index.shrink_to_fit();
    lines.indexedTo = lines.indexedBreaks = 0;
}

qint64 LogLineIndex::BreakOffset(qint64 k) const
{
    // The first block whose breaks reach the k-th.
    if (m_list.breaks < 1)
        return m_list.size;
    k = std::clamp<qint64>(k, 1, m_list.breaks);
    const auto at = std::lower_bound(m_list.blocks.begin(), m_list.blocks.end(), k,
                                     [](const auto& b, qint64 n) { return b->lines.before + b->lines.count < n; });
    const size_t index = size_t(at - m_list.blocks.begin());
    if (index >= m_list.blocks.size())
        return m_list.size;
    LogBlock& block = m_residency.EnsureLoaded(index);
    return block.begin + FindBreak(m_system, block.lines, block.memory.bytes, k - block.lines.before);
}

LogLineIndex::Span LogLineIndex::LineSpan(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, m_list.breaks);
    const qint64 begin = line == 0 ? 0 : BreakOffset(line) + 1;
    if (line == m_list.breaks)
        return {begin, m_list.size};
    qint64 end = BreakOffset(line + 1);
    if (end > begin) {
        // The CR of a CR LF is no part of the line; the LF's block is in
        // memory now.
        const LogBlock& block = *m_list.blocks[m_list.IndexAt(end)];
        if (end > block.begin && block.memory.bytes.at(end - 1 - block.begin) == '\r')
            --end;
        else if (end == block.begin && end > 0 && m_residency.ByteAt(end - 1) == '\r')
            --end;
    }
    return {begin, end};
}

qint64 LogLineIndex::LineAt(qint64 offset) const
{
    offset = std::clamp<qint64>(offset, 0, m_list.size);
    if (offset == 0)
        return 0;
    if (offset == m_list.size)
        return m_list.breaks;
    const size_t index = m_list.IndexAt(offset);
    LogBlock& block = m_residency.EnsureLoaded(index);
    return block.lines.before + CountBreaks(m_system, block.lines, block.memory.bytes, offset - block.begin);
}
