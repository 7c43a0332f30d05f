#pragma once

#include <QByteArray>
#include <QString>

// What "Find" looks for, as bytes: the text in UTF-8 (case folded unless
// case matters), or the bytes the text spells in hex.
struct FindPattern {
    QByteArray bytes;
    bool folded = false; // compared with the log's text case folded

    bool IsEmpty() const { return bytes.isEmpty(); }
};

// The pattern the find window's fields ask for, or why there is none.
struct FindPatternOrError {
    FindPattern pattern;
    QString error; // empty when the pattern is good
};

FindPatternOrError MakeFindPattern(const QString& text, bool matchCase, bool bytesInHex);

// Bytes written as pairs of hex digits, with spaces anywhere between pairs
// ("0d0a", "0D 0A"); an error names the first part that is not.
FindPatternOrError ParseHexBytes(const QString& text);
