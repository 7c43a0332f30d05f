#include "HexView.h"

#include "log/LogText.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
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

// The rows are in the system's fixed-width font, at the log's own size or
// as much smaller as it takes for a row (with the two pictures of a line
// break) to fit the width: the log is narrower than a row at its own size.
void HexView::Sync() const
{
    const QFont base = m_viewport->font();
    const int width = m_viewport->width();
    if (m_synced && base == m_baseFont && width == m_width)
        return;
    m_baseFont = base;
    m_width = width;
    const int columns = HexRows(LogSize()).CharColumn(HexRows::RowBytes);
    // The size found last is kept for the next switch to hex: measuring
    // the pictures at each size takes a few milliseconds.
    static struct {
        QFont base;
        int width = -1;
        int columns = 0;
        int pixels = 0;
    } fitted;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (fitted.base == base && fitted.width == width && fitted.columns == columns) {
        font.setPixelSize(fitted.pixels);
        m_pictures = ControlPictures(font);
    } else {
        for (int pixels = std::max(MinPixels, QFontInfo(base).pixelSize()); pixels >= MinPixels; --pixels) {
            font.setPixelSize(pixels);
            m_pictures = ControlPictures(font);
            const qreal charWidth = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
            if (columns * charWidth + 2 * (m_pictures.CellWidth() - charWidth) <= width - 2 * Margin)
                break;
        }
        fitted = {base, width, columns, font.pixelSize()};
    }
    m_charWidth = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
    m_font = font;
    const QFontMetricsF metrics(m_font);
    m_pitch = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = metrics.ascent();
    m_synced = true;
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

qint64 HexView::VisibleRows() const
{
    return std::max(1, (m_viewport->height() - Margin + Pitch() - 1) / Pitch());
}

qint64 HexView::Top() const
{
    const qint64 end = std::max<qint64>(0, HexRows::RowCount(LogSize()) - PageRows());
    return m_followEnd ? end : std::min(m_top, end);
}

void HexView::SetTop(qint64 row)
{
    const qint64 end = std::max<qint64>(0, HexRows::RowCount(LogSize()) - PageRows());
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
    return m_followEnd || Top() >= HexRows::RowCount(LogSize()) - PageRows();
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
    const qint64 row = (position == size && position > 0 ? position - 1 : position) / HexRows::RowBytes;
    const qint64 top = Top();
    if (row < top)
        SetTop(row);
    else if (row >= top + PageRows())
        SetTop(row - PageRows() + 1);
}

qreal HexView::CellWidth(unsigned char byte) const
{
    return ControlPictures::Covers(HexRows::Shown(byte)) ? m_pictures.CellWidth() : m_charWidth;
}

qreal HexView::ColumnX(int column, QByteArrayView bytes) const
{
    const HexRows rows = Rows();
    const int chars = rows.CharColumn(0);
    qreal x = Margin + std::min(column, chars) * m_charWidth;
    for (int i = 0; i < column - chars; ++i)
        x += i < bytes.size() ? CellWidth(static_cast<unsigned char>(bytes[i])) : m_charWidth;
    return x;
}

int HexView::ColumnAt(qreal x, QByteArrayView bytes) const
{
    const HexRows rows = Rows();
    const int chars = rows.CharColumn(0);
    const int column = int(std::floor((x - Margin) / m_charWidth));
    if (column < chars)
        return std::max(0, column);
    qreal left = ColumnX(chars, bytes);
    for (int i = 0; i < HexRows::RowBytes; ++i) {
        left += i < bytes.size() ? CellWidth(static_cast<unsigned char>(bytes[i])) : m_charWidth;
        if (x < left)
            return chars + i;
    }
    return rows.RowLength() - 1;
}

QByteArray HexView::RowBytes(qint64 row) const
{
    const qint64 begin = std::min(row * HexRows::RowBytes, LogSize());
    return m_log.Read(begin, std::min(begin + HexRows::RowBytes, LogSize()));
}

void HexView::Paint(QPainter& painter, const QPalette& palette, qint64 selStart, qint64 selEnd, qint64 caret,
                    bool showCaret) const
{
    Sync();
    const HexRows rows = Rows();
    const qint64 size = LogSize();
    const qint64 top = Top();
    const HexSpan span = ReadHexRows(m_log, top, VisibleRows());
    const QString text = rows.Text(span.begin, span.bytes, span.entryStarts);
    const int length = rows.RowLength();
    const int chars = rows.CharColumn(0);
    painter.setFont(m_font);
    const QColor ink = palette.color(QPalette::Text);
    const QColor highlightInk = palette.color(QPalette::HighlightedText);
    const QColor highlight = palette.color(QPalette::Highlight);
    const QColor base = palette.color(QPalette::Base);
    for (qint64 r = 0; r * HexRows::RowBytes < span.bytes.size(); ++r) {
        const qint64 rowBegin = span.begin + r * HexRows::RowBytes;
        const QByteArrayView bytes =
            QByteArrayView(span.bytes)
                .sliced(r * HexRows::RowBytes,
                        std::min<qsizetype>(HexRows::RowBytes, span.bytes.size() - r * HexRows::RowBytes));
        const int y = Margin + int(r) * m_pitch;
        const qreal baseline = y + m_ascent;
        QString left = text.mid(r * length, chars);
        left.replace(HexRows::EntryMark, u' ');
        // The selected bytes of the row: [from, to).
        const int from = int(std::clamp<qint64>(selStart - rowBegin, 0, bytes.size()));
        const int to = int(std::clamp<qint64>(selEnd - rowBegin, 0, bytes.size()));
        QRectF hexSelection;
        if (from < to) {
            hexSelection = QRectF(QPointF(ColumnX(rows.HexColumn(from), bytes), y),
                                  QPointF(ColumnX(rows.HexColumn(to - 1) + 2, bytes), y + m_pitch));
            painter.fillRect(hexSelection, highlight);
        }
        painter.setPen(ink);
        painter.drawText(QPointF(Margin, baseline), left);
        if (from < to) {
            painter.save();
            painter.setClipRect(hexSelection, Qt::IntersectClip);
            painter.setPen(highlightInk);
            painter.drawText(QPointF(Margin, baseline), left);
            painter.restore();
        }
        // Entry marks, drawn on their own so the font's advance of the mark
        // never moves the digits.
        for (int i = 0; i < bytes.size(); ++i) {
            if (text[r * length + rows.MarkColumn(i)] != HexRows::EntryMark)
                continue;
            const bool inside = i > from && i < to;
            painter.setPen(inside ? highlightInk : palette.color(QPalette::Link));
            painter.drawText(QPointF(ColumnX(rows.MarkColumn(i), bytes), baseline), QString(HexRows::EntryMark));
        }
        // The character column, a cell a byte: runs of letters drawn at
        // once, pictures one by one.
        qreal x = ColumnX(chars, bytes);
        QString run;
        qreal runX = x;
        bool runSelected = false;
        const auto flush = [&] {
            if (run.isEmpty())
                return;
            if (runSelected)
                painter.fillRect(QRectF(runX, y, x - runX, m_pitch), highlight);
            painter.setPen(runSelected ? highlightInk : ink);
            painter.drawText(QPointF(runX, baseline), run);
            run.clear();
        };
        for (int i = 0; i < bytes.size(); ++i) {
            const char16_t c = HexRows::Shown(static_cast<unsigned char>(bytes[i]));
            const bool selected = i >= from && i < to;
            if (ControlPictures::Covers(c) || selected != runSelected) {
                flush();
                runX = x;
                runSelected = selected;
            }
            if (ControlPictures::Covers(c)) {
                m_pictures.Paint(painter, QRectF(x, y, m_pictures.CellWidth(), m_pitch), baseline, c,
                                 selected ? highlightInk : ink, selected ? highlight : base);
                x += m_pictures.CellWidth();
                runX = x;
            } else {
                run += QChar(c);
                x += m_charWidth;
            }
        }
        flush();
        // The caret, before its byte in both columns (after the last byte
        // at the end of a full last row).
        const bool lastFullRow = caret == size && caret == rowBegin + HexRows::RowBytes;
        if (showCaret && ((caret >= rowBegin && caret < rowBegin + HexRows::RowBytes) || lastFullRow)) {
            const int i = int(caret - rowBegin);
            const qreal hexX =
                i < HexRows::RowBytes ? ColumnX(rows.HexColumn(i), bytes) : ColumnX(rows.HexColumn(i - 1) + 2, bytes);
            painter.fillRect(QRectF(hexX, y, 1, m_pitch), ink);
            painter.fillRect(QRectF(ColumnX(chars + i, bytes), y, 1, m_pitch), ink);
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
    const qint64 row = std::min(count - 1, Top() + std::max(0, point.y() - Margin) / m_pitch);
    return row * rows.RowLength() + ColumnAt(point.x(), RowBytes(row));
}

qint64 HexView::PositionAt(QPoint point) const
{
    Sync();
    const HexRows rows = Rows();
    const qint64 row = Top() + std::max(0, point.y() - Margin) / m_pitch;
    if (row >= rows.RowCount())
        return LogSize();
    const int column = ColumnAt(point.x(), RowBytes(row));
    return std::min(LogSize(), row * HexRows::RowBytes + rows.ByteAtColumn(column));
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
    const QByteArray bytes = RowBytes(row);
    const qreal x = ColumnX(column, bytes);
    const qreal next = column + 1 < rows.RowLength() ? ColumnX(column + 1, bytes) : x + m_charWidth;
    const int y = Margin + int(row - top) * m_pitch;
    return QRect(int(x), y, std::max(1, int(next - x)), m_pitch);
}

QRect HexView::CharacterRect(qint64 position) const
{
    return ShownRect(Rows().ShownOffset(position));
}

QString HexView::VisibleText() const
{
    const HexSpan span = ReadHexRows(m_log, Top(), VisibleRows());
    QString text = Rows().Text(span.begin, span.bytes, span.entryStarts);
    text.chop(1);
    return text;
}

QMimeData* HexView::Copy(qint64 begin, qint64 end) const
{
    const qint64 rowBegin = begin / HexRows::RowBytes * HexRows::RowBytes;
    const qint64 rowEnd = std::min(LogSize(), (end + HexRows::RowBytes - 1) / HexRows::RowBytes * HexRows::RowBytes);
    return new HexMimeData(Rows(), rowBegin, m_log.Range(rowBegin, rowEnd), EntryStarts(m_log, rowBegin, rowEnd));
}
