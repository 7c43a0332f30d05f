#pragma once

#include <QAccessibleWidget>

class TMemo;

// The log as screen readers see it: a read-only, multi-line text field whose
// text is the log as shown. Offsets are UTF-16 units of TMemo::DisplayText();
// each question is answered from a window of at most 64 KiB around the
// offset it asks about, never by decoding the whole log or a whole long line.
// Offsets past 2^31 - 1 units (the interface's int) read as the last one.
class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo* memo);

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
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    TMemo* Memo() const;
    qint64 Bytes(int offset) const;
    int Offset(qint64 bytes) const;
    QString Window(qint64 begin, qint64 end, qint64 around, int* startOffset, int* endOffset) const;

    // Every answer is contained: should memory run out while the log is
    // read, the question gets an empty answer, and the length is the one
    // given last.
    mutable int m_lastCount = 0;
};

// Makes QAccessible build a TMemoAccessible for every TMemo.
void InstallMemoAccessibility();
