#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <span>
#include <vector>

class LogText;

// The log as rows of hex, as text: the shown form of the hex view, its copy
// and what screen readers read. A row is one screen line of RowBytes()
// bytes (16, or 8 where 16 do not fit): row r shows bytes
// [r * RowBytes(), (r + 1) * RowBytes()), so a row is found by arithmetic at
// any log size and nothing is kept per row.
//
// Every row has the same length, its '\n' included, one cell a character:
//   OOOOOOOO  hh hh hh hh hh hh hh hh  hh hh hh hh hh hh hh hh  cccccccccccccccc
//   OOOOOOOO  hh hh hh hh hh hh hh hh  cccccccc
// the offset of its first byte (at least 8 hex digits, more once the log
// needs them), the bytes in hex with a wider gap after the eighth, and one
// character a byte: printable ASCII as itself, control bytes as their
// one-cell pictures (U+2400 on) where the font has them, any other byte as
// '.'. The space before the first byte of an entry is EntryMark. A last row
// short of RowBytes() bytes is padded with spaces.
class HexRows {
public:
    static constexpr int MaxRowBytes = 16;
    static constexpr char16_t EntryMark = u'\u25B8';
    // Which control bytes show as pictures: bit b for byte b < 0x20, bit 32
    // for DEL; the others show as '.'.
    static constexpr quint64 AllPictures = (quint64(1) << 33) - 1;

    // The form for a log of `size` bytes (the offset's width follows it),
    // `rowBytes` (8 or 16) a row.
    explicit HexRows(qint64 size, int rowBytes = MaxRowBytes, quint64 pictures = AllPictures);

    static qint64 RowCount(qint64 size, int rowBytes) { return (size + rowBytes - 1) / rowBytes; }
    qint64 RowCount() const { return RowCount(m_size, m_rowBytes); }
    int RowBytes() const { return m_rowBytes; }
    int Digits() const { return m_digits; }
    // Characters in a row, its '\n' included.
    int RowLength() const { return CharColumn(m_rowBytes) + 1; }
    // Columns within a row: the first hex digit of byte `i`, the space
    // before it (the entry mark's place), its character.
    int HexColumn(int i) const { return m_digits + 2 + 3 * i + (i >= 8 ? 1 : 0); }
    int MarkColumn(int i) const { return HexColumn(i) - 1; }
    int CharColumn(int i) const { return HexColumn(m_rowBytes - 1) + 4 + i; }

    // How a byte shows in the character column.
    char16_t Shown(unsigned char byte) const;

    // The rows holding `bytes`, which start at a row's start `begin`;
    // `entryStarts` are the offsets where entries begin, in order.
    QString Text(qint64 begin, QByteArrayView bytes, std::span<const qint64> entryStarts) const;

    // Offsets in the shown text and byte positions (between bytes). A
    // position is shown at the first digit of the byte after it (the end
    // of a log whose last row is full: just after its last byte); a shown
    // offset is the position before the byte whose digits or character it
    // falls on, and the start of the next row past the character column.
    qint64 ShownOffset(qint64 position) const;
    qint64 PositionAtShown(qint64 shown) const;
    // The position before the byte at `column` of a row (the row's end past
    // its last byte).
    int ByteAtColumn(int column) const;

private:
    qint64 m_size = 0;
    int m_rowBytes = MaxRowBytes;
    quint64 m_pictures = AllPictures;
    int m_digits = 8;
};

// Rows read from a log: their bytes and where entries begin among them.
struct HexSpan {
    qint64 begin = 0;
    QByteArray bytes;
    std::vector<qint64> entryStarts;
};

// Rows [first, first + count) of `log` in the form `rows`, read back where
// needed: may throw std::bad_alloc.
HexSpan ReadHexRows(const LogText& log, const HexRows& rows, qint64 first, qint64 count);
// Offsets of the entries that begin in [begin, end), in order.
std::vector<qint64> EntryStarts(const LogText& log, qint64 begin, qint64 end);
