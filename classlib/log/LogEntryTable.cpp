/*
 * Keeps a block's entry records in two parallel vectors, 64-bit stamps and 32-bit offsets, which
 * grow and shrink together. Adding takes two steps: Reserve() may throw, Add() then has its room.
 * Unload() frees the vectors but leaves `count`, from which Load() and Substitute() size what they
 * put back.
 */
#include "LogEntryTable.h"

#include <algorithm>
#include <cstring>

qint64 LogEntryTable::IndexAt(qint64 offset) const
{
    // A negative offset becomes 0, as the unsigned cast would make it huge. With records at 0, 10
    // and 25, offset 12 stops at index 2 and gives 1.
    const auto after = std::upper_bound(m_offsets.begin(), m_offsets.end(), quint64(std::max<qint64>(0, offset)),
                                        [](quint64 o, quint32 at) { return o < at; });
    return qint64(after - m_offsets.begin()) - 1;
}

qint64 LogEntryTable::BytesToReserve() const
{
    if (m_offsets.size() < m_offsets.capacity())
        return 0;
    // The whole new capacity, not the growth: 16 full records ask for 32 * 12 = 384 bytes.
    const size_t grown = std::max<size_t>(16, m_offsets.capacity() * 2);
    return qint64(grown * (sizeof(qint64) + sizeof(quint32)));
}

void LogEntryTable::Reserve()
{
    if (m_offsets.size() < m_offsets.capacity() && m_stamps.size() < m_stamps.capacity())
        return;
    const size_t grown = std::max<size_t>(16, m_offsets.capacity() * 2);
    m_stamps.reserve(grown);
    m_offsets.reserve(grown);
}

void LogEntryTable::Add(qint64 offset, qint64 stamp) noexcept
{
    if (count == 0)
        m_firstStamp = stamp;
    m_stamps.push_back(stamp); // within the capacity Reserve() made
    m_offsets.push_back(quint32(offset));
    ++count;
}

void LogEntryTable::DropLast(qint64 n) noexcept
{
    n = std::min<qint64>(n, qint64(m_offsets.size()));
    m_stamps.resize(m_stamps.size() - size_t(n));
    m_offsets.resize(m_offsets.size() - size_t(n));
    count -= n;
}

qint64 LogEntryTable::Held() const
{
    return qint64(m_stamps.capacity() * sizeof(qint64) + m_offsets.capacity() * sizeof(quint32));
}

QByteArray LogEntryTable::Save() const
{
    // Stamps first, then offsets: 3 records make 24 + 12 bytes.
    const qint64 stampBytes = count * qint64(sizeof(qint64));
    QByteArray saved(stampBytes + count * qint64(sizeof(quint32)), Qt::Uninitialized);
    if (count > 0) {
        std::memcpy(saved.data(), m_stamps.data(), size_t(stampBytes));
        std::memcpy(saved.data() + stampBytes, m_offsets.data(), size_t(count) * sizeof(quint32));
    }
    return saved;
}

bool LogEntryTable::Load(QByteArrayView saved)
{
    const qint64 stampBytes = count * qint64(sizeof(qint64));
    if (saved.size() != stampBytes + count * qint64(sizeof(quint32)))
        return false;
    // Filled aside and swapped in, so a failed allocation leaves the records as they were.
    std::vector<qint64> stamps(static_cast<size_t>(count));
    std::vector<quint32> offsets(static_cast<size_t>(count));
    if (count > 0) {
        std::memcpy(stamps.data(), saved.data(), size_t(stampBytes));
        std::memcpy(offsets.data(), saved.data() + stampBytes, size_t(count) * sizeof(quint32));
    }
    m_stamps.swap(stamps);
    m_offsets.swap(offsets);
    return true;
}

void LogEntryTable::Unload() noexcept
{
    if (count > 0 && !m_stamps.empty())
        m_firstStamp = m_stamps.front();
    // Swapping frees the capacity, which Held() counts and clear() would keep.
    std::vector<qint64>().swap(m_stamps);
    std::vector<quint32>().swap(m_offsets);
}

void LogEntryTable::Substitute(qint64 size)
{
    std::vector<qint64> stamps(static_cast<size_t>(count), m_firstStamp);
    std::vector<quint32> offsets(static_cast<size_t>(count));
    // 4 records over 10 bytes begin at 0, 2, 5 and 7.
    for (qint64 i = 0; i < count; ++i)
        offsets[size_t(i)] = quint32(i * size / std::max<qint64>(1, count));
    m_stamps.swap(stamps);
    m_offsets.swap(offsets);
}
