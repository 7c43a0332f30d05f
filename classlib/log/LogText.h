#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The log's content: the bytes exactly as they were added, with the line
// breaks the log itself puts between added strings.
//
// A line break is LF, with or without a CR before it. Adding a string
// appends it followed by CR LF; when the text does not end in a line break
// (only possible once something other than AddLine wrote it) the CR LF goes
// before the string instead.
class LogText {
public:
    void AddLine(QByteArrayView line);
    void Clear() { m_bytes.clear(); }
    const QByteArray& Bytes() const { return m_bytes; }
    bool EndsWithLineBreak() const { return m_bytes.endsWith('\n'); }

    // What the bytes look like on screen: decoded as UTF-8 (bytes that do
    // not decode become U+FFFD), each line break as one '\n', and every
    // control byte without a glyph (C0 other than tab and line break, DEL)
    // as its Unicode control picture, so nothing the server sent is hidden.
    static QString DisplayText(QByteArrayView bytes);

private:
    QByteArray m_bytes;
};
