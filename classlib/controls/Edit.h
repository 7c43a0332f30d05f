#pragma once

#include "Event.h"

#include <QLineEdit>

#include <optional>

class QKeyEvent;

// A single-line edit whose OnKeyPress sees each typed character first and
// may change it or swallow it (by setting it to the null character). It
// takes text of any length.
class TEdit : public QLineEdit, public TEventSource {
    Q_OBJECT

public:
    explicit TEdit(QWidget* parent = nullptr);

    QString Text() const { return text(); }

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

    void CountEdit(const QString& now);
    void ForgetUndoHistory();

    QString m_lastText;             // shares the control's text until it changes
    qsizetype m_undoCharacters = 0; // edited since the history began
    qsizetype m_selectionBefore = 0;
    bool m_forgetQueued = false;
};
