/*
 * Turns what was typed into the bytes a search compares, or into a message saying why it cannot.
 * Hex goes word by word through ParseHexBytes; other text becomes UTF-8, folded when case does not
 * matter.
 */
#include "FindPattern.h"

#include "find/CaseFold.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("FindPattern", text);
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// A part of the pattern as a message names it, cut short.
QString Quoted(QStringView part)
{
    constexpr qsizetype Shown = 20;
    return QStringLiteral("\u201C%1\u201D")
        .arg(part.size() > Shown ? part.first(Shown).toString() + u'\u2026' : part.toString());
}

} // namespace

FindPatternOrError ParseHexBytes(const QString& text)
{
    FindPatternOrError result;
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (HexDigit(word[i]) < 0) {
                // Bytes of earlier words stay in the pattern: "0d zz" returns 0D together with the
                // error, so test the error first.
                result.error = Tr("%1 is not hex: hex is written with 0-9 and A-F.").arg(Quoted(word));
                return result;
            }
        }
        if (word.size() % 2 != 0) {
            result.error = Tr("%1 has an odd number of hex digits: each byte takes two.").arg(Quoted(word));
            return result;
        }
        // The checks above leave an even count of valid digits, so word[i + 1] exists and neither
        // digit is -1: "0d" gives 0 * 16 + 13 = 13.
        for (qsizetype i = 0; i < word.size(); i += 2)
            result.pattern.bytes.append(char(HexDigit(word[i]) * 16 + HexDigit(word[i + 1])));
    }
    return result;
}

FindPatternOrError MakeFindPattern(const QString& text, bool matchCase, bool bytesInHex)
{
    FindPatternOrError result;
    if (bytesInHex) {
        result = ParseHexBytes(text);
    } else if (matchCase) {
        result.pattern.bytes = text.toUtf8();
    } else {
        result.pattern.bytes = CaseFold::Of(text.toUtf8());
        result.pattern.folded = true;
    }
    // Hex input of nothing but spaces gets here with neither bytes nor error; an error already set
    // is kept.
    if (result.error.isEmpty() && result.pattern.IsEmpty())
        result.error = Tr("Type the text to find.");
    return result;
}
