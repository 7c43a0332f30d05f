/*
 * Parses decimal text in one left-to-right pass that throws at the first character breaking the
 * rules, and hands the bell to Qt.
 */
#include "SysUtils.h"

#include "Exceptions.h"

#include <QApplication>

#include <cstdint>

int StrToInt(const QString& text)
{
    auto fail = [&]() -> int {
        throw EConvertError(QByteArray("'") + text.toUtf8() + "' is not a valid integer value");
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Empty text, spaces alone or a lone sign end here.
    if (i == n)
        return fail();
    // Accumulate as a magnitude so that INT32_MIN is reachable.
    std::int64_t magnitude = 0;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return fail();
        magnitude = magnitude * 10 + (c - u'0');
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text;
        // "2147483648" fails at its last digit, "-2147483648" passes.
        if (magnitude > limit)
            return fail();
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

void Beep()
{
    QApplication::beep();
}
