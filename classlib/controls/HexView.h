#pragma once

#include "controls/HexRows.h"

#include <QFont>
#include <QRect>

class LogText;
class QMimeData;
class QPainter;
class QPalette;
class QWidget;

// The log shown as hex rows (see HexRows) in a viewport: where it is
// scrolled to, painting the rows on screen, and what lies under a point.
// Positions are byte offsets, as in the text view. Rows are read back from
// the log only while painted or hit, so any size costs the same; reading may
// throw std::bad_alloc, which the caller contains.
class HexView {
public:
    HexView(const LogText& log, QWidget* viewport);

    // Space around the rows, as the text view leaves it.
    static constexpr int Margin = 4;
    // The most a copy takes: the rows as text are ten times the bytes.
    static constexpr qint64 CopyLimit = qint64(4) << 20;
    // The smallest font the rows shrink to, in pixels.
    static constexpr int MinPixels = 6;

    const LogText& Log() const { return m_log; }
    // The rows' form: 16 bytes a row where they fit at the log's font size,
    // else 8.
    HexRows Rows() const;
    int Pitch() const;
    // Rows that fit on screen whole.
    int PageRows() const;

    // Scrolling, in rows; the view follows the end while it shows it.
    qint64 Top() const;
    void SetTop(qint64 row);
    void ScrollRows(qint64 rows) { SetTop(Top() + rows); }
    void ScrollToEnd();
    bool AtStart() const { return Top() == 0; }
    bool AtEnd() const;
    // Scrolls the least so that the byte after `position` is on screen.
    void ShowPosition(qint64 position);
    void Reset();

    void Paint(QPainter& painter, const QPalette& palette, qint64 selStart, qint64 selEnd, qint64 caret,
               bool showCaret) const;

    // The position under a point of the viewport: before the byte whose
    // digits or character it is on.
    qint64 PositionAt(QPoint point) const;
    // The offset in the shown text (see HexRows) under a point, and where
    // the character at a shown offset is drawn (empty off screen).
    qint64 ShownOffsetAt(QPoint point) const;
    QRect ShownRect(qint64 shown) const;
    // Where the digits of the byte after `position` are drawn.
    QRect CharacterRect(qint64 position) const;
    // The rows on screen as shown, without the last row's '\n'.
    QString VisibleText() const;

    // The rows covering [begin, end) for the clipboard, made when pasted.
    QMimeData* Copy(qint64 begin, qint64 end) const;

private:
    qint64 LogSize() const;
    void Sync() const;
    qint64 VisibleRows() const;
    // The left edge of column `column` of a row, and the column at x.
    qreal ColumnX(int column) const;
    int ColumnAt(qreal x) const;

    const LogText& m_log;
    QWidget* m_viewport;
    qint64 m_top = 0;
    bool m_followEnd = true;
    mutable QFont m_baseFont;
    mutable QFont m_font;
    mutable int m_rowBytes = HexRows::MaxRowBytes;
    mutable quint64 m_pictures = HexRows::AllPictures;
    mutable int m_digits = 0;
    mutable qreal m_charWidth = 1;
    mutable int m_pitch = 1;
    mutable qreal m_ascent = 0;
    mutable int m_width = 0;
    mutable bool m_synced = false;
};
