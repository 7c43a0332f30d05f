#pragma once

#include <QFont>
#include <QRectF>

#include <array>

class QColor;
class QPainter;

// The pictures of control characters (U+2400-U+2426: NUL, BEL, ESC …) as
// the log draws them itself, the way a terminal draws its box characters.
// Fonts that have them at all draw them a few pixels tall, unreadable at the
// log's size; here each is its abbreviation in narrow capitals of the text's
// own cap height inside a thin frame, in a cell of one fixed width.
//
// The characters stay in the laid-out text (positions, selection, copying and
// screen readers see them as they are); the layout only gives each the
// cell's advance and draws nothing for it, and Paint() fills the cell.
class ControlPictures {
public:
    static constexpr char16_t First = 0x2400;
    static constexpr char16_t Last = 0x2426;
    static bool Covers(char16_t c) { return c >= First && c <= Last; }

    // What a picture reads: "NUL", "ESC"; empty for the few that are
    // symbols rather than abbreviations, which Paint() draws as shapes.
    static QString Abbreviation(char16_t c);

    explicit ControlPictures(const QFont& textFont = QFont());

    qreal CellWidth() const { return m_cellWidth; }
    // The font a picture's character is laid out in: the text's own,
    // without falling back to another font, so its advance is known.
    const QFont& LayoutFont() const { return m_layoutFont; }
    // What to add to that font's advance of `c` to make it a cell wide.
    qreal ExtraSpacing(char16_t c) const { return m_cellWidth - m_advance[size_t(c - First)]; }

    // Draws `c` in `cell` (one cell wide, the row's height) on `background`,
    // its text baseline at `baseline`.
    void Paint(QPainter& painter, const QRectF& cell, qreal baseline, char16_t c, const QColor& ink,
               const QColor& background) const;

private:
    QFont m_layoutFont;
    QFont m_letterFont;
    qreal m_capHeight = 0;
    qreal m_cellWidth = 0;
    std::array<qreal, Last - First + 1> m_advance{};
};
