#pragma once

#include "controls/ControlPictures.h"
#include "log/LogText.h"

#include <QFont>
#include <QHash>
#include <QTextLayout>

#include <memory>
#include <vector>

// How the log's lines fall into rows on screen, for the few lines near it.
//
// Each line is cut into pieces of at most PieceBytes bytes, always between
// two characters, and each piece is decoded and word-wrapped on its own. So
// no line, however long (a server may send megabytes without a break), costs
// more than a piece to lay out or to find a position in; a row break at a
// piece boundary, every 2 KiB of an endless line, is the price. Pieces are
// laid out only when asked for, and the layouts of recent ones are kept.
class LogLayout {
public:
    static constexpr qint64 PieceBytes = 2048;

    explicit LogLayout(const LogText& log) : m_log(log) {}

    // Fonts and width change the rows of every piece.
    void SetGeometry(const QFont& font, int width, int pitch);
    // The bytes were cleared: forgets every layout.
    void Reset();
    int Pitch() const { return m_pitch; }
    // How control characters are drawn in the current font.
    const ControlPictures& Pictures() const { return m_pictures; }

    // A piece of a line, by the bytes it covers.
    struct Piece {
        qint64 line = 0;
        LogText::Span lineSpan{0, 0};
        qint64 begin = 0;
        qint64 end = 0;
        bool LastOfLine() const { return end == lineSpan.end; }
    };
    Piece FirstPiece() const { return FirstOf(0); }
    Piece LastPiece() const;
    bool Next(Piece& piece) const;
    bool Prev(Piece& piece) const;
    // The piece that shows the character at byte `offset` (a line's end
    // belongs to its last piece).
    Piece PieceAt(qint64 offset) const;

    // A piece decoded and laid out in rows of Pitch() pixels from y = 0.
    struct Laid {
        qint64 begin = 0;
        QTextLayout layout;
        // Byte offset (from `begin`) of each shown UTF-16 unit, and of the
        // piece's end after the last one.
        std::vector<quint16> byteOf;
        // The shown characters that are control pictures, in order; the
        // layout leaves their cells empty for ControlPictures::Paint().
        std::vector<int> pictures;
        int Rows() const { return layout.lineCount(); }
        int CharAt(qint64 offset) const; // offset within the piece
        qint64 OffsetOf(int character) const { return begin + byteOf[size_t(character)]; }
    };
    std::shared_ptr<const Laid> Layout(const Piece& piece);
    int Rows(const Piece& piece) { return Layout(piece)->Rows(); }

    // A row of the log: the piece and the row within it.
    struct Row {
        Piece piece;
        int row = 0;
        bool operator<(const Row& other) const;
        bool operator==(const Row& other) const { return piece.begin == other.piece.begin && row == other.row; }
    };
    // Moves `row` by `count` rows (negative: towards the start), stopping at
    // the first and last rows; returns the rows actually moved.
    qint64 Move(Row& row, qint64 count);
    // The first row of a screen of `rows` rows whose last row is the log's last.
    Row TopForEnd(int rows);

private:
    Piece FirstOf(qint64 line) const;
    Piece MakePiece(qint64 line, LogText::Span span, qint64 begin) const;
    qint64 PieceStart(const LogText::Span& span, qint64 index) const;

    const LogText& m_log;
    QFont m_font;
    ControlPictures m_pictures;
    int m_width = 0;
    int m_pitch = 1;
    QHash<qint64, std::shared_ptr<const Laid>> m_cache;
};
