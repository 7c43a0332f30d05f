/*
 * Answers Qt's accessibility text questions, as screen readers ask them, from the live state of a
 * TMemo. Once the factory is installed, Qt can obtain a TMemoAccessible for a memo through it.
 * Callers count in int offsets of what is shown, times and sent markers included, while the memo
 * works in byte positions, so questions and commands pass through Bytes() and Offset(). Both
 * switch to the hex view's own counting while that view is on. Text is decoded afresh through
 * Window() or HexAccessible, and the before and after queries are built on textAtOffset().
 */
#include "MemoAccessible.h"

#include "controls/Contained.h"
#include "controls/HexAccessible.h"
#include "controls/HexView.h"
#include "controls/LogDecorations.h"
#include "controls/Memo.h"
#include "controls/TextUnits.h"
#include "log/Utf8.h"

#include <algorithm>
#include <climits>

namespace {

// The most a question decodes: this many bytes around the offset asked
// about, whatever the size of the log or of a line.
constexpr qint64 WindowBytes = 64 * 1024;

int ToInt(qint64 value)
{
    // Offsets here are int but the log counts in qint64, so a huge log saturates at INT_MAX
    // instead of wrapping to a negative offset.
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

// The first boundary of a shown character at or after `offset` (no
// character is longer than four bytes). CR LF shows as one line break, so
// a window never ends or starts between the two: a CR alone would show as
// its picture, which the log as shown does not hold there.
qint64 UnitStart(const LogText& log, qint64 offset)
{
    offset = Utf8::NextBoundary([&log](qint64 at) { return log.ByteAt(at); }, offset, 0, log.Size());
    // With CR at 9 and LF at 10, offset 10 falls between the two and moves to 11, so the pair
    // stays whole on the earlier side.
    if (offset > 0 && offset < log.Size() && log.ByteAt(offset - 1) == '\r' && log.ByteAt(offset) == '\n')
        ++offset;
    return offset;
}

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object)
{
    // The static_cast below relies on this test. Returning null for other classes leaves them to
    // Qt's remaining factories.
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

} // namespace

void InstallMemoAccessibility()
{
    // A function's static is initialised once, so calling this again does not install the factory
    // a second time.
    static const bool installed = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TMemoAccessible::TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

TMemo* TMemoAccessible::Memo() const
{
    // The constructor accepts nothing but a TMemo, which is what makes this downcast valid.
    return static_cast<TMemo*>(widget());
}

qint64 TMemoAccessible::Bytes(int offset) const
{
    // The same number means different places in the two views, so an offset obtained before Show
    // as Hex was switched must not be used after it.
    if (const HexView* hex = Memo()->Hex())
        return hex->Rows().PositionAtShown(offset);
    return Memo()->Decorations().OffsetAtDisplay(offset);
}

int TMemoAccessible::Offset(qint64 bytes) const
{
    if (const HexView* hex = Memo()->Hex())
        return ToInt(hex->Rows().ShownOffset(bytes));
    return ToInt(Memo()->Decorations().DisplayOffset(bytes));
}

// The bytes [begin, end) as shown, cut to the window around `around`.
QString TMemoAccessible::Window(qint64 begin, qint64 end, qint64 around, int* startOffset, int* endOffset) const
{
    const LogText& log = Memo()->Log();
    // In a span of 1,000,000 bytes, a question around 500,000 decodes from 467,232 to 532,768.
    // Around 999,000 the clamp holds the start at 934,464, so a full window is still returned near
    // the end. Both cuts then move forward to a character boundary.
    if (end - begin > WindowBytes) {
        const qint64 from = std::clamp(around - WindowBytes / 2, begin, end - WindowBytes);
        begin = UnitStart(log, from);
        end = std::min(end, UnitStart(log, from + WindowBytes));
    }
    // With what is shown before entries (times, the sent marker).
    const LogDecorations& shown = Memo()->Decorations();
    const QString text = shown.DisplayText(begin, end);
    // The offsets must describe exactly the text returned, so the start is that of the decorated
    // text and the end is derived from the text's length in UTF-16 units.
    const qint64 start = shown.DisplayStart(begin);
    *startOffset = ToInt(start);
    *endOffset = ToInt(start + text.size());
    return text;
}

void* TMemoAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast has to come before the conversion to void*, because the text interface is a
    // separate base whose address can differ from that of the object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TMemoAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // The role given to the constructor is EditableText, so the state has to say that the text
    // cannot be changed.
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

QString TMemoAccessible::text(QAccessible::Text t) const
{
    return Contained<QString>(QString(), [&]() -> QString {
        if (t == QAccessible::Value) {
            // The whole log when it is small, else the part around the caret.
            int start = 0;
            int end = 0;
            // HexAccessible takes the caret as a shown offset, whereas Window() below takes it as
            // a byte position.
            if (const HexView* hex = Memo()->Hex())
                return HexAccessible::Window(*hex, Offset(Memo()->Caret()), &start, &end);
            return Window(0, Memo()->Log().Size(), Memo()->Caret(), &start, &end);
        }
        return QAccessibleWidget::text(t);
    });
}

void TMemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    ContainedRun([&] {
        if (selectionIndex != 0 || selectionCount() == 0)
            return;
        const int start = Offset(Memo()->SelectionStart());
        const int end = Offset(Memo()->SelectionEnd());
        *startOffset = start;
        *endOffset = end;
    });
}

int TMemoAccessible::selectionCount() const
{
    return Contained<int>(0, [&]() -> int { return Memo()->SelectionStart() != Memo()->SelectionEnd() ? 1 : 0; });
}

void TMemoAccessible::addSelection(int startOffset, int endOffset)
{
    ContainedRun([&] { setSelection(0, startOffset, endOffset); });
}

void TMemoAccessible::removeSelection(int selectionIndex)
{
    ContainedRun([&] {
        // Selecting from the caret to itself drops the selection and leaves the caret where it
        // was.
        if (selectionIndex == 0)
            Memo()->Select(Memo()->Caret(), Memo()->Caret());
    });
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    ContainedRun([&] {
        // The start becomes the anchor and the end the caret, so the caret lands at endOffset.
        // Equal offsets leave nothing selected.
        if (selectionIndex == 0)
            Memo()->Select(Bytes(startOffset), Bytes(endOffset));
    });
}

int TMemoAccessible::cursorPosition() const
{
    return Contained<int>(0, [&]() -> int { return Offset(Memo()->Caret()); });
}

void TMemoAccessible::setCursorPosition(int position)
{
    ContainedRun([&] {
        const qint64 at = Bytes(position);
        Memo()->Select(at, at);
    });
}

QString TMemoAccessible::text(int startOffset, int endOffset) const
{
    return Contained<QString>(QString(), [&]() -> QString {
        if (endOffset <= startOffset)
            return {};
        if (const HexView* hex = Memo()->Hex())
            return HexAccessible::Text(*hex, startOffset, endOffset);
        const qint64 begin = Bytes(startOffset);
        int start = 0;
        int end = 0;
        // Whole units as shown: an offset within a time starts its entry's.
        const QString text =
            Window(begin, UnitStart(Memo()->Log(), Bytes(endOffset) + 1), begin + WindowBytes / 2, &start, &end);
        // The window can start before the offset asked for, so the surplus is trimmed. For 5 to 8
        // with a window starting at 3, this takes 3 units from index 2. Passing begin plus half a
        // window above makes a long request keep its beginning.
        return text.mid(std::max(0, startOffset - start), endOffset - std::max(startOffset, start));
    });
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                      int* endOffset) const
{
    return Contained<QString>(QString(), [&]() -> QString {
        if (const HexView* hex = Memo()->Hex())
            return HexAccessible::TextAtOffset(*hex, offset, boundaryType, startOffset, endOffset);
        const int count = characterCount();
        *startOffset = *endOffset = -1;
        // An offset equal to the count is allowed, as the caret can stand after the last
        // character.
        if (offset < 0 || offset > count)
            return {};
        const LogText& log = Memo()->Log();
        const qint64 at = Bytes(offset);
        if (boundaryType == QAccessible::NoBoundary)
            return Window(0, log.Size(), at, startOffset, endOffset);
        // Every other unit lies within a line (or, for a line longer than the
        // window, within the window around the offset); a whole line keeps its
        // break.
        const qint64 line = log.LineAt(at);
        const LogText::Span span = log.LineSpan(line);
        int lineStart = 0;
        int lineEnd = 0;
        QString lineText = Window(span.begin, span.end, at, &lineStart, &lineEnd);
        // The break is added only when the window reaches the line's real end and another line
        // follows. At INT_MAX offsets are saturated, so equality there proves nothing.
        if (line + 1 < log.LineCount() && lineEnd == Offset(span.end) && lineEnd < INT_MAX)
            lineText += u'\n';
        if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary) {
            *startOffset = lineStart;
            *endOffset = ToInt(qint64(lineStart) + lineText.size());
            return lineText;
        }
        const qint64 local = std::clamp<qint64>(offset - lineStart, 0, lineText.size());
        // No character follows this offset within the text, as at the very end of the log, so the
        // answer is an empty unit at the offset itself.
        if (local == lineText.size()) {
            *startOffset = *endOffset = offset;
            return {};
        }
        return TextUnitAround(lineText, local, boundaryType, lineStart, startOffset, endOffset);
    });
}

QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    return Contained<QString>(QString(), [&]() -> QString {
        int start = 0;
        int end = 0;
        textAtOffset(offset, boundaryType, &start, &end);
        // Zero means there is no earlier unit, and -1 that the offset was invalid. Otherwise the
        // character just before the unit identifies the previous one: in "one\ntwo\n", line offset
        // 5 gives start 4, and asking at 3 returns "one\n".
        if (start <= 0) {
            *startOffset = *endOffset = 0;
            return {};
        }
        return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
    });
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    return Contained<QString>(QString(), [&]() -> QString {
        int start = 0;
        int end = 0;
        textAtOffset(offset, boundaryType, &start, &end);
        const int count = characterCount();
        // An end is exclusive, so it is also the first offset of the next unit. In "one\ntwo\n",
        // offset 1 gives end 4, where "two\n" starts. An invalid offset or the last unit yields an
        // empty range at the count.
        if (end < 0 || end >= count) {
            *startOffset = *endOffset = count;
            return {};
        }
        return textAtOffset(end, boundaryType, startOffset, endOffset);
    });
}

int TMemoAccessible::characterCount() const
{
    return Contained<int>(m_lastCount, [&]() -> int {
        const HexView* hex = Memo()->Hex();
        // The latest count is kept because it is what the next call hands to Contained, where
        // other methods pass a fixed value.
        m_lastCount = hex ? HexAccessible::CharacterCount(*hex)
                          : int(std::min<qint64>(Memo()->Decorations().DisplayLength(), INT_MAX));
        return m_lastCount;
    });
}

QRect TMemoAccessible::characterRect(int offset) const
{
    return Contained<QRect>(QRect(), [&]() -> QRect {
        const HexView* hex = Memo()->Hex();
        // The unit stays -1 unless the offset lies in what is shown before an entry. Such units
        // share their entry's byte position, so they need DecorationRect() to be told apart.
        int unit = -1;
        const qint64 at = hex ? 0 : Memo()->Decorations().OffsetAtDisplay(offset, &unit);
        const QRect rect = hex         ? hex->ShownRect(offset)
                           : unit >= 0 ? Memo()->DecorationRect(at, unit)
                                       : Memo()->CharacterRect(at);
        if (rect.isEmpty())
            return {};
        // The memo answers in viewport coordinates, while Qt accessibility expects screen
        // coordinates.
        return rect.translated(Memo()->viewport()->mapToGlobal(QPoint(0, 0)));
    });
}

int TMemoAccessible::offsetAtPoint(const QPoint& point) const
{
    return Contained<int>(-1, [&]() -> int {
        QWidget* viewport = Memo()->viewport();
        const QPoint local = viewport->mapFromGlobal(point);
        // A point outside the viewport has no character under it, so it is refused before either
        // view is asked for a nearest position.
        if (!viewport->rect().contains(local))
            return -1;
        if (const HexView* hex = Memo()->Hex())
            return ToInt(hex->ShownOffsetAt(local));
        return Offset(Memo()->PositionAt(local));
    });
}

void TMemoAccessible::scrollToSubstring(int startIndex, int /*endIndex*/)
{
    // Only the start is brought on screen; a long range may still run past the bottom.
    ContainedRun([&] { Memo()->ShowPosition(Bytes(startIndex)); });
}

QString TMemoAccessible::attributes(int /*offset*/, int* startOffset, int* endOffset) const
{
    return Contained<QString>(QString(), [&]() -> QString {
        // One font and colour throughout.
        *startOffset = 0;
        *endOffset = characterCount();
        // Empty attributes over the full range tell the caller that one run covers everything, so
        // it need not ask again further on.
        return {};
    });
}
