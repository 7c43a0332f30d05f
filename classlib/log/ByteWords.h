#pragma once

#include <QtGlobal>

#include <cstring>

// Eight bytes at a time, for the scans every received byte passes through.
namespace ByteWords {

constexpr quint64 EveryByte(unsigned char c)
{
    return 0x0101010101010101ull * c;
}

inline quint64 Load(const char* p)
{
    quint64 word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace ByteWords
