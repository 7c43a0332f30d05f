#include "LogBlock.h"

#include "log/Utf8.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr qint64 IndexEvery = 64;
// The SUB control picture stands for each byte that cannot be read back.
constexpr char Unreadable = '\x1A';

const char* FindLineFeed(const char* from, const char* end)
{
    if (from >= end)
        return nullptr;
    return static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
}

} // namespace

LogBlock::~LogBlock()
{
    if (spill)
        spill->Free(place);
}

void LogBlock::DropBytes()
{
    bytes = QByteArray();
    region.reset();
    held = 0;
    breakIndex.clear();
    breakIndex.shrink_to_fit();
    indexedTo = indexedBreaks = 0;
}

void LogBlock::ShowRegion(qint64 length)
{
    bytes = QByteArray::fromRawData(region->Data(), length);
}

QByteArray LogBlock::Substitute() const
{
    QByteArray bytes(size, Unreadable);
    const qint64 lineFeeds = std::clamp<qint64>(breaks, 0, size);
    for (qint64 i = 1; i <= lineFeeds; ++i)
        bytes[i * size / lineFeeds - 1] = '\n';
    return bytes;
}

void LogBlock::Index()
{
    const char* data = bytes.constData();
    const char* end = data + bytes.size();
    for (const char* p = FindLineFeed(data + indexedTo, end); p; p = FindLineFeed(p + 1, end))
        if (++indexedBreaks % IndexEvery == 0)
            breakIndex.push_back(quint32(p - data));
    indexedTo = bytes.size();
}

qint64 LogBlock::FindBreak(qint64 k)
{
    // The index says the block has `breaks` LFs; should its bytes hold
    // fewer, the end of the block stands in for the missing ones rather
    // than a position outside it.
    const qint64 last = std::max<qint64>(0, bytes.size() - 1);
    k = std::clamp<qint64>(k, 1, std::max<qint64>(1, breaks));
    const char* data = bytes.constData();
    if (k > breaks - IndexEvery && indexedTo < bytes.size()) {
        // Near the end, where the view usually is: counted back from the
        // end, without indexing a block that may have just arrived.
        const char* p = data + bytes.size();
        for (qint64 n = breaks;; --n) {
            p = p > data ? static_cast<const char*>(memrchr(data, '\n', size_t(p - data))) : nullptr;
            if (!p)
                return last;
            if (n == k)
                return p - data;
        }
    }
    Index();
    const qint64 group = std::min<qint64>((k - 1) / IndexEvery, qint64(breakIndex.size()));
    const char* end = data + bytes.size();
    const char* p = data;
    qint64 found = 0;
    if (group > 0) {
        p = data + breakIndex[size_t(group - 1)] + 1;
        found = group * IndexEvery;
    }
    for (;; ++p) {
        p = FindLineFeed(p, end);
        if (!p)
            return last;
        if (++found == k)
            return p - data;
    }
}

qint64 LogBlock::CountBreaks(qint64 offset)
{
    // Near the end: counted from there, for the same reason.
    offset = std::clamp<qint64>(offset, 0, bytes.size());
    if (bytes.size() - offset <= 4096 && indexedTo < bytes.size())
        return std::max<qint64>(0, breaks -
                                       LogCountLineFeeds(bytes.constData() + offset, bytes.constData() + bytes.size()));
    Index();
    const auto after = std::lower_bound(breakIndex.begin(), breakIndex.end(), quint64(offset),
                                        [](quint32 at, quint64 o) { return at < o; });
    const qint64 group = after - breakIndex.begin();
    const char* data = bytes.constData();
    const char* stop = data + offset;
    const char* p = group > 0 ? data + breakIndex[size_t(group - 1)] + 1 : data;
    qint64 count = group * IndexEvery;
    for (p = FindLineFeed(p, stop); p; p = FindLineFeed(p + 1, stop))
        ++count;
    return std::min(count, breaks);
}

namespace {

constexpr quint64 EveryByte(unsigned char c)
{
    return 0x0101010101010101ull * c;
}

quint64 LoadWord(const char* p)
{
    quint64 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// 64 bytes a round in two 32-byte halves, where the processor has AVX2 (as
// x86-64 processors of the last ten years do): three times as fast as SSE2
// on data the socket has just written, which a flood counts as it comes.
__attribute__((target("avx2"))) qint64 CountLineFeedsAvx2(const char*& p, const char* end)
{
    qint64 count = 0;
    const __m256i lineFeeds = _mm256_set1_epi8('\n');
    while (end - p >= 64) {
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        for (int rounds = 0; rounds < 255 && end - p >= 64; ++rounds, p += 64) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            low = _mm256_sub_epi8(low, _mm256_cmpeq_epi8(a, lineFeeds));
            high = _mm256_sub_epi8(high, _mm256_cmpeq_epi8(b, lineFeeds));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(low, _mm256_setzero_si256()),
                                              _mm256_sad_epu8(high, _mm256_setzero_si256()));
        const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        count += _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
    }
    return count;
}

const bool HasAvx2 = __builtin_cpu_supports("avx2");

} // namespace
#define LOG_COUNT_AVX2 1
#endif

qint64 LogCountLineFeeds(const char* p, const char* end)
{
    qint64 count = 0;
#ifdef LOG_COUNT_AVX2
    if (HasAvx2)
        count += CountLineFeedsAvx2(p, end);
#endif
#if defined(__SSE2__) && defined(__x86_64__)
    // 16 bytes at a time where the processor has it (every x86-64 does):
    // a byte that is an LF compares as 0xFF, so subtracting the comparison
    // adds one to that byte's sum; the sums are added up before they could
    // pass 255. A flood's chunks are counted as they come, so this is a
    // good part of what a flood costs beyond reading it.
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        __m128i sums = _mm_setzero_si128();
        for (int rounds = 0; rounds < 255 && end - p >= 16; ++rounds, p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, lineFeeds));
        }
        const __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());
        count += _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
    }
#endif
    while (end - p >= 8) {
        // Per byte, one where the word has an LF: x is zero exactly there,
        // and the high bit of each byte of t is set where x's is not zero.
        // The byte sums stay below 256 for up to 255 words at a time.
        quint64 sums = 0;
        for (int words = 0; words < 255 && end - p >= 8; ++words, p += 8) {
            const quint64 x = LoadWord(p) ^ EveryByte('\n');
            const quint64 t = ((x & EveryByte(0x7F)) + EveryByte(0x7F)) | x;
            sums += (~t & EveryByte(0x80)) >> 7;
        }
        const quint64 pairs = (sums & 0x00FF00FF00FF00FFull) + ((sums >> 8) & 0x00FF00FF00FF00FFull);
        count += qint64((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; p < end; ++p)
        count += *p == '\n';
    return count;
}

qint64 LogDisplayLength(const char* p, const char* end)
{
    // Each unit's width, less one for the CR of each CR LF (ASCII, so never
    // inside a longer unit). Runs of ASCII go a word at a time.
    qint64 length = 0;
    for (const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p))); cr;
         cr = static_cast<const char*>(std::memchr(cr + 1, '\r', size_t(end - cr - 1))))
        length -= cr + 1 < end && cr[1] == '\n';
    while (p < end) {
        if (end - p >= 8 && (LoadWord(p) & EveryByte(0x80)) == 0) {
            length += 8;
            p += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++length;
            ++p;
            continue;
        }
        const int n = Utf8::UnitLength(p, end);
        length += Utf8::UnitWidth(n);
        p += n;
    }
    return length;
}
