/*
 * Converts between byte offsets in the log and offsets in the text as shown, where a time and a
 * sent marker may stand before an entry. Both texts have a fixed length, so the shift at a byte is
 * a count of entries times TimeLength plus a count of sent entries times SentLength.
 * OffsetAtDisplay() inverts that sum by searching over EntryDisplayStart(), and Decorate() builds
 * the text itself, so the two constants and the strings built here have to stay in step.
 */
#include "LogDecorations.h"

#include "log/Utf8.h"

#include <QDateTime>
#include <QFontMetrics>

#include <algorithm>

// The format gives 13 characters, which TimeLength must match. For -1 microsecond the floor is
// -((1 + 999) / 1000) = -1 ms, where plain division would give 0.
QString LogDecorations::TimeText(qint64 microseconds)
{
    // Floor, so a time before the epoch keeps its millisecond.
    const qint64 ms = microseconds >= 0 ? microseconds / 1000 : -((-microseconds + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz ")); // local time
}

int LogDecorations::TimeWidth(const QFontMetrics& metrics)
{
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    return 9 * digit + metrics.horizontalAdvance(QStringLiteral("::. "));
}

int LogDecorations::SentWidth(const QFontMetrics& metrics)
{
    return metrics.horizontalAdvance(SentMarker());
}

void LogDecorations::NoteSent(qint64 offset)
{
    // Ignoring an offset that is not past the last one keeps m_sent strictly ascending, as the
    // binary searches need, and drops repeats.
    if (m_sent.empty() || m_sent.back() < offset)
        m_sent.push_back(offset);
}

bool LogDecorations::IsSent(qint64 offset) const
{
    return std::binary_search(m_sent.begin(), m_sent.end(), offset);
}

qint64 LogDecorations::SentBefore(qint64 offset, bool atToo) const
{
    const auto end = atToo ? std::upper_bound(m_sent.begin(), m_sent.end(), offset)
                           : std::lower_bound(m_sent.begin(), m_sent.end(), offset);
    return end - m_sent.begin();
}

qint64 LogDecorations::EntriesUpTo(qint64 offset) const
{
    const LogEntry entry = m_log.EntryAt(offset);
    return entry.Valid() && entry.begin <= offset ? entry.index + 1 : 0;
}

QString LogDecorations::Before(const LogEntry& entry, bool times) const
{
    QString text;
    if (times)
        text += TimeText(entry.microseconds);
    if (IsSent(entry.begin))
        text += SentMarker();
    return text;
}

QString LogDecorations::Before(qint64 offset) const
{
    if (!Any())
        return {};
    const LogEntry entry = m_log.EntryAt(offset);
    return entry.Valid() && entry.begin == offset ? Before(entry, m_times) : QString();
}

qint64 LogDecorations::DisplayOffset(qint64 offset) const
{
    qint64 shown = m_log.DisplayOffset(offset);
    if (m_times)
        shown += TimeLength * EntriesUpTo(offset);
    // An entry beginning at `offset` itself is counted, so the result lies after its texts;
    // DisplayStart() takes them off again.
    return shown + SentLength * SentBefore(offset, true);
}

qint64 LogDecorations::DisplayStart(qint64 offset) const
{
    return DisplayOffset(offset) - Before(offset).size();
}

// Counts only the texts of earlier entries: `index` of them have a time, and the sent count leaves
// this entry out.
qint64 LogDecorations::EntryDisplayStart(const LogEntry& entry) const
{
    return m_log.DisplayOffset(entry.begin) + (m_times ? TimeLength * entry.index : 0) +
           SentLength * SentBefore(entry.begin, false);
}

qint64 LogDecorations::OffsetAtDisplay(qint64 shown, int* unit) const
{
    if (unit)
        *unit = -1;
    if (!Any())
        return m_log.OffsetAtDisplay(shown);
    // The last entry whose texts start at or before `shown`: a binary
    // search over entries, each probe a look-up of the log.
    qint64 lo = 0;
    qint64 hi = m_log.EntryCount();
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (EntryDisplayStart(m_log.Entry(mid)) <= shown)
            lo = mid + 1;
        else
            hi = mid;
    }
    // `lo` is now the number of entries whose texts start at or before `shown`; with none, there
    // is nothing to subtract.
    if (lo == 0)
        return m_log.OffsetAtDisplay(shown);
    const LogEntry entry = m_log.Entry(lo - 1);
    const qint64 start = EntryDisplayStart(entry);
    const qint64 length = (m_times ? TimeLength : 0) + (IsSent(entry.begin) ? SentLength : 0);
    if (shown < start + length) {
        if (unit)
            *unit = int(shown - start);
        return entry.begin;
    }
    // Past the entry's own texts, those of it and all earlier entries come off: with times on,
    // nothing sent and `shown` 38 in the second entry, 38 - 13 * 2 = 12.
    const qint64 plain =
        shown - (m_times ? TimeLength * (entry.index + 1) : 0) - SentLength * SentBefore(entry.begin, true);
    return std::max(entry.begin, m_log.OffsetAtDisplay(plain));
}

QString LogDecorations::Decorate(const QByteArray& bytes, qint64 begin, bool times) const
{
    if (!times && m_sent.empty())
        return Utf8::DisplayText(bytes);
    const qint64 end = begin + bytes.size();
    LogEntry entry = m_log.EntryAt(begin);
    // A range starting inside an entry gets no texts for it, since they belong before its first
    // byte.
    if (entry.Valid() && entry.begin < begin)
        entry = m_log.Entry(entry.index + 1);
    QString text;
    qint64 done = 0; // bytes of `bytes` shown so far
    // Entries begin after a whole line break, so each run decodes alone.
    for (; entry.Valid() && entry.begin < end; entry = m_log.Entry(entry.index + 1)) {
        const qint64 at = entry.begin - begin;
        text += Utf8::DisplayText(QByteArrayView(bytes).sliced(done, at - done));
        text += Before(entry, times);
        done = at;
    }
    text += Utf8::DisplayText(QByteArrayView(bytes).sliced(done));
    return text;
}
