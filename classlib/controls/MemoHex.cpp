// Show as Hex: what TMemo does differently while its hex view is on. The
// view itself (rows, painting, hit testing) is HexView.
#include "Memo.h"

#include "controls/Contained.h"
#include "controls/HexView.h"
#include "controls/ScreenReaderAnnouncer.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include <climits>

void TMemo::SetHex(bool on)
{
    if (on == bool(m_hex))
        return;
    // Both views start where the other was: the top row's first byte, or
    // the end while the view follows it.
    if (on) {
        const bool atEnd = AtEnd();
        const qint64 top = atEnd ? -1 : Contained<qint64>(-1, [this] { return TopOffset(); });
        m_hex = std::make_unique<HexView>(m_log, viewport());
        m_textTop = top;
        if (top >= 0)
            m_hex->SetTop(top / m_hex->Rows().RowBytes());
    } else {
        const bool atEnd = m_hex->AtEnd();
        const qint64 row = m_hex->Top();
        const int rowBytes = m_hex->Rows().RowBytes();
        m_hex.reset();
        // Unmoved, the text view returns to exactly the line it showed.
        const bool unmoved = m_textTop >= 0 && m_textTop <= m_log.Size() && m_textTop / rowBytes == row;
        const qint64 top = unmoved ? m_textTop : row * rowBytes;
        if (atEnd)
            ScrollToEnd();
        else
            ContainedRun([&] { ShowAtTop(top); });
    }
    viewport()->update();
    ContainedRun([&] {
        TAnnouncer::For(this)->Status(on ? tr("The log shows its bytes in hex.") : tr("The log shows its text."));
    });
    SelectionChanged(); // offsets as screen readers count them changed
}

// The first byte of the text view's top row.
qint64 TMemo::TopOffset() const
{
    const Row top = Top();
    const auto laid = m_layout.Layout(top.piece);
    return laid->OffsetOf(laid->layout.lineAt(top.row).textStart());
}

// Puts the text view's row that shows `offset` at the top.
void TMemo::ShowAtTop(qint64 offset)
{
    SyncGeometry();
    Row at{m_layout.PieceAt(offset), 0};
    const auto laid = m_layout.Layout(at.piece);
    at.row = laid->layout.lineForTextPosition(laid->CharAt(offset - at.piece.begin)).lineNumber();
    SetTop(at);
}

int TMemo::AccessibleOffset(qint64 position) const
{
    const qint64 offset = m_hex ? m_hex->Rows().ShownOffset(position) : m_decorations.DisplayOffset(position);
    return int(std::min<qint64>(offset, INT_MAX));
}

void TMemo::PaintHex()
{
    QPainter painter(viewport());
    painter.setClipRect(QRect(0, HexView::Margin, viewport()->width(), viewport()->height() - HexView::Margin));
    m_hex->Paint(painter, palette(), SelectionStart(), SelectionEnd(), m_caret, hasFocus());
}

void TMemo::CopyHex()
{
    if (SelectionEnd() - SelectionStart() > HexView::CopyLimit) {
        Notice("The selection is too large to copy as hex: " +
               QByteArray::number((SelectionEnd() - SelectionStart()) >> 20) + " MiB, and at most " +
               QByteArray::number(HexView::CopyLimit >> 20) + " MiB can be copied as hex.");
        ScheduleFrame();
        return;
    }
    if (!ContainedRun(
            [this] { QGuiApplication::clipboard()->setMimeData(m_hex->Copy(SelectionStart(), SelectionEnd())); })) {
        Notice("The selection could not be copied: out of memory.");
        ScheduleFrame();
    }
}

void TMemo::PublishHexSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && SelectionStart() != SelectionEnd() &&
        SelectionEnd() - SelectionStart() <= HexView::CopyLimit)
        ContainedRun(
            [&] { clipboard->setMimeData(m_hex->Copy(SelectionStart(), SelectionEnd()), QClipboard::Selection); });
}
