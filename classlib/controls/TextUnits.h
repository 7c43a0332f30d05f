#pragma once

#include <QAccessible>
#include <QString>

// The character, word or sentence of `text` around `local`, as a screen
// reader asks for it (any boundary but line, paragraph or none): its text,
// and where it begins and ends, counted from `base`. Shared by the log's
// text and hex views, whose lines differ but whose units do not.
QString TextUnitAround(const QString& text, qint64 local, QAccessible::TextBoundaryType boundary, qint64 base,
                       int* start, int* end);
