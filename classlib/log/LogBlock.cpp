#include "LogBlock.h"

#include "log/ByteWords.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

LogBlock::~LogBlock()
{
    if (memory.spill)
        memory.spill->Free(memory.place);
}

size_t LogBlockList::IndexAt(qint64 offset) const
{
    const auto after =
        std::upper_bound(blocks.begin(), blocks.end(), offset, [](qint64 o, const auto& b) { return o < b->begin; });
    return size_t(std::max<qsizetype>(0, (after - blocks.begin()) - 1));
}

using ByteWords::EveryByte;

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
            const quint64 x = ByteWords::Load(p) ^ EveryByte('\n');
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
