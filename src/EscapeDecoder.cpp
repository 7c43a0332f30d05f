/*
 * Walks the text from one backslash to the next, copying the stretch between as UTF-8 and
 * appending one byte for each escape. A malformed escape throws out of the loop, so the partly
 * built bytes are dropped and the caller gets a whole result or an exception.
 */
#include "EscapeDecoder.h"

#include "Exceptions.h"

namespace {

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The index counts UTF-16 units from 0, the message from 1.
[[noreturn]] void Malformed(QStringView escape, qsizetype at)
{
    throw EConvertError(QStringLiteral("Malformed escape %1 at character %2 of the text: nothing was sent")
                            .arg(escape.toString())
                            .arg(at + 1));
}

} // namespace

QByteArray EscapeDecoder::Decode(const QString& text)
{
    qsizetype at = text.indexOf(u'\\');
    if (at < 0)
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plain = 0; // start of the text not yet decoded
    while (at >= 0) {
        bytes += QStringView(text).sliced(plain, at - plain).toUtf8();
        if (at + 1 >= text.size())
            Malformed(u"\\", at);
        const QChar kind = text[at + 1];
        qsizetype length = 2;
        switch (kind.unicode()) {
        case u'r':
            bytes += '\r';
            break;
        case u'n':
            bytes += '\n';
            break;
        case u't':
            bytes += '\t';
            break;
        case u'\\':
            bytes += '\\';
            break;
        case u'x': {
            // A digit past the end of the text counts as -1, like a wrong one.
            const int high = at + 2 < text.size() ? HexDigit(text[at + 2]) : -1;
            const int low = at + 3 < text.size() ? HexDigit(text[at + 3]) : -1;
            if (high < 0 || low < 0) {
                // The escape up to and with its first character that is not
                // a hexadecimal digit.
                const qsizetype shown = high < 0 ? 3 : 4;
                // The minimum keeps the slice inside a text that ends early: a final \x4 is shown
                // as those three characters.
                Malformed(QStringView(text).sliced(at, std::min(shown, text.size() - at)), at);
            }
            // One raw byte, not a character: \xff adds the single byte 255.
            bytes += char(high * 16 + low);
            length = 4;
            break;
        }
        default:
            // A character outside the BMP is shown whole.
            Malformed(QStringView(text).sliced(at, kind.isHighSurrogate() && at + 2 < text.size() ? 3 : 2), at);
        }
        plain = at + length;
        // Searching past the whole escape keeps the second backslash of a pair from starting
        // another.
        at = text.indexOf(u'\\', plain);
    }
    bytes += QStringView(text).sliced(plain).toUtf8();
    return bytes;
}
