#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

// A text too long for a line edit to lay out: Qt lays out the whole line at
// once, and 4 MiB of it took 299 MB and many seconds. A field holds such a
// text as UTF-8 (as it would be sent) and shows only its start and its
// size; these are the rules for it.
namespace LongText {

// A text whose UTF-8 form is longer than this many bytes is held aside.
constexpr qsizetype Threshold = 16 * 1024;

// Bytes of `text` in UTF-8, as Utf8Join() writes it (a lone surrogate
// becomes U+FFFD, where QString::toUtf8() writes '?').
qsizetype Utf8Size(QStringView text);

// The parts one after the other in UTF-8, written once into fresh memory
// (advised for huge pages). The field's texts are made so, and so sent.
QByteArray Utf8Join(std::initializer_list<QStringView> parts);

// What a field shows in place of the text: its start (up to `characters`,
// line breaks and other control characters as spaces) and then SizeNote().
QString Start(const QByteArray& utf8, qsizetype characters);
QString SizeNote(qsizetype bytes);

// Bytes of the last character of `utf8` (0 when it is empty).
qsizetype LastCharacterSize(const QByteArray& utf8);

// One change to a long text, kept so that it can be undone: the text it
// puts in place, or bytes it takes off or adds at the end (typing, a paste
// and Backspace work at the end). Apply() makes the change and returns the
// change that undoes it. Appending and chopping keep no copy of the text.
struct Change {
    enum class Kind { Replace, Chop, Append };
    Kind kind = Kind::Replace;
    QByteArray bytes;   // Replace: the new text; Append: what is added
    qsizetype size = 0; // Chop: bytes taken off

    static Change Replace(QByteArray text) { return {Kind::Replace, std::move(text), 0}; }
    static Change Chop(qsizetype size) { return {Kind::Chop, {}, size}; }
    static Change Append(QByteArray bytes) { return {Kind::Append, std::move(bytes), 0}; }

    Change Apply(QByteArray& text) const;
    // Whether it still applies after the text was changed some other way.
    bool Relative() const { return kind != Kind::Replace; }
};

} // namespace LongText
