#include "LogBlock.h"

#include "log/LogText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 IndexEvery = 64;

const char* FindLineFeed(const char* from, const char* end)
{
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
    breakIndex.clear();
    breakIndex.shrink_to_fit();
    indexedTo = indexedBreaks = 0;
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
    Index();
    const qint64 group = (k - 1) / IndexEvery;
    const char* data = bytes.constData();
    const char* end = data + bytes.size();
    const char* p = data;
    qint64 found = 0;
    if (group > 0) {
        p = data + breakIndex[size_t(group - 1)] + 1;
        found = group * IndexEvery;
    }
    for (;; ++p) {
        p = FindLineFeed(p, end);
        if (++found == k)
            return p - data;
    }
}

qint64 LogBlock::CountBreaks(qint64 offset)
{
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
    return count;
}

qint64 LogDisplayLength(const char* p, const char* end)
{
    qint64 length = 0;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            if (!(c == '\r' && p + 1 < end && p[1] == '\n'))
                ++length;
            ++p;
            continue;
        }
        const int n = LogText::UnitLength(p, end);
        length += LogText::UnitWidth(n);
        p += n;
    }
    return length;
}
