#include "CaseFold.h"

#include <QChar>

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr quint64 Ones = 0x0101010101010101ULL;
constexpr quint64 HighBits = 0x8080808080808080ULL;

// Eight ASCII bytes with 'A'..'Z' made lower case: each byte gets its high
// bit set when it is at least 'A' and not above 'Z', and that bit moved to
// 0x20 is the difference between the cases.
quint64 LowerAscii(quint64 word)
{
    const quint64 atLeastA = word + Ones * (0x80 - 'A');
    const quint64 aboveZ = word + Ones * (0x80 - 'Z' - 1);
    return word | ((atLeastA & ~aboveZ & HighBits) >> 2);
}

// A whole valid UTF-8 sequence at `p`: its code point and length; length 0
// for a byte that does not start one.
struct Decoded {
    char32_t code = 0;
    int length = 0;
};

Decoded Decode(const unsigned char* p, const unsigned char* end)
{
    const unsigned c = p[0];
    int length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, code = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, code = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, code = c & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (end - p < length)
        return {};
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length};
}

int Encode(char32_t code, char* out)
{
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (code >> 18));
    out[1] = char(0x80 | ((code >> 12) & 0x3F));
    out[2] = char(0x80 | ((code >> 6) & 0x3F));
    out[3] = char(0x80 | (code & 0x3F));
    return 4;
}

} // namespace

void CaseFold::Clear()
{
    m_shifts.clear();
    m_folded.resize(0);
    m_textSize = 0;
}

void CaseFold::Append(QByteArrayView text)
{
    const qsizetype before = m_folded.size();
    // ASCII folds to ASCII; a longer character folds to at most four
    // bytes, so never more than twice its length.
    m_folded.resize(before + text.size() * 2);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    char* const outBegin = m_folded.data();
    char* out = outBegin + before;
    qsizetype delta = m_textSize - before;
    while (p < end) {
#ifdef __SSE2__
        // Sixteen bytes at a time while they are ASCII: 'A'..'Z' moved to
        // the bottom of the signed range are the bytes below -128 + 26.
        if (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) == 0) {
                const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(char(0x80 - 'A')));
                const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + 26)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_or_si128(bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
                p += 16, out += 16;
                continue;
            }
        }
#endif
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if ((word & HighBits) == 0) {
                word = LowerAscii(word);
                std::memcpy(out, &word, 8);
                p += 8, out += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            const unsigned char c = *p++;
            *out++ = char(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            continue;
        }
        const Decoded decoded = Decode(p, end);
        if (decoded.length == 0) {
            *out++ = char(*p++);
            continue;
        }
        const int length = Encode(QChar::toCaseFolded(decoded.code), out);
        p += decoded.length, out += length;
        if (length != decoded.length) {
            delta += decoded.length - length;
            m_shifts.push_back({out - outBegin, delta});
        }
    }
    m_folded.resize(out - outBegin);
    m_textSize += text.size();
}

qsizetype CaseFold::TextOffset(qsizetype foldedOffset) const
{
    const auto after = std::upper_bound(m_shifts.begin(), m_shifts.end(), foldedOffset,
                                        [](qsizetype offset, const Shift& shift) { return offset < shift.folded; });
    return foldedOffset + (after == m_shifts.begin() ? 0 : std::prev(after)->delta);
}

QByteArray CaseFold::Of(QByteArrayView text)
{
    CaseFold fold;
    fold.Fold(text);
    return fold.m_folded;
}
