#include "Utf8.h"

namespace Utf8 {

int UnitLength(const char* p, const char* end)
{
    const auto at = [p](int i) { return static_cast<unsigned char>(p[i]); };
    const unsigned char c = at(0);
    if (c < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF; // the range allowed for the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0; // overlong
        else if (c == 0xED)
            high = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90; // overlong
        else if (c == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 1;
    }
    if (end - p < length || at(1) < low || at(1) > high)
        return 1;
    for (int i = 2; i < length; ++i)
        if (!IsContinuation(p[i]))
            return 1;
    return length;
}

} // namespace Utf8
