// The log view's side of what is shown before entries (LogDecorations):
// the column it is drawn in, the sent texts it adds, and switching the
// views on and off.
#include "controls/Contained.h"
#include "controls/LogCopy.h"
#include "controls/Memo.h"
#include "controls/ScreenReaderAnnouncer.h"

#include <QAction>
#include <QPainter>

#include <algorithm>

void TMemo::AddSent(const QByteArray& text)
{
    if (!m_sentTextAction->isChecked())
        return;
    const bool column = m_decorations.HasSent();
    const qint64 count = m_log.EntryCount();
    Add(text, LogEntryKind::Sent, -1);
    if (m_log.EntryCount() == count)
        return; // not kept: the log said why
    // Within the log's own bound of entries: a few bytes a send.
    ContainedRun([&] { m_decorations.NoteSent(m_log.Entry(count).begin); });
    if (!column)
        ViewChanged({}); // the marker's column appears
}

int TMemo::Gutter() const
{
    const QFontMetrics metrics = fontMetrics();
    int width = 0;
    if (m_decorations.Times())
        width += LogDecorations::TimeWidth(metrics);
    if (m_decorations.HasSent() || m_sentTextAction->isChecked())
        width += LogDecorations::SentWidth(metrics);
    return width;
}

int TMemo::TextLeft() const
{
    return Margin + Gutter();
}

// The time and the marker, on the first row of the line an entry begins
// on, dimmer than the text; selected with the entry's first byte, as a
// copy holds them.
void TMemo::PaintDecorations(QPainter& painter, const LogLayout::Piece& piece, int y, int first) const
{
    if (!m_decorations.Any() || first != 0 || piece.begin != piece.lineSpan.begin)
        return;
    const QString before = m_decorations.Before(piece.begin);
    if (before.isEmpty())
        return;
    const QPalette& pal = palette();
    const bool selected = piece.begin >= SelectionStart() && piece.begin < SelectionEnd();
    const QRect cell(Margin, y, Gutter(), m_layout.Pitch());
    painter.save();
    if (selected)
        painter.fillRect(cell, pal.brush(QPalette::Highlight));
    painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    const QFontMetrics metrics = fontMetrics();
    int x = Margin;
    if (m_decorations.Times()) {
        painter.drawText(QPoint(x, y + metrics.ascent()), before.left(LogDecorations::TimeLength));
        x += LogDecorations::TimeWidth(metrics);
    }
    if (before.size() > (m_decorations.Times() ? LogDecorations::TimeLength : 0)) {
        // Sent: the marker in the text's own colour, so it reads as well.
        painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(QPoint(x, y + metrics.ascent()), LogDecorations::SentMarker());
    }
    painter.restore();
}

QRect TMemo::DecorationRect(qint64 entryBegin, int unit) const
{
    const QRect first = CharacterRect(entryBegin);
    if (first.isEmpty())
        return {};
    const QString before = m_decorations.Before(entryBegin);
    if (unit < 0 || unit >= before.size())
        return {};
    const QFontMetrics metrics = fontMetrics();
    const bool inTime = m_decorations.Times() && unit < LogDecorations::TimeLength;
    const int column = inTime ? Margin : Margin + (m_decorations.Times() ? LogDecorations::TimeWidth(metrics) : 0);
    const QString cellText = inTime ? before.left(LogDecorations::TimeLength) : LogDecorations::SentMarker();
    const int local = inTime ? unit : unit - int(before.size() - LogDecorations::SentLength);
    const int x = column + metrics.horizontalAdvance(cellText.left(local));
    return QRect(x, first.top(), std::max(1, metrics.horizontalAdvance(cellText.at(local))), first.height());
}

void TMemo::ViewChanged(const QString& news)
{
    // The byte at the start of the top row, found again in the new rows.
    const bool followEnd = AtEnd();
    const Row top = Top();
    const auto was = m_layout.Layout(top.piece);
    const qint64 at = was->OffsetOf(was->layout.lineAt(top.row).textStart());
    m_decorations.SetTimes(m_timestampsAction->isChecked());
    SyncGeometry();
    if (!followEnd) {
        const auto laid = m_layout.Layout(top.piece);
        SetTop(Row{top.piece, laid->layout.lineForTextPosition(laid->CharAt(at - top.piece.begin)).lineNumber()});
    }
    viewport()->update();
    if (!news.isEmpty())
        ContainedRun([&] { TAnnouncer::For(this)->Status(news); });
}

void TMemo::DetachCopies() noexcept
{
    for (const QPointer<LogCopy>& copy : m_copies)
        if (copy)
            copy->Detach();
}
