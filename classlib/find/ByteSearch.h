#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <string>

// Exact search for a fixed string of bytes, first or last in a buffer. It
// looks for the pattern's rarest byte with memchr (memrchr backwards), which
// runs at memory speed on text that lacks it, and checks each hit; on text
// where that byte is common it hands over to glibc's memmem (backwards, to
// Boyer-Moore-Horspool over the bytes reversed, which glibc lacks).
class ByteSearch {
public:
    explicit ByteSearch(QByteArray needle);
    // The searchers point into the needle.
    ByteSearch(const ByteSearch&) = delete;
    ByteSearch& operator=(const ByteSearch&) = delete;

    qsizetype Size() const { return m_needle.size(); }
    // Where the first (last) whole match lies in `hay`, or -1.
    qsizetype First(QByteArrayView hay) const;
    qsizetype Last(QByteArrayView hay) const;

private:
    using Searcher = std::boyer_moore_horspool_searcher<const char*>;

    bool At(const char* p) const;

    QByteArray m_needle;
    std::string m_reversed;
    qsizetype m_rare = 0; // index of the rarest byte in the needle
    Searcher m_backward;  // the reversed needle, for the bytes read backwards
};
