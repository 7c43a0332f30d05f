#include "MemoAccessible.h"

#include "controls/Memo.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

} // namespace

void InstallMemoAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TMemoAccessible::TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText)
{
}

TMemo* TMemoAccessible::Memo() const
{
    return static_cast<TMemo*>(widget());
}

qsizetype TMemoAccessible::Bytes(int offset) const
{
    return Memo()->Log().OffsetAtDisplay(offset);
}

int TMemoAccessible::Offset(qsizetype bytes) const
{
    return int(std::min<qint64>(Memo()->Log().DisplayOffset(bytes), INT_MAX));
}

void* TMemoAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TMemoAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString TMemoAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return Memo()->DisplayText();
    return QAccessibleWidget::text(t);
}

void TMemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = Offset(Memo()->SelectionStart());
    *endOffset = Offset(Memo()->SelectionEnd());
}

int TMemoAccessible::selectionCount() const
{
    return Memo()->SelectionStart() != Memo()->SelectionEnd() ? 1 : 0;
}

void TMemoAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        Memo()->Select(Memo()->Caret(), Memo()->Caret());
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        Memo()->Select(Bytes(startOffset), Bytes(endOffset));
}

int TMemoAccessible::cursorPosition() const
{
    return Offset(Memo()->Caret());
}

void TMemoAccessible::setCursorPosition(int position)
{
    const qsizetype at = Bytes(position);
    Memo()->Select(at, at);
}

QString TMemoAccessible::text(int startOffset, int endOffset) const
{
    if (endOffset <= startOffset)
        return {};
    return Memo()->Log().Range(Bytes(startOffset), Bytes(endOffset)).DisplayText();
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                      int* endOffset) const
{
    const int count = characterCount();
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > count)
        return {};
    if (boundaryType == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    }
    // Every other unit lies within a line; the line keeps its break.
    const LogText& log = Memo()->Log();
    const qint64 line = log.LineAt(Bytes(offset));
    const LogText::Span span = log.LineSpan(line);
    const int lineStart = Offset(span.begin);
    QString lineText = log.Range(span.begin, span.end).DisplayText();
    if (line + 1 < log.LineCount())
        lineText += u'\n';
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary) {
        *startOffset = lineStart;
        *endOffset = lineStart + int(lineText.size());
        return lineText;
    }
    const qsizetype local = std::clamp<qsizetype>(offset - lineStart, 0, lineText.size());
    if (local == lineText.size()) {
        *startOffset = *endOffset = offset;
        return {};
    }
    const auto type = boundaryType == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                      : boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                  : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, lineText);
    finder.setPosition(local);
    qsizetype start = finder.isAtBoundary() ? local : finder.toPreviousBoundary();
    finder.setPosition(local);
    qsizetype end = finder.toNextBoundary();
    start = start < 0 ? 0 : start;
    end = end < 0 ? lineText.size() : end;
    *startOffset = lineStart + int(start);
    *endOffset = lineStart + int(end);
    return lineText.mid(start, end - start);
}

QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    int start = 0;
    int end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    if (start <= 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    int start = 0;
    int end = 0;
    textAtOffset(offset, boundaryType, &start, &end);
    const int count = characterCount();
    if (end < 0 || end >= count) {
        *startOffset = *endOffset = count;
        return {};
    }
    return textAtOffset(end, boundaryType, startOffset, endOffset);
}

int TMemoAccessible::characterCount() const
{
    return int(std::min<qint64>(Memo()->Log().DisplayLength(), INT_MAX));
}

QRect TMemoAccessible::characterRect(int offset) const
{
    const QRect rect = Memo()->CharacterRect(Bytes(offset));
    if (rect.isEmpty())
        return {};
    return rect.translated(Memo()->viewport()->mapToGlobal(QPoint(0, 0)));
}

int TMemoAccessible::offsetAtPoint(const QPoint& point) const
{
    QWidget* viewport = Memo()->viewport();
    const QPoint local = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(local))
        return -1;
    return Offset(Memo()->PositionAt(local));
}

void TMemoAccessible::scrollToSubstring(int startIndex, int /*endIndex*/)
{
    Memo()->ShowPosition(Bytes(startIndex));
}

QString TMemoAccessible::attributes(int /*offset*/, int* startOffset, int* endOffset) const
{
    // One font and colour throughout.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
