#include "Edit.h"

#include "controls/EditAccessible.h"

#include <QKeyEvent>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace {

// Characters removed plus characters inserted between two texts: what a
// single edit adds to the undo history.
qsizetype EditedCharacters(const QString& before, const QString& after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    const auto prefix =
        std::mismatch(before.cbegin(), before.cbegin() + shorter, after.cbegin()).first - before.cbegin();
    const auto suffix = std::mismatch(before.crbegin(), before.crbegin() + (shorter - prefix), after.crbegin()).first -
                        before.crbegin();
    return (before.size() - prefix - suffix) + (after.size() - prefix - suffix);
}

} // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    // Qt stops at 32767 characters by default; a pasted request may be longer.
    setMaxLength(std::numeric_limits<int>::max());
    InstallEditAccessibility();
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) { CountEdit(now); });
    // Comes after textChanged, so an edit sees the selection it replaced.
    connect(this, &QLineEdit::selectionChanged, this, [this] { m_selectionBefore = selectionLength(); });
}

void TEdit::NoteShownEnabled()
{
    if (isEnabled() && isVisible())
        m_shownEnabled = true;
}

void TEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        NoteShownEnabled();
}

void TEdit::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    NoteShownEnabled();
}

void TEdit::CountEdit(const QString& now)
{
    if (!isUndoAvailable() && !isRedoAvailable())
        m_undoCharacters = 0; // setText() began a new history
    else {
        // An edit with a selection removed all of it, even when what came
        // in its place is the same text.
        const qsizetype replacing = 2 * m_selectionBefore + now.size() - m_lastText.size();
        m_undoCharacters += std::max(EditedCharacters(m_lastText, now), replacing);
    }
    m_lastText = now;
    if (m_undoCharacters <= MaxUndoCharacters || m_forgetQueued)
        return;
    // Not inside the control's own change, which is still under way.
    m_forgetQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { ForgetUndoHistory(); }, Qt::QueuedConnection);
}

void TEdit::ForgetUndoHistory()
{
    m_forgetQueued = false;
    if (m_undoCharacters <= MaxUndoCharacters)
        return;
    const int cursor = cursorPosition();
    const int start = selectionStart();
    const int length = static_cast<int>(selectedText().size());
    setText(text()); // the same text: only the history goes
    if (length > 0 && cursor == start)
        setSelection(start + length, -length);
    else if (length > 0)
        setSelection(start, length);
    else
        setCursorPosition(cursor);
    m_undoCharacters = 0;
}

TEventBase* TEdit::FindEvent(const QByteArray& name)
{
    return name == "OnKeyPress" ? &OnKeyPress : nullptr;
}

std::optional<QChar> TEdit::TypedChar(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(13);
    case Qt::Key_Backspace:
        return QChar(8);
    case Qt::Key_Escape:
        return QChar(27);
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return std::nullopt;
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() == 1)
        return text.front();
    return std::nullopt;
}

std::optional<QChar> TEdit::RunKeyPress(QKeyEvent* event, bool& alive)
{
    alive = true;
    std::optional<QChar> key = TypedChar(event);
    if (!key)
        return key;
    QPointer<TEdit> self(this);
    QChar k = *key;
    OnKeyPress(this, k);
    alive = !self.isNull();
    return k;
}

void TEdit::keyPressEvent(QKeyEvent* event)
{
    bool alive = true;
    const std::optional<QChar> original = TypedChar(event);
    const std::optional<QChar> key = RunKeyPress(event, alive);
    if (!alive)
        return;
    if (key && key->isNull()) {
        event->accept();
        return;
    }
    if (key && original && *key != *original && key->isPrint()) {
        insert(QString(*key));
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
