#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

class HexView;

// What screen readers read while the log is shown in hex: the rows as
// shown (HexRows), each RowLength() characters with its '\n'. Offsets are
// those of the rows' text, clamped to the interface's int; TMemoAccessible
// asks here while the hex view is on. Every answer reads only the rows it
// needs (at most MaxRows), and may throw std::bad_alloc.
namespace HexAccessible {

constexpr int MaxRows = 1024;

int CharacterCount(const HexView& hex);
// [start, end), cut to MaxRows rows from `start`.
QString Text(const HexView& hex, int start, int end);
// The rows around shown offset `around`, with where they start and end.
QString Window(const HexView& hex, qint64 around, int* start, int* end);
QString TextAtOffset(const HexView& hex, int offset, QAccessible::TextBoundaryType boundary, int* start, int* end);

} // namespace HexAccessible
