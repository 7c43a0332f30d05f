#include "Edit.h"

#include "controls/EditAccessible.h"

#include <QKeyEvent>
#include <QPointer>

#include <limits>

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    // Qt stops at 32767 characters by default; a pasted request may be longer.
    setMaxLength(std::numeric_limits<int>::max());
    InstallEditAccessibility();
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
