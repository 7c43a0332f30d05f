#pragma once

#include <QAccessibleWidget>

class TEdit;

// A single-line field as screen readers see it: its text is the text the
// program reads, not the characters drawn. A masked field's blank places at
// the end are no text ("3456", not "3456  "), and a disabled field that has
// never been shown enabled holds a prompt from its window description, which
// is reported as the field's description rather than as text a user typed.
// Offsets are those of the field's own text, which the reported text is a
// start of.
class TEditAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit TEditAccessible(TEdit* edit);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    TEdit* Edit() const;
    // The text as the program reads it, and the prompt shown instead of text.
    QString Content() const;
    QString Prompt() const;
    void SetContent(const QString& text);
};

// Makes QAccessible build a TEditAccessible for every TEdit and TMaskEdit.
void InstallEditAccessibility();
