// Text-to-integer conversion against a plain reference: any text either
// converts to the value the rule gives or raises the conversion error with
// the exact message, nothing else.
#include "Exceptions.h"
#include "Require.h"
#include "SysUtils.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// Accepts leading spaces, at most one sign, then decimal digits up to the very end. Empty text, a
// lone sign or a trailing space gives nullopt.
std::optional<int> Reference(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    __int128 value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
        // Stopping above 2^40 keeps a long run of digits from overflowing the accumulator, and no
        // such value could fit an int anyway. Leading zeros never reach it.
        if (value > (__int128(1) << 40))
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // Checked after the sign is applied, so -2147483648 converts while 2147483648 does not.
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return int(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<int> expected = Reference(text);
    try {
        const int value = StrToInt(text);
        Require(expected && *expected == value);
    } catch (const EConvertError& e) {
        Require(!expected);
        // Compared with the decoded text, not the raw input, since invalid UTF-8 has already been
        // replaced there.
        Require(e.Message() == "'" + text.toUtf8() + "' is not a valid integer value");
    }
    return 0;
}
