#pragma once

#include "Event.h"
#include "controls/LongText.h"
#include "controls/TextHistory.h"

#include <QClipboard>
#include <QLineEdit>

#include <optional>

class QKeyEvent;
class QMenu;

// A single-line edit whose OnKeyPress sees each typed character first and
// may change it or swallow it (by setting it to the null character). It
// takes text of any length.
//
// A text longer than LongText::Threshold (in UTF-8) is held aside and shown
// by its start and size, so that any paste shows at once: Qt's line edit
// lays out its whole text as one line. Such a text is one piece standing
// before the cursor: typing and pasting add at its end, Backspace takes its
// last character, and with any of it selected, Delete, Backspace, Cut,
// typing or a paste replace all of it; Copy copies all of it; Undo and
// Redo take back the last change. A paste that would take the text beyond
// MaxTextBytes is refused with a message and the field stays as it was.
//
// Texts handed to RememberText() (the Send command's) are kept, bounded
// (TextHistory): Up and Down recall them, newest first, and Escape returns
// to the text that was being typed.
//
// The context menu is Qt's own, with the field's actions (QWidget::actions(),
// such as check items a window description adds to the field) after it; the
// Menu key and Shift+F10 open it.
class TEdit : public QLineEdit, public TEventSource {
    Q_OBJECT

public:
    explicit TEdit(QWidget* parent = nullptr);

    // The whole text, also when a long one is shown shortened.
    QString Text() const;
    // The same in UTF-8; a long text is handed out without a copy.
    QByteArray TextBytes() const;
    // Sets the text as setText() does; a long one is held aside.
    void SetText(const QString& text);
    void SetTextBytes(const QByteArray& utf8);
    bool HoldsLongText() const { return !m_long.isNull(); }

    // The most the text may take in UTF-8, or 0 for no bound.
    qsizetype MaxTextBytes() const { return m_maxTextBytes; }
    void SetMaxTextBytes(qsizetype bytes) { m_maxTextBytes = bytes; }

    // Keeps the text for Up and Down to recall.
    void RememberText();
    const TextHistory& History() const { return m_history; }

    // What Ctrl+V does (a middle click: the selection's clipboard).
    void Paste(QClipboard::Mode mode = QClipboard::Clipboard);
    // The context menu, as contextMenuEvent() shows it; the caller owns it.
    QMenu* CreateContextMenu();

    TKeyPressEvent OnKeyPress;

    // Qt keeps an undo step for every character typed, pasted or removed,
    // some 30 bytes each, for as long as the text stays: a pasted 2 MiB text
    // that the window keeps (a refused send) held 64 MiB of history. Once
    // the edits since the history began pass this many characters, the
    // history starts afresh; the text, cursor and selection stay.
    static constexpr qsizetype MaxUndoCharacters = 64 * 1024;

    TEventBase* FindEvent(const QByteArray& name) override;

    // Whether the field is disabled and has never been shown enabled: its
    // text then is a prompt from the window description (such as "Data to
    // Send"), which screen readers hear as a description, not as content.
    bool HoldsPrompt() const { return !isEnabled() && !m_shownEnabled; }

    // The character a key event types, as a key-press handler sees it:
    // Enter is a carriage return, Backspace 8, Escape 27. Keys that type
    // nothing (arrows, function keys) give no character.
    static std::optional<QChar> TypedChar(const QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Runs OnKeyPress for the event's character. Returns the character to
    // process, or nothing when the event types no character; a null
    // character means the key was swallowed. `alive` turns false when the
    // handler destroyed this control.
    std::optional<QChar> RunKeyPress(QKeyEvent* event, bool& alive);

private:
    void NoteShownEnabled();
    bool m_shownEnabled = false;

    void TextChanged(const QString& now);
    void CountEdit(const QString& now);
    void ForgetUndoHistory();

    QString m_lastText;             // shares the control's text until it changes
    qsizetype m_undoCharacters = 0; // edited since the history began
    qsizetype m_selectionBefore = 0;
    bool m_forgetQueued = false;

    // Keys of the history walk; whether the key was taken.
    bool WalkHistory(const QKeyEvent* event, const std::optional<QChar>& key);
    void ShowRecalled(const QString& text);
    TextHistory m_history;

    // Long texts.
    bool LongTextKey(QKeyEvent* event, const std::optional<QChar>& key);
    // Types or pastes `piece` (of `pieceBytes` in UTF-8, when known).
    void Insert(const QString& piece, qsizetype pieceBytes = -1);
    void ChangeLongText(const LongText::Change& change);
    void UndoLongText(bool redo);
    bool TakesOwnUndo(bool redo) const;
    bool CanUndo(bool redo) const;
    void Undo(bool redo);
    void CopyLongText();
    void CheckSize(qsizetype bytes) const;
    // Shows `utf8`: held aside and summed up when long, else as the text.
    void Show(QByteArray utf8);
    QString Summary() const;
    void ForgetLongUndo(bool relativeOnly);
    QByteArray m_long; // null unless a long text is held
    std::optional<LongText::Change> m_longUndo;
    std::optional<LongText::Change> m_longRedo;
    bool m_ownChange = false; // the text is being set by this class
    qsizetype m_maxTextBytes = 0;
};
