/*
 * Exposes a TEdit to screen readers as an editable text. Qt's accessibility layer asks the
 * installed factory for an interface, which keeps no text of its own and asks the control each
 * time. Reads go through Content(), whose length bounds the offsets taken in and handed out, while
 * cursor and selection come from the line edit itself. Edits all end in replaceText(), which
 * rebuilds the content and sets it whole.
 */
#include "EditAccessible.h"

#include "controls/Edit.h"
#include "controls/MaskEdit.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

QAccessibleInterface* EditAccessibleFactory(const QString&, QObject* object)
{
    if (auto* edit = qobject_cast<TEdit*>(object))
        return new TEditAccessible(edit);
    // Null leaves the object to the other factories, so other widgets keep their usual interfaces.
    return nullptr;
}

} // namespace

void InstallEditAccessibility()
{
    // Each TEdit constructor may call this; the static's initializer runs once, so the factory is
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(EditAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TEditAccessible::TEditAccessible(TEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

TEdit* TEditAccessible::Edit() const
{
    return static_cast<TEdit*>(widget());
}

// Empty while the field holds a prompt, which text() gives as the description instead. For a long
// text this is the shown summary, so offsets count within the summary, not the whole text.
QString TEditAccessible::Content() const
{
    if (Edit()->HoldsPrompt())
        return {};
    if (const auto* mask = qobject_cast<const TMaskEdit*>(Edit()))
        return mask->Text();
    return Edit()->text();
}

QString TEditAccessible::Prompt() const
{
    return Edit()->HoldsPrompt() ? Edit()->text() : QString();
}

void TEditAccessible::SetContent(const QString& text)
{
    // The mask control takes its text through its own SetText(), the counterpart of the Text()
    // that Content() reads.
    if (auto* mask = qobject_cast<TMaskEdit*>(Edit()))
        mask->SetText(text);
    else
        Edit()->setText(text);
}

void* TEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The casts matter: the result travels as void*, so it must already point at the requested
    // base class, whose address may differ from this object's.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // A long text is edited as one piece through keys, not through this
    // interface (see TEdit), but the field is still one to type in.
    state.editable = !Edit()->isReadOnly() || Edit()->HoldsLongText();
    state.selectableText = true;
    state.passwordEdit = Edit()->echoMode() != QLineEdit::Normal;
    return state;
}

QString TEditAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Value:
        return Content();
    case QAccessible::Description:
        if (const QString prompt = Prompt(); !prompt.isEmpty())
            return prompt;
        return QAccessibleWidget::text(t);
    default:
        return QAccessibleWidget::text(t);
    }
}

void TEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !Edit()->hasSelectedText())
        return;
    // Content may be shorter than the shown text: with 5 characters, a selection of 3 to 8 is
    // reported as 3 to 5.
    const int size = characterCount();
    *startOffset = std::min(Edit()->selectionStart(), size);
    *endOffset = std::min(Edit()->selectionEnd(), size);
}

int TEditAccessible::selectionCount() const
{
    int start = 0;
    int end = 0;
    selection(0, &start, &end);
    // A selection lying wholly past the content is clamped to an empty range and counts as none.
    return start < end ? 1 : 0;
}

void TEditAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        Edit()->deselect();
}

void TEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const int size = characterCount();
    startOffset = std::clamp(startOffset, 0, size);
    endOffset = std::clamp(endOffset, 0, size);
    // A negative length selects backwards: offsets 7 and 3 give start 7, length -4, and leave the
    // cursor at 3.
    Edit()->setSelection(startOffset, endOffset - startOffset);
}

int TEditAccessible::cursorPosition() const
{
    return std::min(Edit()->cursorPosition(), characterCount());
}

void TEditAccessible::setCursorPosition(int position)
{
    Edit()->setCursorPosition(std::clamp(position, 0, characterCount()));
}

QString TEditAccessible::text(int startOffset, int endOffset) const
{
    const QString content = Content();
    startOffset = std::clamp(startOffset, 0, int(content.size()));
    // The start is clamped first, as it is the lower bound here; a reversed range therefore yields
    // an empty string.
    endOffset = std::clamp(endOffset, startOffset, int(content.size()));
    return content.mid(startOffset, endOffset - startOffset);
}

int TEditAccessible::characterCount() const
{
    return int(Content().size());
}

// Measured from the caret, whose place the field knows however far it has
// scrolled its text.
QRect TEditAccessible::characterRect(int offset) const
{
    const QString shown = Edit()->text();
    if (offset < 0 || offset >= characterCount())
        return {};
    const QFontMetrics metrics(Edit()->font());
    const QRect caret = Edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int cursor = Edit()->cursorPosition();
    // Adds the width of the text between caret and offset, or subtracts it when the offset lies
    // before. With the caret at x 50, cursor 4, offset 2 and characters 8 pixels wide, x is 50 -
    // 16 = 34.
    const int x = caret.x() + (offset >= cursor ? metrics.horizontalAdvance(shown.mid(cursor, offset - cursor))
                                                : -metrics.horizontalAdvance(shown.mid(offset, cursor - offset)));
    // At least one pixel wide, so that a character without an advance still has a rectangle.
    const QRect rect(x, caret.y(), std::max(1, metrics.horizontalAdvance(shown.at(offset))), caret.height());
    return QRect(Edit()->mapToGlobal(rect.topLeft()), rect.size());
}

int TEditAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = Edit()->mapFromGlobal(point);
    if (!Edit()->rect().contains(local))
        return -1;
    return std::min(Edit()->cursorPositionAt(local), characterCount());
}

void TEditAccessible::scrollToSubstring(int, int endIndex)
{
    // The line edit scrolls to keep its cursor in view, so this moves the cursor and drops any
    // selection.
    setCursorPosition(endIndex);
}

QString TEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = std::clamp(offset, 0, characterCount());
    return {};
}

void TEditAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void TEditAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void TEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // A held long text makes the field read-only, so it is refused here although state() reports
    // it editable. A disabled field is refused too, which keeps a prompt from being overwritten.
    if (Edit()->isReadOnly() || !Edit()->isEnabled())
        return;
    QString content = Content();
    startOffset = std::clamp(startOffset, 0, int(content.size()));
    endOffset = std::clamp(endOffset, startOffset, int(content.size()));
    // Replacing 1 to 3 of "abcd" with "X" sets "aXd". Equal offsets insert, and an empty text
    // deletes.
    SetContent(content.replace(startOffset, endOffset - startOffset, text));
}
