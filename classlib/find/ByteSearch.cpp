#include "ByteSearch.h"

#include <algorithm>
#include <cstring>

namespace {

// How common a byte is in a log of text, roughly in hundredths of a per
// cent: letters as in English text, and what logs add (digits, line breaks,
// punctuation, capitals). Control bytes and bytes above 0x7F are rare.
int Commonness(unsigned char c)
{
    static constexpr int lower[26] = {650, 120, 250, 330, 1000, 180, 170, 400, 600, 12,  70, 350, 220,
                                      580, 600, 170, 10,  520,  550, 750, 240, 80,  150, 15, 150, 7};
    if (c >= 'a' && c <= 'z')
        return lower[c - 'a'];
    if (c == ' ')
        return 1500;
    if (c >= '0' && c <= '9')
        return 100;
    if (c == '\r' || c == '\n')
        return 150;
    if (c >= 'A' && c <= 'Z')
        return 40;
    static constexpr std::string_view punctuation = "-:.=/,_";
    if (punctuation.find(char(c)) != std::string_view::npos)
        return 80;
    if (c > ' ' && c < 0x7F)
        return 20;
    return 1;
}

qsizetype RarestIndex(const QByteArray& needle)
{
    qsizetype best = 0;
    for (qsizetype i = 1; i < needle.size(); ++i)
        if (Commonness(uchar(needle[i])) < Commonness(uchar(needle[best])))
            best = i;
    return best;
}

// Hits of the rare byte that were not matches, before the search hands over
// to Boyer-Moore-Horspool: a few per kilobyte at most pays for memchr.
constexpr qsizetype FalseHitsAllowed(qsizetype scanned)
{
    return 16 + scanned / 256;
}

} // namespace

ByteSearch::ByteSearch(QByteArray needle)
    : m_needle(std::move(needle)), m_reversed(m_needle.rbegin(), m_needle.rend()), m_rare(RarestIndex(m_needle)),
      m_backward(m_reversed.data(), m_reversed.data() + m_reversed.size())
{
}

bool ByteSearch::At(const char* p) const
{
    return std::memcmp(p, m_needle.constData(), size_t(m_needle.size())) == 0;
}

qsizetype ByteSearch::First(QByteArrayView hay) const
{
    const qsizetype n = m_needle.size();
    if (n == 0 || hay.size() < n)
        return -1;
    const char* const begin = hay.data();
    const char* const last = begin + (hay.size() - n); // last possible start
    const char rare = m_needle[m_rare];
    qsizetype falseHits = 0;
    const char* from = begin;
    while (from <= last) {
        const auto* hit = static_cast<const char*>(std::memchr(from + m_rare, rare, size_t(last - from) + 1));
        if (!hit)
            return -1;
        const char* start = hit - m_rare;
        if (At(start))
            return start - begin;
        from = start + 1;
        if (++falseHits > FalseHitsAllowed(from - begin)) {
            const auto* found = static_cast<const char*>(
                memmem(from, size_t(begin + hay.size() - from), m_needle.constData(), size_t(n)));
            return found ? found - begin : -1;
        }
    }
    return -1;
}

qsizetype ByteSearch::Last(QByteArrayView hay) const
{
    const qsizetype n = m_needle.size();
    if (n == 0 || hay.size() < n)
        return -1;
    const char* const begin = hay.data();
    const char rare = m_needle[m_rare];
    qsizetype falseHits = 0;
    // Starts in [begin, to] are still to be tried.
    const char* to = begin + (hay.size() - n);
    while (to >= begin) {
        const auto* hit = static_cast<const char*>(memrchr(begin + m_rare, rare, size_t(to - begin) + 1));
        if (!hit)
            return -1;
        const char* start = hit - m_rare;
        if (At(start))
            return start - begin;
        to = start - 1;
        if (++falseHits > FalseHitsAllowed(begin + hay.size() - to)) {
            // The reversed needle, searched for in the bytes read backwards.
            const std::string_view rest(begin, size_t(to - begin) + n);
            const auto found = std::search(rest.rbegin(), rest.rend(), m_backward);
            return found == rest.rend() ? -1 : (rest.rend() - found) - n;
        }
    }
    return -1;
}
