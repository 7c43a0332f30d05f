/*
 * Shows a log as hex rows in a viewport: it chooses font and row width, keeps the scroll position,
 * paints, and maps points to offsets and back. Sync measures the font and caches the result, and
 * methods that need the layout reach it directly or through Rows() or Pitch(). Scrolling is m_top
 * plus m_followEnd, which Top() settles against the present log and page size. Painting reads just
 * the rows in view, and Copy hands out a HexMimeData that formats its rows when pasted.
 */
#include "HexView.h"

#include "controls/ControlPictures.h"
#include "log/LogText.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The clipboard's view of hex rows: the bytes stay where they are and the
// rows are made only when something pastes them.
class HexMimeData : public QMimeData {
public:
    HexMimeData(HexRows rows, qint64 begin, LogSnapshot snapshot, std::vector<qint64> entryStarts)
        : m_rows(rows), m_begin(begin), m_snapshot(std::move(snapshot)), m_entryStarts(std::move(entryStarts))
    {
    }

    QStringList formats() const override { return {PlainText()}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == PlainText(); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType != PlainText())
            return {};
        // Built anew for each request from members alone, so a later change of width or font in
        // the view does not alter what is pasted.
        return m_rows.Text(m_begin, m_snapshot.Bytes(), m_entryStarts);
    }

private:
    static QString PlainText() { return QStringLiteral("text/plain"); }
    HexRows m_rows;
    qint64 m_begin;
    LogSnapshot m_snapshot;
    std::vector<qint64> m_entryStarts;
};

} // namespace

HexView::HexView(const LogText& log, QWidget* viewport) : m_log(log), m_viewport(viewport) {}

qint64 HexView::LogSize() const
{
    return m_log.Size();
}

// The rows are in the system's fixed-width font at the log's own size: 16
// bytes a row where they fit the width, else 8 (the log is narrower than 16
// at its own size), and only where even 8 do not fit, as much smaller as it
// takes. Every character, the pictures of control bytes included, takes one
// cell.
void HexView::Sync() const
{
    const QFont base = m_viewport->font();
    const int width = m_viewport->width();
    const int digits = HexRows(LogSize()).Digits();
    // Height is no part of this test because it affects no cached value; PageRows and VisibleRows
    // read it each time. The digit count is, since one more digit widens the row.
    if (m_synced && base == m_baseFont && width == m_width && digits == m_digits)
        return;
    m_baseFont = base;
    m_width = width;
    m_digits = digits;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(MinPixels, QFontInfo(base).pixelSize()));
    const auto fits = [&](int rowBytes) {
        // CharColumn(rowBytes) is the column just past the last character, so the '\n' needs no
        // room: 76 columns for 16 bytes with eight digits, 43 for 8.
        const int columns = HexRows(LogSize(), rowBytes).CharColumn(rowBytes);
        return columns * QFontMetricsF(font).horizontalAdvance(QLatin1Char('0')) <= width - 2 * Margin;
    };
    m_rowBytes = fits(HexRows::MaxRowBytes) ? HexRows::MaxRowBytes : HexRows::MaxRowBytes / 2;
    while (!fits(m_rowBytes) && font.pixelSize() > MinPixels)
        font.setPixelSize(font.pixelSize() - 1);
    // A picture from another font could be wider than a cell: the font's
    // own, or '.'.
    const QFontMetrics exact(font);
    m_pictures = exact.inFontUcs4(0x2421) ? quint64(1) << 32 : 0;
    for (int b = 0; b < 0x20; ++b)
        if (exact.inFontUcs4(ControlPictures::First + b))
            m_pictures |= quint64(1) << b;
    m_font = font;
    const QFontMetricsF metrics(m_font);
    m_charWidth = metrics.horizontalAdvance(QLatin1Char('0'));
    m_pitch = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = metrics.ascent();
    m_synced = true;
}

HexRows HexView::Rows() const
{
    Sync();
    return HexRows(LogSize(), m_rowBytes, m_pictures);
}

int HexView::Pitch() const
{
    Sync();
    return m_pitch;
}

int HexView::PageRows() const
{
    return std::max(1, (m_viewport->height() - 2 * Margin) / Pitch());
}

// Rounded up to take in a row cut off at the bottom: 100 pixels below the top margin at a pitch of
// 16 give 7 rows.
qint64 HexView::VisibleRows() const
{
    return std::max(1, (m_viewport->height() - Margin + Pitch() - 1) / Pitch());
}

// The log may have shrunk or the view grown since m_top was set, so it is capped here on each
// reading instead of being corrected at each change.
qint64 HexView::Top() const
{
    const qint64 end = std::max<qint64>(0, Rows().RowCount() - PageRows());
    return m_followEnd ? end : std::min(m_top, end);
}

// Reaching the last page turns following on and leaving it turns it off. With 100 rows and 20 a
// page, SetTop(90) stops at 80 and follows, while SetTop(79) stays put as the log grows. A log
// shorter than a page follows at any value.
void HexView::SetTop(qint64 row)
{
    const qint64 end = std::max<qint64>(0, Rows().RowCount() - PageRows());
    m_top = std::clamp<qint64>(row, 0, end);
    m_followEnd = m_top >= end;
    m_viewport->update();
}

void HexView::ScrollToEnd()
{
    m_followEnd = true;
    m_viewport->update();
}

bool HexView::AtEnd() const
{
    return m_followEnd || Top() >= Rows().RowCount() - PageRows();
}

void HexView::Reset()
{
    m_top = 0;
    m_followEnd = true;
    m_viewport->update();
}

void HexView::ShowPosition(qint64 position)
{
    const qint64 size = LogSize();
    // The end of a log whose last row is full shows after that row's last byte.
    const qint64 row = (position == size && position > 0 ? position - 1 : position) / Rows().RowBytes();
    // Scrolls as little as it can: a row already on the page moves nothing, one above becomes the
    // first and one below the last. From top 10 with 20 rows a page, row 35 gives a top of 16.
    const qint64 top = Top();
    if (row < top)
        SetTop(row);
    else if (row >= top + PageRows())
        SetTop(row - PageRows() + 1);
}

// Does not Sync itself: m_charWidth must be current, so callers do that first.
qreal HexView::ColumnX(int column) const
{
    return Margin + column * m_charWidth;
}

int HexView::ColumnAt(qreal x) const
{
    const int column = int(std::floor((x - Margin) / m_charWidth));
    // The last column is the '\n', so a point right of the text means the end of its row.
    return std::clamp(column, 0, Rows().RowLength() - 1);
}

// Each row is painted in layers: highlight, text, the text again in the highlighted ink clipped to
// the selection, entry marks, caret.
void HexView::Paint(QPainter& painter, const QPalette& palette, qint64 selStart, qint64 selEnd, qint64 caret,
                    bool showCaret) const
{
    Sync();
    const HexRows rows = Rows();
    const int rowBytes = rows.RowBytes();
    const qint64 size = LogSize();
    const qint64 top = Top();
    const HexSpan span = ReadHexRows(m_log, rows, top, VisibleRows());
    const QString text = rows.Text(span.begin, span.bytes, span.entryStarts);
    const int length = rows.RowLength();
    const int chars = rows.CharColumn(0);
    painter.setFont(m_font);
    const QColor ink = palette.color(QPalette::Text);
    const QColor highlightInk = palette.color(QPalette::HighlightedText);
    const QColor highlight = palette.color(QPalette::Highlight);
    for (qint64 r = 0; r * rowBytes < span.bytes.size(); ++r) {
        const qint64 rowBegin = span.begin + r * rowBytes;
        const int count = int(std::min<qsizetype>(rowBytes, span.bytes.size() - r * rowBytes));
        const int y = Margin + int(r) * m_pitch;
        const qreal baseline = y + m_ascent;
        // Marks are drawn on their own so that the font's advance of the
        // mark never moves the digits.
        QString line = text.mid(r * length, length - 1);
        line.replace(HexRows::EntryMark, u' ');
        // The selected bytes of the row: [from, to), in both columns.
        const int from = int(std::clamp<qint64>(selStart - rowBegin, 0, count));
        const int to = int(std::clamp<qint64>(selEnd - rowBegin, 0, count));
        QRegion selection;
        // A selection that misses this row clamps both ends to one value: for bytes 16 to 31 and
        // selection [40, 50), both are 16.
        if (from < to) {
            const QRectF hex(QPointF(ColumnX(rows.HexColumn(from)), y),
                             QPointF(ColumnX(rows.HexColumn(to - 1) + 2), y + m_pitch));
            const QRectF cells(QPointF(ColumnX(chars + from), y), QPointF(ColumnX(chars + to), y + m_pitch));
            painter.fillRect(hex, highlight);
            painter.fillRect(cells, highlight);
            selection = QRegion(hex.toAlignedRect()) + QRegion(cells.toAlignedRect());
        }
        painter.setPen(ink);
        painter.drawText(QPointF(Margin, baseline), line);
        if (from < to) {
            painter.save();
            // Intersecting keeps the clip the painter came with; restore() lifts this one before
            // the marks are drawn.
            painter.setClipRegion(selection, Qt::IntersectClip);
            painter.setPen(highlightInk);
            painter.drawText(QPointF(Margin, baseline), line);
            painter.restore();
        }
        for (int i = 0; i < count; ++i) {
            if (text[r * length + rows.MarkColumn(i)] != HexRows::EntryMark)
                continue;
            // A mark sits in the space before its byte, which is highlighted only if the byte
            // before is selected too. With bytes 4 to 7 selected, the mark of 4 lies outside and
            // those of 5 to 7 inside.
            const bool inside = i > from && i < to;
            painter.setPen(inside ? highlightInk : palette.color(QPalette::Link));
            painter.drawText(QPointF(ColumnX(rows.MarkColumn(i)), baseline), QString(HexRows::EntryMark));
        }
        // The caret, before its byte in both columns (after the last byte
        // at the end of a full last row).
        const bool lastFullRow = caret == size && caret == rowBegin + rowBytes;
        if (showCaret && ((caret >= rowBegin && caret < rowBegin + rowBytes) || lastFullRow)) {
            const int i = int(caret - rowBegin);
            const qreal hexX = i < rowBytes ? ColumnX(rows.HexColumn(i)) : ColumnX(rows.HexColumn(i - 1) + 2);
            painter.fillRect(QRectF(hexX, y, 1, m_pitch), ink);
            painter.fillRect(QRectF(ColumnX(chars + i), y, 1, m_pitch), ink);
        }
    }
}

qint64 HexView::ShownOffsetAt(QPoint point) const
{
    Sync();
    const HexRows rows = Rows();
    const qint64 count = rows.RowCount();
    if (count == 0)
        return 0;
    // Held to the last row, whereas PositionAt answers the log's end for a point below it.
    const qint64 row = std::min(count - 1, Top() + std::max(0, point.y() - Margin) / m_pitch);
    return row * rows.RowLength() + ColumnAt(point.x());
}

qint64 HexView::PositionAt(QPoint point) const
{
    Sync();
    const HexRows rows = Rows();
    const qint64 row = Top() + std::max(0, point.y() - Margin) / m_pitch;
    if (row >= rows.RowCount())
        return LogSize();
    return std::min(LogSize(), row * rows.RowBytes() + rows.ByteAtColumn(ColumnAt(point.x())));
}

QRect HexView::ShownRect(qint64 shown) const
{
    Sync();
    const HexRows rows = Rows();
    const qint64 row = shown / rows.RowLength();
    const int column = int(shown % rows.RowLength());
    const qint64 top = Top();
    if (row < top || row >= top + VisibleRows() || row >= rows.RowCount())
        return {};
    const qreal x = ColumnX(column);
    const int y = Margin + int(row - top) * m_pitch;
    // Width is the distance to the next column's rounded edge, so neighbours meet without gaps:
    // cells of 7.5 pixels come out 7, 8, 7 wide.
    return QRect(int(x), y, std::max(1, int(ColumnX(column + 1)) - int(x)), m_pitch);
}

QRect HexView::CharacterRect(qint64 position) const
{
    return ShownRect(Rows().ShownOffset(position));
}

QString HexView::VisibleText() const
{
    const HexRows rows = Rows();
    const HexSpan span = ReadHexRows(m_log, rows, Top(), VisibleRows());
    QString text = rows.Text(span.begin, span.bytes, span.entryStarts);
    text.chop(1);
    return text;
}

// Widens the range to whole rows: [20, 40) at 16 a row becomes [16, 48), or less if the log ends
// sooner. Entry starts are looked up now, not at the paste, and the caller owns the object
// returned.
QMimeData* HexView::Copy(qint64 begin, qint64 end) const
{
    const HexRows rows = Rows();
    const qint64 rowBegin = begin / rows.RowBytes() * rows.RowBytes();
    const qint64 rowEnd = std::min(LogSize(), (end + rows.RowBytes() - 1) / rows.RowBytes() * rows.RowBytes());
    return new HexMimeData(rows, rowBegin, m_log.Range(rowBegin, rowEnd), EntryStarts(m_log, rowBegin, rowEnd));
}
