#pragma once

#include <QString>

// Converts decimal text to a signed 32-bit integer: optional leading spaces,
// an optional sign, then digits with nothing after them. Anything else,
// including overflow, raises EConvertError "'<text>' is not a valid integer
// value".
int StrToInt(const QString& text);

// Sounds the system's warning bell, for refused keys.
void Beep();
