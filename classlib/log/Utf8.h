#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <algorithm>

// The one place for the log's UTF-8 rules: what a shown character is in
// bytes, how wide it is on screen, and where the next one starts. Every
// layer that cuts, counts or decodes the log's bytes asks here.
namespace Utf8 {

inline bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The decoder's characters, in bytes: a whole valid UTF-8 sequence, or a
// single byte that does not decode (and shows as one U+FFFD). Positions
// on screen and in selections always fall between such units.
int UnitLength(const char* p, const char* end);

// UTF-16 units shown for a unit of `length` bytes.
inline int UnitWidth(int length)
{
    return length == 4 ? 2 : 1;
}

// The first unit boundary at or after `offset` in [begin, end), reading
// bytes through `byteAt(qint64)`. Any byte that is not a continuation byte
// starts a unit, so the boundary is found from the last such byte at most
// three back: either `offset` lies inside that byte's unit, which then ends
// at most three bytes on, or `offset` is a boundary itself (a stray
// continuation byte is a unit of its own).
template <typename ByteAt> qint64 NextBoundary(ByteAt byteAt, qint64 offset, qint64 begin, qint64 end)
{
    if (offset <= begin || offset >= end || !IsContinuation(byteAt(offset)))
        return offset;
    qint64 lead = offset - 1;
    while (lead > begin && lead > offset - 3 && IsContinuation(byteAt(lead)))
        --lead;
    if (IsContinuation(byteAt(lead)))
        return offset;
    char unit[4] = {};
    const qint64 available = std::min<qint64>(4, end - lead);
    for (qint64 i = 0; i < available; ++i)
        unit[i] = byteAt(lead + i);
    const qint64 unitEnd = lead + UnitLength(unit, unit + available);
    return unitEnd > offset ? unitEnd : offset;
}

// UTF-16 units of bytes as shown (see DisplayText), for bytes that start
// and end on unit boundaries: the decoder's output less the CR of each
// CR LF.
qint64 DisplayLength(const char* p, const char* end);

// What the bytes look like on screen: decoded as UTF-8 (bytes that do not
// decode become U+FFFD, a byte-order mark stays U+FEFF wherever it is),
// each line break as one '\n', and every control byte without a glyph (C0
// other than tab and line break, DEL) as its Unicode control picture, so
// nothing the server sent is hidden.
QString DisplayText(QByteArrayView bytes);

} // namespace Utf8
