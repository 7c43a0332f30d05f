/*
 * Puts a row of digit places behind a line edit. Key presses and pastes change m_places first, and
 * Show() then rewrites the whole visible text from it, so the value is read from the places and
 * not from the line edit. m_modified records a change by the user and decides whether Escape
 * restores the places saved on entry and whether leaving the field checks them.
 */
#include "MaskEdit.h"

#include "Controls.h"
#include "Exceptions.h"
#include "HandlerBoundary.h"
#include "SysUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>

TMaskEdit::TMaskEdit(QWidget* parent) : TEdit(parent)
{
    // Every change goes through the places; Qt's own editing paths that
    // would bypass them are closed.
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void TMaskEdit::SetEditMask(const QString& mask)
{
    // Read under the old mask, since the next line replaces the places; a mask that MaskPlaces
    // refuses throws there and leaves the field unchanged.
    const QString text = Text();
    m_places = MaskPlaces(mask);
    m_editMask = mask;
    SetText(text);
}

QString TMaskEdit::Text() const
{
    return m_places.Text();
}

void TMaskEdit::SetText(const QString& text)
{
    m_places.SetText(text);
    Show(0);
}

void TMaskEdit::ValidateEdit()
{
    // A field the user has not changed may be left even with required places blank.
    if (!m_modified || m_places.IsValid())
        return;
    Beep();
    if (!CanFocus(this))
        throw EInvalidOperation(QByteArray("Cannot focus a disabled or invisible window"));
    // Set before setFocus(), which can deliver focusInEvent() at once: the places saved at first
    // entry must survive for Escape.
    m_reEntering = true;
    setFocus(Qt::OtherFocusReason);
    throw EDBEditError(QByteArray(InvalidInputMessage));
}

void TMaskEdit::Show(qsizetype cursor)
{
    QLineEdit::setText(m_places.Shown());
    // setText() leaves the cursor at the end, so it is placed afterwards.
    setCursorPosition(static_cast<int>(cursor));
}

void TMaskEdit::TypeDigit(QChar c)
{
    qsizetype at = cursorPosition();
    if (hasSelectedText()) {
        at = selectionStart();
        m_places.Blank(at, at + selectedText().size());
    }
    if (!m_places.Type(at, c)) {
        Beep();
        return;
    }
    m_modified = true;
    // With 12345 shown and 234 selected, typing 9 leaves 1, 9, two blanks and 5, with the cursor
    // after the 9.
    Show(at + 1);
}

void TMaskEdit::Erase(bool backwards)
{
    qsizetype at = cursorPosition();
    if (hasSelectedText()) {
        at = selectionStart();
        m_places.Blank(at, at + selectedText().size());
    } else if (backwards) {
        if (at == 0)
            return;
        // Backspace in 123 with the cursor before the 3 blanks the 2 and leaves the cursor on that
        // place.
        --at;
        m_places.Blank(at, at + 1);
    } else {
        if (at >= m_places.Size())
            return;
        m_places.Blank(at, at + 1);
    }
    m_modified = true;
    Show(at);
}

void TMaskEdit::PasteDigits()
{
    const QString pasted = QApplication::clipboard()->text();
    // Pasting 12-34 enters 1 and 2, then beeps and stops at the dash; what was typed stays.
    for (QChar c : pasted) {
        if (c < u'0' || c > u'9') {
            Beep();
            break;
        }
        TypeDigit(c);
    }
}

void TMaskEdit::keyPressEvent(QKeyEvent* event)
{
    bool alive = true;
    const std::optional<QChar> key = RunKeyPress(event, alive);
    if (!alive)
        return;
    // Accepted up front, so the returns below consume the key unless they call ignore(), which
    // offers it to the parent widget.
    event->accept();
    if (key && key->isNull())
        return;

    if (event->matches(QKeySequence::Paste)) {
        PasteDigits();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        copy();
        Erase(false);
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        Erase(false);
        return;
    }
    if (key) {
        switch (key->unicode()) {
        case 8:
            Erase(true);
            return;
        case 27:
            if (m_modified) {
                m_places.SetShown(m_oldPlaces);
                m_modified = false;
                Show(0);
                selectAll();
            } else {
                event->ignore();
            }
            return;
        case 13:
            event->ignore();
            return;
        default:
            if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
                event->ignore();
                return;
            }
            TypeDigit(*key);
            return;
        }
    }
    // Keys that type nothing: cursor movement and selection are the line
    // edit's; anything that would edit (undo, redo, kill line) is refused.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::DeleteEndOfLine) || event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfWord)) {
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TMaskEdit::focusInEvent(QFocusEvent* event)
{
    if (!m_reEntering)
        m_oldPlaces = m_places.Shown();
    m_reEntering = false;
    QLineEdit::focusInEvent(event);
}

void TMaskEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Only a move to another control of the window validates; switching to
    // another window or opening a menu does not.
    switch (event->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return;
    default:
        break;
    }
    // Qt event handlers must not let exceptions out, and a failed check throws.
    HandlerBoundary::run([this] { ValidateEdit(); });
}
