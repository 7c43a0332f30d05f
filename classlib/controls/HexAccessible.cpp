/*
 * Answers a screen reader's questions about the hex view by building only the rows asked for.
 * Offsets turn into row numbers by dividing by RowLength(), RowsText reads and formats those rows,
 * and the answer is cut from that text. The rows are laid out as HexView has them at that moment,
 * so a change in row length changes what an offset means.
 */
#include "HexAccessible.h"

#include "controls/HexView.h"
#include "controls/TextUnits.h"

#include <algorithm>
#include <climits>

namespace {

int ToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

// Rows [first, first + count) as shown.
QString RowsText(const HexView& hex, qint64 first, qint64 count)
{
    const HexRows rows = hex.Rows();
    const HexSpan span = ReadHexRows(hex.Log(), rows, first, count);
    return rows.Text(span.begin, span.bytes, span.entryStarts);
}

} // namespace

namespace HexAccessible {

int CharacterCount(const HexView& hex)
{
    const HexRows rows = hex.Rows();
    return ToInt(rows.RowCount() * rows.RowLength());
}

QString Text(const HexView& hex, int start, int end)
{
    if (end <= start)
        return {};
    const HexRows rows = hex.Rows();
    const qint64 first = start / rows.RowLength();
    // `end` is exclusive, so the last row is that of end - 1. With 77 characters a row, [70, 80)
    // reads rows 0 and 1 and takes 10 characters from 70.
    const qint64 last = std::min<qint64>((qint64(end) - 1) / rows.RowLength(), first + MaxRows - 1);
    const QString text = RowsText(hex, first, last - first + 1);
    const qint64 from = start - first * rows.RowLength();
    return text.mid(from, std::min<qint64>(end - start, text.size() - from));
}

QString Window(const HexView& hex, qint64 around, int* start, int* end)
{
    const HexRows rows = hex.Rows();
    const qint64 row = around / rows.RowLength();
    // Centred on the row but kept inside the log: of 5000 rows, a window around row 4800 would
    // begin at 4288 and is held to 3976, so it still has its full 1024 rows.
    const qint64 first = std::clamp<qint64>(row - MaxRows / 2, 0, std::max<qint64>(0, rows.RowCount() - MaxRows));
    const QString text = RowsText(hex, first, MaxRows);
    *start = ToInt(first * rows.RowLength());
    *end = ToInt(qint64(*start) + text.size());
    return text;
}

QString TextAtOffset(const HexView& hex, int offset, QAccessible::TextBoundaryType boundary, int* start, int* end)
{
    const HexRows rows = hex.Rows();
    *start = *end = -1;
    const int count = CharacterCount(hex);
    if (offset < 0 || offset > count)
        return {};
    if (boundary == QAccessible::NoBoundary)
        return Window(hex, offset, start, end);
    if (offset == count) {
        *start = *end = offset;
        return {};
    }
    // Every unit lies within a row; a line is a whole row with its '\n'.
    const qint64 row = offset / rows.RowLength();
    const QString text = RowsText(hex, row, 1);
    const int rowStart = ToInt(row * rows.RowLength());
    if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
        *start = rowStart;
        *end = ToInt(qint64(rowStart) + text.size());
        return text;
    }
    const int local = offset - rowStart;
    return TextUnitAround(text, local, boundary, rowStart, start, end);
}

} // namespace HexAccessible
