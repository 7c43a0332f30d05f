/*
 * Finds the grapheme, word or sentence around a position in a text and reports its bounds shifted
 * by base.
 */
#include "TextUnits.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

QString TextUnitAround(const QString& text, qint64 local, QAccessible::TextBoundaryType boundary, qint64 base,
                       int* start, int* end)
{
    const auto type = boundary == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                      : boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                              : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(local);
    // On a boundary the unit starts here; stepping back would give the one before.
    qint64 from = finder.isAtBoundary() ? local : finder.toPreviousBoundary();
    finder.setPosition(local);
    qint64 to = finder.toNextBoundary();
    from = from < 0 ? 0 : from;
    // -1 means no boundary ahead: at local 5 of 5 the result is empty.
    to = to < 0 ? text.size() : to;
    *start = int(std::min<qint64>(base + from, INT_MAX));
    *end = int(std::min<qint64>(base + to, INT_MAX));
    return text.mid(from, to - from);
}
