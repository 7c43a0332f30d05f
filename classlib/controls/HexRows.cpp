/*
 * Turns log bytes into fixed-length rows of hex text and maps between byte positions and offsets
 * in that text. ReadHexRows fetches a run of rows with the entry starts among them, and
 * HexRows::Text formats such a span. Because the rows are equally long, ShownOffset and
 * PositionAtShown need only division and the column helpers.
 */
#include "HexRows.h"

#include "controls/ControlPictures.h"
#include "log/LogText.h"

#include <algorithm>

namespace {

constexpr char16_t Digit(int value)
{
    return value < 10 ? char16_t(u'0' + value) : char16_t(u'A' + value - 10);
}

} // namespace

HexRows::HexRows(qint64 size, int rowBytes, quint64 pictures) : m_size(size), m_rowBytes(rowBytes), m_pictures(pictures)
{
    // Enough digits for the last row's offset, never fewer than eight.
    const qint64 last = std::max<qint64>(0, size - 1);
    // A log of 4,294,967,297 bytes has its last byte at 0x100000000 and gets nine digits. The
    // limit of 16 also keeps the shift below 64 bits.
    while (m_digits < 16 && (quint64(last) >> (4 * m_digits)) != 0)
        ++m_digits;
}

char16_t HexRows::Shown(unsigned char byte) const
{
    if (byte < 0x20)
        return (m_pictures >> byte) & 1 ? char16_t(ControlPictures::First + byte) : u'.';
    if (byte == 0x7F)
        return (m_pictures >> 32) & 1 ? u'\u2421' : u'.';
    if (byte < 0x7F)
        return char16_t(byte);
    return u'.';
}

QString HexRows::Text(qint64 begin, QByteArrayView bytes, std::span<const qint64> entryStarts) const
{
    const qint64 rows = RowCount(bytes.size(), m_rowBytes);
    QString text(rows * RowLength(), u' ');
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    auto entry = entryStarts.begin();
    for (qint64 r = 0; r < rows; ++r) {
        char16_t* row = out + r * RowLength();
        const quint64 offset = quint64(begin + r * m_rowBytes);
        for (int d = 0; d < m_digits; ++d)
            row[d] = Digit(int((offset >> (4 * (m_digits - 1 - d))) & 0xF));
        const qsizetype from = r * m_rowBytes;
        const int count = int(std::min<qsizetype>(m_rowBytes, bytes.size() - from));
        for (int i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[from + i]);
            row[HexColumn(i)] = Digit(byte >> 4);
            row[HexColumn(i) + 1] = Digit(byte & 0xF);
            row[CharColumn(i)] = Shown(byte);
            const qint64 at = begin + from + i;
            // `entry` only moves forward, since bytes and entry starts are both in ascending
            // order; starts before `begin` are passed over.
            while (entry != entryStarts.end() && *entry < at)
                ++entry;
            if (entry != entryStarts.end() && *entry == at)
                row[MarkColumn(i)] = EntryMark;
        }
        row[RowLength() - 1] = u'\n';
    }
    return text;
}

int HexRows::ByteAtColumn(int column) const
{
    if (column < HexColumn(0))
        return 0;
    if (column < CharColumn(0)) {
        // On a byte's digits or the space before them: that byte.
        for (int i = 0; i < m_rowBytes; ++i)
            if (column < HexColumn(i) + 2)
                return i;
        return m_rowBytes;
    }
    return std::min(column - CharColumn(0), m_rowBytes);
}

qint64 HexRows::ShownOffset(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, m_size);
    const qint64 row = position / m_rowBytes;
    const int i = int(position % m_rowBytes);
    // With 32 bytes in rows of 16, position 32 would fall on a row 2 that does not exist; it is
    // shown at 77 + 56 + 2 = 135, just after row 1's last digit.
    if (position == m_size && i == 0 && row > 0)
        return (row - 1) * RowLength() + HexColumn(m_rowBytes - 1) + 2;
    return row * RowLength() + HexColumn(i);
}

qint64 HexRows::PositionAtShown(qint64 shown) const
{
    if (shown <= 0)
        return 0;
    const qint64 row = shown / RowLength();
    const int column = int(shown % RowLength());
    // With rows of 77, shown offset 140 is row 1, column 63: byte 3 of that row, position 19. The
    // cap keeps the padding of a short last row at the log's end.
    return std::min(m_size, row * m_rowBytes + ByteAtColumn(column));
}

std::vector<qint64> EntryStarts(const LogText& log, qint64 begin, qint64 end)
{
    std::vector<qint64> starts;
    if (begin >= end)
        return starts;
    LogEntry entry = log.EntryAt(begin);
    if (!entry.Valid())
        return starts;
    // An entry that began before `begin` is only continued here and gets no mark.
    if (entry.begin >= begin)
        starts.push_back(entry.begin);
    // The next entry begins after this one's bytes: none is looked up (nor
    // its block read back) once they reach the end.
    while (entry.end < end) {
        entry = log.Entry(entry.index + 1);
        if (!entry.Valid() || entry.begin >= end)
            break;
        starts.push_back(entry.begin);
    }
    return starts;
}

HexSpan ReadHexRows(const LogText& log, const HexRows& rows, qint64 first, qint64 count)
{
    HexSpan span;
    // Rows beyond the log clamp to an empty span, and a short last row yields fewer bytes.
    span.begin = std::clamp<qint64>(first * rows.RowBytes(), 0, log.Size());
    const qint64 end = std::clamp<qint64>((first + count) * rows.RowBytes(), span.begin, log.Size());
    span.bytes = log.Read(span.begin, end);
    span.entryStarts = EntryStarts(log, span.begin, end);
    return span;
}
