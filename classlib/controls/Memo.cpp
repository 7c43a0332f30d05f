#include "Memo.h"

#include <QScrollBar>
#include <QTextCursor>

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);  // selectable, but never reached by Tab
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
}

void TMemo::AddLine(QByteArrayView line)
{
    const qsizetype before = m_log.Bytes().size();
    m_log.AddLine(line);
    const QByteArrayView added = QByteArrayView(m_log.Bytes()).sliced(before);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(LogText::DisplayText(added));
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

void TMemo::Clear()
{
    m_log.Clear();
    clear();
}

bool TMemo::HasScrollBars() const
{
    return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff || horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}
