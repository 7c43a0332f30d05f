#include "ByteSearch.h"

#include <algorithm>
#include <cstring>

namespace {

// How common a byte is in a log of text: higher is commoner. Text is mostly
// lower case letters and spaces; control bytes and bytes above 0x7F are rare.
int Commonness(unsigned char c)
{
    static constexpr std::string_view byFrequency = " etaoinsrhldcumfpgwybvkxjqz";
    if (const auto at = byFrequency.find(char(c)); at != std::string_view::npos)
        return 300 - int(at);
    if (c >= 'A' && c <= 'Z')
        return 200;
    if (c >= '0' && c <= '9')
        return 190;
    if (c == '\r' || c == '\n')
        return 180;
    if (c > ' ' && c < 0x7F)
        return 150;
    return 0;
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
      m_forward(m_needle.cbegin(), m_needle.cend()),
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
            const char* end = begin + hay.size();
            const auto found = std::search(from, end, m_forward);
            return found == end ? -1 : found - begin;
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
