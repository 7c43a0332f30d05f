#include "Edit.h"

#include "Exceptions.h"
#include "HandlerBoundary.h"
#include "controls/EditAccessible.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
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

// Whether a text of `characters` UTF-16 units may be long: its UTF-8 form
// has at most three bytes for each.
bool MayBeLong(qsizetype characters)
{
    return characters * 3 > LongText::Threshold;
}

// What a long text's summary may show of its start, and the line edit's
// own padding either side of its text.
constexpr qsizetype SummaryCharacters = 200;
constexpr int SummaryPadding = 4;

bool PlainKey(const QKeyEvent* event)
{
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    // Qt stops at 32767 characters by default; a pasted request may be longer.
    setMaxLength(std::numeric_limits<int>::max());
    InstallEditAccessibility();
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) { TextChanged(now); });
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

// ---------------------------------------------------------------------------
// The text, long or not

QString TEdit::Text() const
{
    return HoldsLongText() ? QString::fromUtf8(m_long) : text();
}

QByteArray TEdit::TextBytes() const
{
    return HoldsLongText() ? m_long : LongText::Utf8Join({text()});
}

void TEdit::SetText(const QString& text)
{
    if (MayBeLong(text.size()) && LongText::Utf8Size(text) > LongText::Threshold)
        SetTextBytes(LongText::Utf8Join({text}));
    else
        setText(text);
}

void TEdit::SetTextBytes(const QByteArray& utf8)
{
    if (utf8.size() <= LongText::Threshold) {
        setText(QString::fromUtf8(utf8));
        return;
    }
    ForgetLongUndo(false);
    m_history.Stop();
    Show(utf8);
}

void TEdit::Show(QByteArray utf8)
{
    m_ownChange = true;
    if (utf8.size() > LongText::Threshold) {
        m_long = std::move(utf8);
        setReadOnly(true); // edits come through LongTextKey() and Insert()
        setText(Summary());
        end(false);
    } else {
        m_long = QByteArray();
        setReadOnly(false);
        setText(QString::fromUtf8(utf8));
    }
    m_ownChange = false;
}

QString TEdit::Summary() const
{
    // As much of the start as fits before the size, so that both show.
    const QString note = LongText::SizeNote(m_long.size());
    const QFontMetrics metrics(font());
    const QMargins margins = textMargins();
    const int room = contentsRect().width() - margins.left() - margins.right() - 2 * SummaryPadding -
                     metrics.horizontalAdvance(note);
    const QString start = LongText::Start(m_long, SummaryCharacters);
    return metrics.elidedText(start, Qt::ElideRight, std::max(room, metrics.averageCharWidth() * 8)) + note;
}

void TEdit::TextChanged(const QString& now)
{
    if (!m_ownChange) {
        // setText() from outside, or the user's own edit of a short text.
        const bool newHistory = !isUndoAvailable() && !isRedoAvailable();
        if (HoldsLongText()) {
            m_long = QByteArray();
            setReadOnly(false);
        }
        ForgetLongUndo(!newHistory);
        m_history.Stop();
        // Whatever way a long text came in that Insert() did not see (an
        // input method, a screen reader), it is held aside once the change
        // is over.
        if (MayBeLong(now.size()) && LongText::Utf8Size(now) > LongText::Threshold) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!HoldsLongText() && LongText::Utf8Size(text()) > LongText::Threshold)
                        Show(LongText::Utf8Join({text()}));
                },
                Qt::QueuedConnection);
        }
    }
    CountEdit(now);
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
    m_ownChange = true;
    setText(text()); // the same text: only the history goes
    m_ownChange = false;
    if (length > 0 && cursor == start)
        setSelection(start + length, -length);
    else if (length > 0)
        setSelection(start, length);
    else
        setCursorPosition(cursor);
    m_undoCharacters = 0;
}

// ---------------------------------------------------------------------------
// Changes that may make or touch a long text

void TEdit::CheckSize(qsizetype bytes) const
{
    if (m_maxTextBytes > 0 && bytes > m_maxTextBytes) {
        throw Exception(QStringLiteral("Too long: the text would be %1 bytes, and at most %2 can be sent at once; "
                                       "nothing was added to the field")
                            .arg(bytes)
                            .arg(m_maxTextBytes));
    }
}

void TEdit::Insert(const QString& piece, qsizetype pieceBytes)
{
    const qsizetype added = pieceBytes >= 0 ? pieceBytes : LongText::Utf8Size(piece);
    if (HoldsLongText()) {
        QByteArray bytes = LongText::Utf8Join({piece});
        if (hasSelectedText()) {
            // The summary stands for the whole text.
            CheckSize(added);
            ChangeLongText(LongText::Change::Replace(std::move(bytes)));
        } else {
            CheckSize(m_long.size() + added);
            ChangeLongText(LongText::Change::Append(std::move(bytes)));
        }
        return;
    }
    const QString before = text();
    const qsizetype from = hasSelectedText() ? selectionStart() : cursorPosition();
    const qsizetype replaced = selectedText().size();
    const qsizetype after = LongText::Utf8Size(before) - LongText::Utf8Size(selectedText()) + added;
    CheckSize(after);
    if (after <= LongText::Threshold) {
        insert(piece);
        return;
    }
    // The new text in UTF-8, written once: a copy more of many MiB is
    // mostly page faults on fresh memory, which is what a paste waits for.
    ChangeLongText(LongText::Change::Replace(
        LongText::Utf8Join({QStringView(before).first(from), piece, QStringView(before).sliced(from + replaced)})));
}

void TEdit::ChangeLongText(const LongText::Change& change)
{
    QByteArray whole = TextBytes();
    m_long = QByteArray(); // the one reference left, so appending needs no copy
    m_longUndo = change.Apply(whole);
    m_longRedo.reset();
    m_history.Stop();
    Show(std::move(whole));
}

bool TEdit::TakesOwnUndo(bool redo) const
{
    const std::optional<LongText::Change>& own = redo ? m_longRedo : m_longUndo;
    if (!own)
        return false;
    return HoldsLongText() || !(redo ? isRedoAvailable() : isUndoAvailable());
}

bool TEdit::CanUndo(bool redo) const
{
    return TakesOwnUndo(redo) || (redo ? isRedoAvailable() : isUndoAvailable());
}

void TEdit::Undo(bool redo)
{
    if (TakesOwnUndo(redo))
        UndoLongText(redo);
    else if (redo)
        QLineEdit::redo();
    else
        QLineEdit::undo();
}

void TEdit::UndoLongText(bool redo)
{
    std::optional<LongText::Change>& from = redo ? m_longRedo : m_longUndo;
    if (!from)
        return;
    QByteArray whole = TextBytes();
    m_long = QByteArray();
    LongText::Change inverse = from->Apply(whole);
    from.reset();
    (redo ? m_longUndo : m_longRedo) = std::move(inverse);
    m_history.Stop();
    Show(std::move(whole));
}

void TEdit::ForgetLongUndo(bool relativeOnly)
{
    for (std::optional<LongText::Change>* change : {&m_longUndo, &m_longRedo}) {
        if (*change && (!relativeOnly || (*change)->Relative()))
            change->reset();
    }
}

void TEdit::CopyLongText()
{
    QGuiApplication::clipboard()->setText(Text());
}

void TEdit::Paste(QClipboard::Mode mode)
{
    if (isReadOnly() && !HoldsLongText())
        return;
    HandlerBoundary::run([&] {
        const QString clip = QGuiApplication::clipboard()->text(mode);
        if (clip.isEmpty() && !hasSelectedText())
            return;
        // Qt's own paste (a step of its own in the undo history) while the
        // text stays short.
        const qsizetype clipBytes = LongText::Utf8Size(clip);
        if (mode == QClipboard::Clipboard && !HoldsLongText()) {
            const qsizetype after = LongText::Utf8Size(text()) - LongText::Utf8Size(selectedText()) + clipBytes;
            if (after <= LongText::Threshold && (m_maxTextBytes == 0 || after <= m_maxTextBytes)) {
                QLineEdit::paste();
                return;
            }
        }
        Insert(clip, clipBytes);
    });
}

// The keys of a long text; whether the key was taken.
bool TEdit::LongTextKey(QKeyEvent* event, const std::optional<QChar>& key)
{
    using Change = LongText::Change;
    if (event->matches(QKeySequence::Copy)) {
        CopyLongText();
    } else if (event->matches(QKeySequence::Cut)) {
        CopyLongText();
        ChangeLongText(Change::Replace({}));
    } else if (event->matches(QKeySequence::Undo)) {
        UndoLongText(false);
    } else if (event->matches(QKeySequence::Redo)) {
        UndoLongText(true);
    } else if (event->key() == Qt::Key_Delete || (key && *key == QChar(8))) {
        if (hasSelectedText())
            ChangeLongText(Change::Replace({}));
        else if (key)
            ChangeLongText(Change::Chop(LongText::LastCharacterSize(m_long)));
    } else if (event->matches(QKeySequence::DeleteStartOfWord) || event->matches(QKeySequence::DeleteEndOfWord) ||
               event->matches(QKeySequence::DeleteEndOfLine) || event->matches(QKeySequence::DeleteCompleteLine)) {
        // Nothing to do by words in a text that is not shown.
    } else if (key && key->isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        HandlerBoundary::run([&] { Insert(QString(*key)); });
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The history of sent texts

void TEdit::RememberText()
{
    m_history.Add(TextBytes());
}

bool TEdit::WalkHistory(const QKeyEvent* event, const std::optional<QChar>& key)
{
    if (!PlainKey(event))
        return false;
    std::optional<QByteArray> shown;
    if (event->key() == Qt::Key_Up) {
        if (m_history.Count() == 0)
            return false;
        shown = m_history.Older(TextBytes());
        if (!shown)
            return true; // at the oldest
    } else if (event->key() == Qt::Key_Down) {
        if (!m_history.Walking())
            return false;
        shown = m_history.Newer();
    } else if (key && *key == QChar(27)) {
        if (!m_history.Walking())
            return false;
        shown = m_history.Abandon();
    } else {
        return false;
    }
    ForgetLongUndo(false);
    Show(*shown);
    end(false);
    return true;
}

// ---------------------------------------------------------------------------
// Events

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
    if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) ||
        (event->key() == Qt::Key_Menu && PlainKey(event))) {
        const QPoint at = cursorRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
        contextMenuEvent(&menu);
        return;
    }
    if (WalkHistory(event, key))
        return;
    if (event->matches(QKeySequence::Paste)) {
        Paste();
        return;
    }
    if (HoldsLongText() && LongTextKey(event, key))
        return;
    if (!HoldsLongText() && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
        Undo(event->matches(QKeySequence::Redo));
        return;
    }
    if (key && original && *key != *original && key->isPrint()) {
        HandlerBoundary::run([&] { Insert(QString(*key)); });
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

QMenu* TEdit::CreateContextMenu()
{
    // Qt's menu, item for item (its own cannot be told which paste to use),
    // with undo, copying and pasting that know long texts.
    auto* menu = new QMenu(this);
    const bool longText = HoldsLongText();
    const bool editable = !isReadOnly() || longText;
    const bool selected = hasSelectedText() || longText;
    const bool normal = echoMode() == QLineEdit::Normal;
    const auto add = [this, menu](const char* name, const QString& text, QKeySequence::StandardKey key, bool enabled,
                                  auto slot) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(shortcut.isEmpty() ? text : text + u'\t' + shortcut);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    if (editable) {
        add("edit-undo", tr("&Undo"), QKeySequence::Undo, longText ? m_longUndo.has_value() : CanUndo(false),
            [this] { Undo(false); });
        add("edit-redo", tr("&Redo"), QKeySequence::Redo, longText ? m_longRedo.has_value() : CanUndo(true),
            [this] { Undo(true); });
        menu->addSeparator();
        add("edit-cut", tr("Cu&t"), QKeySequence::Cut, selected && normal, [this] {
            if (HoldsLongText()) {
                CopyLongText();
                ChangeLongText(LongText::Change::Replace({}));
            } else {
                cut();
            }
        });
    }
    add("edit-copy", tr("&Copy"), QKeySequence::Copy, selected && normal, [this] {
        if (HoldsLongText())
            CopyLongText();
        else
            copy();
    });
    if (editable) {
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        add("edit-paste", tr("&Paste"), QKeySequence::Paste, clip && clip->hasText(), [this] { Paste(); });
        add("edit-delete", tr("Delete"), QKeySequence::UnknownKey, selected && !text().isEmpty(), [this] {
            if (HoldsLongText())
                ChangeLongText(LongText::Change::Replace({}));
            else
                del();
        });
    }
    menu->addSeparator();
    add("select-all", tr("Select All"), QKeySequence::SelectAll,
        !text().isEmpty() && selectedText().size() != text().size(), [this] { selectAll(); });
    if (const QList<QAction*> own = actions(); !own.isEmpty()) {
        menu->addSeparator();
        menu->addActions(own);
    }
    return menu;
}

void TEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // A middle click pastes the selection's clipboard, as Qt does, but
    // bounded and with long texts held aside.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
        (!isReadOnly() || HoldsLongText())) {
        if (!HoldsLongText())
            deselect();
        Paste(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TEdit::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (!HoldsLongText() && data && data->hasText() && event->source() != this && MayBeLong(data->text().size())) {
        // Dropped like a paste where it falls.
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        deselect();
        HandlerBoundary::run([&] { Insert(data->text()); });
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dropEvent(event);
}
