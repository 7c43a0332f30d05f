#include "Memo.h"

#include "controls/Contained.h"
#include "controls/FindWindow.h"
#include "controls/HexView.h"
#include "controls/LogCopy.h"
#include "controls/LogSaveCommand.h"
#include "controls/MemoAccessible.h"
#include "controls/ScreenReaderAnnouncer.h"
#include "log/Utf8.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Lines may arrive thousands of times a second; the screen changes at most
// this often (one frame at 60 Hz)...
constexpr int FrameMs = 16;
// ...and, once lines have come for every frame for half a second (faster
// than anyone reads them), half as often: each frame costs the window and
// the display server about half a millisecond.
constexpr int StreamFrameMs = 33;
constexpr int StreamAfterFrames = 30;

int ToInt(qint64 value)
{
    return int(std::min<qint64>(value, INT_MAX));
}

// A view that could not be painted for want of memory is painted again
// this much later.
constexpr int RepaintRetryMs = 250;

// Screen readers hear of at most this many bytes of new text a frame.
constexpr qint64 AnnounceBytes = 64 * 1024;
// While the log is full, memory and disk are tried again this often.

} // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent), m_layout(m_log)
{
    InstallMemoAccessibility();
    setFocusPolicy(Qt::ClickFocus); // selectable, but never reached by Tab
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(RepaintRetryMs);
    connect(&m_repaint, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &TMemo::Frame);
    connect(&m_room, &LogRoom::Full, this, [this] {
        Notice("The log is full: no memory or disk space is left for more of what the server sends. "
               "Reading stops here and resumes when there is room; the connection stays open.");
        ScheduleFrame();
    });
    CreateActions();
    new LogSaveCommand(*this); // owns Save Log As; a child of the view
}

TMemo::~TMemo()
{
    DetachCopies();
}

bool TMemo::HasScrollBars() const
{
    return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff || horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

// ---------------------------------------------------------------------------
// Content

void TMemo::AddLine(QByteArray line)
{
    Add(std::move(line), LogEntryKind::Note, -1);
}

void TMemo::AddLine(const TReceivedText& text)
{
    if (text.IsNoBuffer())
        return;
    // Shown, not owned, for the length of the call: read into the log's
    // room, the bytes become part of the log where they lie.
    Add(QByteArray::fromRawData(text.Data(), text.Size()), LogEntryKind::Received, text.Time() * 1000);
}

void TMemo::Add(QByteArray line, LogEntryKind kind, qint64 microseconds)
{
    const bool selection = m_selecting || m_anchor != m_caret;
    const qint64 size = line.size();
    Announce(line);
    try {
        m_log.Add(line, kind, microseconds);
    } catch (const std::bad_alloc&) {
        // The log is as it was. The bytes are gone, so say how many, and
        // take no more until memory has been tried again.
        Notice(QByteArray::number(size) + " bytes could not be kept in the log: out of memory.");
        m_room.OutOfMemory();
    }
    if (!selection)
        m_anchor = m_caret = m_log.Size();
    ScheduleFrame();
}

// A new line is told to screen readers wherever the focus is, as a
// terminal's or a chat's new text is; only its start is decoded, since
// nobody listens to more than a few hundred characters of it.
void TMemo::Announce(QByteArrayView line)
{
    // Without a screen reader nobody hears it: a line a millisecond would
    // otherwise be decoded and queued for nothing.
    if (!QAccessible::isActive())
        return;
    const qsizetype spoken = std::min<qsizetype>(line.size(), 4 * AnnouncementQueue::MaxSpokenLength);
    ContainedRun([&] { TAnnouncer::For(this)->Line(Utf8::DisplayText(line.first(spoken)).trimmed()); });
}

void TMemo::Notice(const QByteArray& text)
{
    Announce(text);
    try {
        m_log.AddLine(text);
    } catch (const std::bad_alloc&) {
        // Not even that fits; the pause itself still holds.
    }
}

void TMemo::Clear()
{
    if (QAccessible::isActive() && !m_log.IsEmpty()) {
        ContainedRun([this] {
            // Bounded like everything a screen reader is told.
            const qint64 end = std::min(m_log.Size(), AnnounceBytes);
            QAccessibleTextRemoveEvent removed(this, 0, m_decorations.DisplayText(0, end));
            QAccessible::updateAccessibility(&removed);
        });
    }
    DetachCopies();
    m_log.Clear();
    m_decorations.Clear();
    m_layout.Reset();
    m_anchor = m_caret = 0;
    m_selecting = false;
    m_followEnd = true;
    m_top = Row();
    m_announced = 0;
    viewport()->update();
    m_room.Reset();
    if (m_hex)
        m_hex->Reset();
}

void TMemo::ScheduleFrame()
{
    if (m_frame.isActive())
        return;
    const int frameMs = m_busyFrames >= StreamAfterFrames ? StreamFrameMs : FrameMs;
    const qint64 since = m_sinceFrame.isValid() ? m_sinceFrame.elapsed() : frameMs;
    m_frame.start(int(std::clamp<qint64>(frameMs - since, 0, frameMs)));
}

void TMemo::Frame()
{
    // A gap of two slow frames ends a stream: the next line shows at once.
    const bool streaming = m_sinceFrame.isValid() && m_sinceFrame.elapsed() <= 2 * StreamFrameMs;
    m_busyFrames = streaming ? std::min(m_busyFrames + 1, StreamAfterFrames) : 0;
    // Timed from here, not from the paint, which comes a little later: a
    // line added in between must not start another frame at once.
    m_sinceFrame.restart();
    viewport()->update();
    const qint64 size = m_log.Size();
    if (QAccessible::isActive() && m_announced < size && !m_hex) {
        ContainedRun([&] {
            // A flood is told by its last part, starting on a whole character.
            const qint64 from = Utf8::NextBoundary([this](qint64 at) { return m_log.ByteAt(at); },
                                                   std::max(m_announced, size - AnnounceBytes), 0, size);
            QAccessibleTextInsertEvent inserted(this, ToInt(m_decorations.DisplayStart(from)),
                                                m_decorations.DisplayText(from, size));
            QAccessible::updateAccessibility(&inserted);
            QAccessibleTextCursorEvent caret(this, ToInt(m_decorations.DisplayOffset(m_caret)));
            QAccessible::updateAccessibility(&caret);
        });
    }
    m_announced = size;
}

// ---------------------------------------------------------------------------
// Selection and clipboard

void TMemo::Select(qint64 anchor, qint64 caret)
{
    const qint64 size = m_log.Size();
    m_anchor = std::clamp<qint64>(anchor, 0, size);
    m_caret = std::clamp<qint64>(caret, 0, size);
    SelectionChanged();
}

void TMemo::SelectAll()
{
    Select(0, m_log.Size());
    PublishSelection();
}

QString TMemo::SelectedText() const
{
    return m_decorations.Decorate(m_log.Range(SelectionStart(), SelectionEnd()).Bytes(), SelectionStart(),
                                  m_decorations.Times());
}

void TMemo::Copy()
{
    if (SelectionStart() == SelectionEnd())
        return;
    if (m_hex)
        return CopyHex();
    if (SelectionEnd() - SelectionStart() > CopyLimit) {
        Notice("The selection is too large to copy: " + QByteArray::number((SelectionEnd() - SelectionStart()) >> 20) +
               " MiB, and at most " + QByteArray::number(CopyLimit >> 20) + " MiB can be copied.");
        ScheduleFrame();
        return;
    }
    const bool copied = ContainedRun([this] {
        auto* copy =
            new LogCopy(m_log.Range(SelectionStart(), SelectionEnd()), m_decorations.Any() ? &m_decorations : nullptr,
                        SelectionStart(), m_decorations.Times());
        m_copies[0] = copy;
        QGuiApplication::clipboard()->setMimeData(copy);
    });
    if (!copied) {
        Notice("The selection could not be copied: out of memory.");
        ScheduleFrame();
    }
}

// Where the system has a selection buffer (X11), a selection made in the
// log can be pasted elsewhere with the middle button.
void TMemo::PublishSelection()
{
    if (m_hex)
        return PublishHexSelection();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && SelectionStart() != SelectionEnd() &&
        SelectionEnd() - SelectionStart() <= CopyLimit)
        ContainedRun([&] {
            auto* copy =
                new LogCopy(m_log.Range(SelectionStart(), SelectionEnd()),
                            m_decorations.Any() ? &m_decorations : nullptr, SelectionStart(), m_decorations.Times());
            m_copies[1] = copy;
            clipboard->setMimeData(copy, QClipboard::Selection);
        });
}

void TMemo::SelectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        // Without memory to count offsets, the screen reader misses this
        // news and asks when it needs to.
        ContainedRun([this] {
            QAccessibleTextSelectionEvent selection(this, AccessibleOffset(SelectionStart()),
                                                    AccessibleOffset(SelectionEnd()));
            selection.setCursorPosition(AccessibleOffset(m_caret));
            QAccessible::updateAccessibility(&selection);
        });
    }
}

// ---------------------------------------------------------------------------
// Geometry and scrolling

int TMemo::TextWidth() const
{
    return viewport()->width() - 2 * Margin - Gutter();
}

void TMemo::SyncGeometry() const
{
    m_layout.SetGeometry(font(), TextWidth(), fontMetrics().lineSpacing());
}

int TMemo::PageRows() const
{
    if (m_hex)
        return m_hex->PageRows();
    SyncGeometry();
    return std::max(1, (viewport()->height() - 2 * Margin) / m_layout.Pitch());
}

TMemo::Row TMemo::Top() const
{
    const Row end = m_layout.TopForEnd(PageRows());
    if (m_followEnd || !(m_top < end))
        return end;
    Row top = m_top;
    top.row = std::min(top.row, m_layout.Rows(top.piece) - 1); // fewer rows after a resize
    return top;
}

void TMemo::SetTop(const Row& top)
{
    m_followEnd = !(top < m_layout.TopForEnd(PageRows()));
    m_top = top;
    viewport()->update();
}

void TMemo::ScrollRows(qint64 rows)
{
    if (m_hex)
        return m_hex->ScrollRows(rows);
    Row top = Top();
    m_layout.Move(top, rows);
    SetTop(top);
}

void TMemo::ScrollToStart()
{
    if (m_hex)
        return m_hex->SetTop(0);
    SyncGeometry();
    SetTop(Row{m_layout.FirstPiece(), 0});
}

void TMemo::ScrollToEnd()
{
    if (m_hex)
        return m_hex->ScrollToEnd();
    m_followEnd = true;
    viewport()->update();
}

bool TMemo::AtStart() const
{
    if (m_hex)
        return m_hex->AtStart();
    const Row top = Top();
    return top.piece.begin == 0 && top.row == 0;
}

bool TMemo::AtEnd() const
{
    if (m_hex)
        return m_hex->AtEnd();
    return m_followEnd || !(m_top < m_layout.TopForEnd(PageRows()));
}

qint64 TMemo::FirstVisibleLine() const
{
    if (m_hex)
        return m_log.LineAt(m_hex->Top() * m_hex->Rows().RowBytes());
    return Top().piece.line;
}

template <class Visit> void TMemo::ForEachVisiblePiece(Visit visit) const
{
    const Row top = Top();
    const int pitch = m_layout.Pitch();
    const int height = viewport()->height();
    LogLayout::Piece piece = top.piece;
    int first = top.row;
    int y = Margin - first * pitch; // top of the piece's first row
    for (;;) {
        const auto laid = m_layout.Layout(piece);
        const int rows = laid->Rows();
        const int last = std::min(rows - 1, (height - 1 - y) / pitch);
        if (!visit(piece, *laid, y, first, last))
            return;
        y += rows * pitch;
        if (y >= height || !m_layout.Next(piece))
            return;
        first = 0;
    }
}

qint64 TMemo::PositionAt(QPoint point) const
{
    if (m_hex)
        return m_hex->PositionAt(point);
    SyncGeometry(); // the pitch, before any paint has set it
    const int pitch = m_layout.Pitch();
    qint64 found = -1;
    qint64 fallback = m_log.Size();
    ForEachVisiblePiece([&](const LogLayout::Piece&, const LogLayout::Laid& laid, int y, int first, int last) {
        const int row = std::clamp(point.y() < y ? first : (point.y() - y) / pitch, first, std::max(first, last));
        const QTextLine line = laid.layout.lineAt(row);
        // Left of the text (on a time): the row's start.
        const qint64 at =
            laid.OffsetOf(point.x() < TextLeft() ? line.textStart() : line.xToCursor(point.x() - TextLeft()));
        if (point.y() < y + (last + 1) * pitch) {
            found = at;
            return false;
        }
        fallback = at;
        return true;
    });
    return found >= 0 ? found : fallback;
}

QString TMemo::VisibleText() const
{
    if (m_hex)
        return m_hex->VisibleText();
    QString text;
    bool firstPiece = true;
    ForEachVisiblePiece([&](const LogLayout::Piece& piece, const LogLayout::Laid& laid, int, int first, int last) {
        if (!firstPiece && piece.begin == piece.lineSpan.begin)
            text += u'\n';
        firstPiece = false;
        if (first == 0 && piece.begin == piece.lineSpan.begin)
            text += m_decorations.Before(piece.begin);
        for (int row = first; row <= last; ++row) {
            const QTextLine line = laid.layout.lineAt(row);
            text += laid.layout.text().mid(line.textStart(), line.textLength());
        }
        return true;
    });
    return text;
}

QRect TMemo::CharacterRect(qint64 position) const
{
    if (m_hex)
        return m_hex->CharacterRect(position);
    SyncGeometry(); // the pitch, before any paint has set it
    const int pitch = m_layout.Pitch();
    QRect rect;
    ForEachVisiblePiece([&](const LogLayout::Piece& piece, const LogLayout::Laid& laid, int y, int first, int last) {
        if (position > piece.end || (position == piece.end && !piece.LastOfLine()))
            return true;
        if (position < piece.begin)
            return false;
        const int c = laid.CharAt(position - piece.begin);
        const QTextLine line = laid.layout.lineForTextPosition(c);
        if (line.lineNumber() >= first && line.lineNumber() <= last) {
            const qreal x = line.cursorToX(c);
            const bool inLine = c < line.textStart() + line.textLength();
            const qreal next = inLine ? line.cursorToX(c + 1) : x + fontMetrics().averageCharWidth();
            rect = QRect(TextLeft() + int(std::min(x, next)), y + line.lineNumber() * pitch,
                         std::max(1, int(std::abs(next - x))), pitch);
        }
        return false;
    });
    return rect;
}

void TMemo::ShowPosition(qint64 position)
{
    if (m_hex)
        return m_hex->ShowPosition(position);
    if (!CharacterRect(position).isEmpty())
        return;
    SyncGeometry();
    Row at{m_layout.PieceAt(position), 0};
    const auto laid = m_layout.Layout(at.piece);
    at.row = laid->layout.lineForTextPosition(laid->CharAt(position - at.piece.begin)).lineNumber();
    if (!(at < Top()))
        m_layout.Move(at, -(PageRows() - 1));
    SetTop(at);
}

// ---------------------------------------------------------------------------
// Painting

void TMemo::paintEvent(QPaintEvent*)
{
    if (m_hex)
        return PaintHex();
    QPainter painter(viewport());
    // Scrolling is by whole rows: the top row starts below the margin, and
    // the rows of its line above it (which its layout would still draw into
    // the margin) stay out of sight.
    painter.setClipRect(QRect(0, Margin, viewport()->width(), viewport()->height() - Margin));
    const QPalette& pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    const int pitch = m_layout.Pitch();
    const int width = viewport()->width();
    const qint64 selStart = SelectionStart();
    const qint64 selEnd = SelectionEnd();
    const bool showCaret = hasFocus();
    const qint64 lastLine = m_log.LineCount() - 1;

    ForEachVisiblePiece([&](const LogLayout::Piece& piece, const LogLayout::Laid& laid, int y, int first, int last) {
        QList<QTextLayout::FormatRange> selections;
        if (selStart < selEnd && selStart <= piece.end && selEnd >= piece.begin) {
            const int from = laid.CharAt(std::max(selStart, piece.begin) - piece.begin);
            const int to = laid.CharAt(std::min(selEnd, piece.end) - piece.begin);
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = from;
                range.length = to - from;
                range.format.setBackground(pal.brush(QPalette::Highlight));
                range.format.setForeground(pal.brush(QPalette::HighlightedText));
                selections.append(range);
            }
            // A selected line break shows as a space's width after the line.
            if (piece.LastOfLine() && piece.line < lastLine && selEnd > piece.end && last == laid.Rows() - 1) {
                const QTextLine row = laid.layout.lineAt(last);
                painter.fillRect(QRectF(TextLeft() + row.naturalTextWidth(), y + last * pitch,
                                        fontMetrics().horizontalAdvance(QLatin1Char(' ')), pitch),
                                 pal.brush(QPalette::Highlight));
            }
        }
        const QRectF rows(0, y + first * pitch, width, (last - first + 1) * pitch);
        laid.layout.draw(&painter, QPointF(TextLeft(), y), selections, rows);
        PaintPictures(painter, piece, laid, y, first, last);
        PaintDecorations(painter, piece, y, first);
        if (showCaret && m_caret >= piece.begin &&
            (m_caret < piece.end || (m_caret == piece.end && piece.LastOfLine()))) {
            const int c = laid.CharAt(m_caret - piece.begin);
            const int row = laid.layout.lineForTextPosition(c).lineNumber();
            if (row >= first && row <= last)
                laid.layout.drawCursor(&painter, QPointF(TextLeft(), y), c, 1);
        }
        return true;
    });
}

// The layout leaves each control picture's cell empty; each is drawn here,
// selected or not, as a frame around its abbreviation.
void TMemo::PaintPictures(QPainter& painter, const LogLayout::Piece& piece, const LogLayout::Laid& laid, int y,
                          int first, int last) const
{
    if (laid.pictures.empty())
        return;
    const QPalette& pal = palette();
    const ControlPictures& pictures = m_layout.Pictures();
    const qint64 selStart = SelectionStart();
    const qint64 selEnd = SelectionEnd();
    const QString& text = laid.layout.text();
    for (const int c : laid.pictures) {
        const QTextLine line = laid.layout.lineForTextPosition(c);
        if (line.lineNumber() < first || line.lineNumber() > last)
            continue;
        const qint64 at = piece.begin + laid.byteOf[size_t(c)];
        const bool selected = at >= selStart && at < selEnd;
        const QRectF cell(std::floor(TextLeft() + line.cursorToX(c)), y + line.y(), pictures.CellWidth(),
                          m_layout.Pitch());
        pictures.Paint(painter, cell, y + line.y() + line.ascent(), text[c].unicode(),
                       pal.color(selected ? QPalette::HighlightedText : QPalette::Text),
                       pal.color(selected ? QPalette::Highlight : QPalette::Base));
    }
}

void TMemo::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    viewport()->update();
}

void TMemo::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_layout.Reset();
    viewport()->update();
}

void TMemo::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// ---------------------------------------------------------------------------
// Input

namespace {

bool IsMenuKey(const QKeyEvent* event)
{
    return (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) ||
           (event->key() == Qt::Key_Menu && (event->modifiers() & ~Qt::KeypadModifier) == 0);
}

bool IsLogKey(const QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Copy) ||
        event->matches(QKeySequence::Find) || event->matches(QKeySequence::Save) || IsMenuKey(event))
        return true;
    if (event->modifiers() & ~(Qt::ControlModifier | Qt::KeypadModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TMemo::event(QEvent* event)
{
    // The log's own keys win over shortcuts of the window.
    if (event->type() == QEvent::ShortcutOverride && IsLogKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    // Reading the log back may find no memory: the key, the click or the
    // scroll is then not done, and the window goes on.
    return Contained(true, [&] { return QAbstractScrollArea::event(event); });
}

bool TMemo::viewportEvent(QEvent* event)
{
    bool handled = true;
    if (!ContainedRun([&] { handled = QAbstractScrollArea::viewportEvent(event); })) {
        // A paint that found no memory for the blocks it shows leaves them
        // blank for now and tries again shortly.
        if (!m_repaint.isActive())
            m_repaint.start();
    }
    return handled;
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    if (!IsLogKey(event)) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::Find)) {
        if (m_findAction->isEnabled())
            m_findAction->trigger();
    } else if (event->matches(QKeySequence::Save)) {
        if (m_saveAction->isEnabled())
            m_saveAction->trigger();
    } else if (IsMenuKey(event)) {
        ShowContextMenu(KeyboardMenuPosition());
    } else {
        switch (event->key()) {
        case Qt::Key_Up:
            ScrollRows(-1);
            break;
        case Qt::Key_Down:
            ScrollRows(1);
            break;
        case Qt::Key_PageUp:
            ScrollRows(-PageRows());
            break;
        case Qt::Key_PageDown:
            ScrollRows(PageRows());
            break;
        case Qt::Key_Home:
            ScrollToStart();
            break;
        case Qt::Key_End:
            ScrollToEnd();
            break;
        default:
            break;
        }
    }
    event->accept();
}

void TMemo::wheelEvent(QWheelEvent* event)
{
    // As on a scroll bar: Shift or Ctrl turns a notch into a page.
    const bool pages = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
    const double rowsPerNotch = pages ? PageRows() : QApplication::wheelScrollLines();
    m_wheelRows += event->angleDelta().y() / 120.0 * rowsPerNotch;
    const double whole = std::trunc(m_wheelRows);
    m_wheelRows -= whole;
    if (whole != 0)
        ScrollRows(-qint64(whole));
    event->accept();
}

void TMemo::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const qint64 at = PositionAt(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier)
        m_caret = at;
    else
        m_anchor = m_caret = at;
    m_selecting = true;
    SelectionChanged();
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint at = event->position().toPoint();
    // Dragging past an edge scrolls a row at a time.
    if (at.y() < 0)
        ScrollRows(-1);
    else if (at.y() >= viewport()->height())
        ScrollRows(1);
    at.setY(std::clamp(at.y(), 0, viewport()->height() - 1));
    m_caret = PositionAt(at);
    SelectionChanged();
}

void TMemo::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    PublishSelection();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer, found within its piece; in hex, the byte.
    const qint64 at = PositionAt(event->position().toPoint());
    if (m_hex) {
        Select(at, at + 1);
        return PublishSelection();
    }
    SyncGeometry();
    const LogLayout::Piece piece = m_layout.PieceAt(at);
    const auto laid = m_layout.Layout(piece);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, laid->layout.text());
    const qint64 c = laid->CharAt(at - piece.begin);
    words.setPosition(c);
    const qint64 start = (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) ? c : words.toPreviousBoundary();
    words.setPosition(c);
    const qint64 end = words.toNextBoundary();
    if (start < 0 || end < 0)
        return;
    Select(laid->OffsetOf(int(start)), laid->OffsetOf(int(end)));
    PublishSelection();
}

void TMemo::CreateActions()
{
    // The shortcuts are shown in the menu; the keys themselves are taken in
    // keyPressEvent, so they act only while the log has the focus and never
    // twice.
    const auto make = [this](const QString& text, const QString& name, QKeySequence key = {}) {
        auto* action = new QAction(text, this);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setShortcutVisibleInContextMenu(true);
        return action;
    };
    m_copyAction = make(tr("&Copy"), QStringLiteral("LogCopy"), QKeySequence::Copy);
    connect(m_copyAction, &QAction::triggered, this, &TMemo::Copy);
    m_selectAllAction = make(tr("Select &All"), QStringLiteral("LogSelectAll"), QKeySequence::SelectAll);
    connect(m_selectAllAction, &QAction::triggered, this, &TMemo::SelectAll);
    m_findAction = make(tr("&Find\u2026"), QStringLiteral("LogFind"), QKeySequence::Find);
    connect(m_findAction, &QAction::triggered, this, [this] { FindWindow()->Open(); });
    m_saveAction = make(tr("&Save Log As\u2026"), QStringLiteral("LogSave"), QKeySequence::Save);
    m_saveAction->setEnabled(false);
    const auto check = [&](const QString& text, const QString& name) {
        QAction* action = make(text, name);
        action->setCheckable(true);
        return action;
    };
    m_timestampsAction = check(tr("Show &Timestamps"), QStringLiteral("LogShowTimestamps"));
    m_sentTextAction = check(tr("Show Se&nt Text"), QStringLiteral("LogShowSentText"));
    m_hexAction = check(tr("Show as &Hex"), QStringLiteral("LogShowHex"));
    connect(m_timestampsAction, &QAction::toggled, this, [this](bool on) {
        ContainedRun([&] { ViewChanged(on ? tr("Timestamps shown") : tr("Timestamps hidden")); });
    });
    connect(m_sentTextAction, &QAction::toggled, this, [this](bool on) {
        ContainedRun([&] { ViewChanged(on ? tr("Sent text shown") : tr("Sent text no longer shown")); });
    });
    connect(m_hexAction, &QAction::toggled, this, &TMemo::SetHex);
}

QPoint TMemo::KeyboardMenuPosition() const
{
    const QRect at = CharacterRect(m_caret);
    const QPoint local = at.isEmpty() ? QPoint(Margin, Margin) : at.bottomLeft();
    return viewport()->mapToGlobal(local);
}

void TMemo::ShowContextMenu(QPoint globalPos)
{
    m_copyAction->setEnabled(SelectionStart() != SelectionEnd());
    m_selectAllAction->setEnabled(!m_log.IsEmpty());
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("LogContextMenu"));
    menu->addActions({m_copyAction, m_selectAllAction, m_findAction, m_saveAction});
    menu->addSeparator();
    menu->addActions({m_timestampsAction, m_sentTextAction, m_hexAction});
    menu->popup(globalPos);
}

TFindWindow* TMemo::FindWindow()
{
    if (!m_findWindow)
        m_findWindow = new TFindWindow(this);
    return m_findWindow;
}

void TMemo::contextMenuEvent(QContextMenuEvent* event)
{
    ShowContextMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : KeyboardMenuPosition());
}
