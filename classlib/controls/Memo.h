#pragma once

#include "controls/LogDecorations.h"
#include "controls/LogLayout.h"
#include "log/LogRoom.h"
#include "log/LogText.h"
#include "log/Utf8.h"

#include "ReceivedText.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

class HexView;
class LogCopy;
class QAction;
class QPainter;
class TFindWindow;

// The read-only log: lines are added at the end and, while nothing is
// selected, the caret follows them. It keeps the bytes as they came (in
// memory within a budget, the rest in a sealed spill file; see LogText) and
// decodes them only for display.
//
// The view is built for logs of any size: it keeps nothing per line but the
// log's own index, lays out and paints only the rows on screen, and paints
// at most once a frame however fast lines arrive. Word wrap is always on and
// there are no scroll bars; the wheel and the keys scroll. Positions (the
// caret and the selection) are byte offsets into Text() that fall between
// characters.
//
// Its ReadRoom() hands out the buffers a socket reads into, from the log's
// own memory, and holds reading back while the log has no room (see
// LogRoom); the log says so once when memory or disk are used up.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // Adds a line of the program's own (see LogText). With nothing
    // selected the caret moves to the end; a selection stays where it is.
    // The view follows the end while it shows the end.
    void AddLine(QByteArray line);
    // Adds what a read returned as a received line, stamped with when the
    // read returned, in place when it was read into ReadRoom()'s memory;
    // nothing when the read could not be made for want of a buffer.
    void AddLine(const TReceivedText& text);
    // A text the user sent, exactly as it went, while Show Sent Text is on
    // (as a terminal's local echo); nothing otherwise.
    void AddSent(const QByteArray& text);
    void Clear();
    // The buffers a reader takes its memory from (a socket's
    // ReceiveBuffers), and the log's say in when it reads.
    LogRoom* ReadRoom() { return &m_room; }
    // All the bytes, and all of them as they read on screen (line breaks as
    // '\n'): for small logs, such as those of tests.
    QByteArray Text() const { return m_log.ReadAll(); }
    QString DisplayText() const { return Utf8::DisplayText(m_log.ReadAll()); }
    const LogText& Log() const { return m_log; }
    // What is shown before entries (times, the sent marker), and offsets
    // as shown with them: what screen readers and copies get.
    const LogDecorations& Decorations() const { return m_decorations; }

    // Selections above this many bytes are not put on the clipboard (it
    // would take twice that in memory when pasted); the log says so.
    static constexpr qint64 CopyLimit = qint64(64) << 20;

    bool HasScrollBars() const;

    // The commands of the log's context menu (right click, Shift+F10, the
    // Menu key), kept for the window's life. Find opens FindWindow(); Save
    // is LogSaveCommand's, which enables it; the three views are check
    // items, off at start and never stored.
    QAction* FindAction() const { return m_findAction; }
    QAction* SaveAction() const { return m_saveAction; }
    QAction* TimestampsAction() const { return m_timestampsAction; }
    QAction* SentTextAction() const { return m_sentTextAction; }
    QAction* HexAction() const { return m_hexAction; }
    // Opens the context menu at `globalPos` (from the keyboard: beside the
    // caret, or the log's top left corner when the caret is off screen).
    void ShowContextMenu(QPoint globalPos);
    // The log's find window, made when first asked for.
    TFindWindow* FindWindow();
    // The hex view while Show as Hex is on (see HexView), else null.
    const HexView* Hex() const { return m_hex.get(); }

    // The selection runs from the anchor to the caret.
    qint64 Caret() const { return m_caret; }
    qint64 Anchor() const { return m_anchor; }
    qint64 SelectionStart() const { return std::min(m_anchor, m_caret); }
    qint64 SelectionEnd() const { return std::max(m_anchor, m_caret); }
    void Select(qint64 anchor, qint64 caret);
    void SelectAll();
    QString SelectedText() const;
    // Puts the selection on the clipboard. The text is decoded only when
    // someone pastes it, so copying any amount takes no time.
    void Copy();

    // Scrolling, in rows (positive: towards the end).
    void ScrollRows(qint64 rows);
    void ScrollToStart();
    void ScrollToEnd();
    bool AtStart() const;
    bool AtEnd() const;
    // Rows that fit on screen whole.
    int PageRows() const;
    // The first line with a row on screen.
    qint64 FirstVisibleLine() const;

    // The text of the rows on screen as they are drawn: lines separated by
    // '\n', the rows of one line joined.
    QString VisibleText() const;

    // The position under a point of the viewport.
    qint64 PositionAt(QPoint point) const;
    // Where the character at `position` is drawn in the viewport; empty
    // when it is not on screen.
    QRect CharacterRect(qint64 position) const;
    // Where unit `unit` of what is shown before the entry at `entryBegin`
    // is drawn; empty when it is not on screen.
    QRect DecorationRect(qint64 entryBegin, int unit) const;
    // Scrolls the least so that `position` is on screen.
    void ShowPosition(qint64 position);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Space around the text, as a plain text editor leaves it.
    static constexpr int Margin = 4;
    using Row = LogLayout::Row;
    // Visits the rows on screen from the top: (piece's layout, its top y in
    // the viewport, first and last row shown); stops when `visit` says so.
    template <class Visit> void ForEachVisiblePiece(Visit visit) const;
    Row Top() const;
    void SetTop(const Row& top);
    void SyncGeometry() const;
    void PaintPictures(QPainter& painter, const LogLayout::Piece& piece, const LogLayout::Laid& laid, int y, int first,
                       int last) const;
    void ScheduleFrame();
    void Frame();
    void SelectionChanged();
    void PublishSelection();
    int TextWidth() const;
    // The column left of the text for what is shown before entries, and
    // where the text starts.
    int Gutter() const;
    int TextLeft() const;
    void PaintDecorations(QPainter& painter, const LogLayout::Piece& piece, int y, int first) const;
    // A view was switched: the same line stays on top, and it is said.
    void ViewChanged(const QString& news);
    void DetachCopies() noexcept;
    void Add(QByteArray line, LogEntryKind kind, qint64 microseconds);
    void Announce(QByteArrayView line);
    void Notice(const QByteArray& text);
    void CreateActions();
    QPoint KeyboardMenuPosition() const;
    // Show as Hex (MemoHex.cpp): switching, and what the text view does
    // differently while it is on.
    void SetHex(bool on);
    void PaintHex();
    void CopyHex();
    void PublishHexSelection();
    qint64 TopOffset() const;
    void ShowAtTop(qint64 offset);
    // An offset as screen readers count them in the view shown.
    int AccessibleOffset(qint64 position) const;

    LogText m_log;
    LogDecorations m_decorations{m_log};
    QPointer<LogCopy> m_copies[2]; // on the clipboard and the selection
    mutable LogLayout m_layout;
    bool m_followEnd = true;
    Row m_top;
    qint64 m_anchor = 0;
    qint64 m_caret = 0;
    bool m_selecting = false;
    double m_wheelRows = 0; // wheel turned but not yet a whole row
    QTimer m_frame;
    QTimer m_repaint; // after a paint that found no memory
    QElapsedTimer m_sinceFrame;
    int m_busyFrames = 0;   // frames in a row that lines kept coming for
    qint64 m_announced = 0; // bytes already reported to screen readers
    LogRoom m_room{m_log};  // whether the socket may read more now
    QAction* m_copyAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    QAction* m_findAction = nullptr;
    QAction* m_saveAction = nullptr;
    QAction* m_timestampsAction = nullptr;
    QAction* m_sentTextAction = nullptr;
    QAction* m_hexAction = nullptr;
    TFindWindow* m_findWindow = nullptr;
    std::unique_ptr<HexView> m_hex;
    qint64 m_textTop = -1; // the text view's top when hex came on
};
