#include "Utf8.h"

#include "log/ByteWords.h"

#include <QStringDecoder>

#include <cstring>

namespace Utf8 {

using ByteWords::EveryByte;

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

qint64 DisplayLength(const char* p, const char* end)
{
    // Each unit's width, less one for the CR of each CR LF (ASCII, so never
    // inside a longer unit). Runs of ASCII go a word at a time.
    qint64 length = 0;
    for (const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p))); cr;
         cr = static_cast<const char*>(std::memchr(cr + 1, '\r', size_t(end - cr - 1))))
        length -= cr + 1 < end && cr[1] == '\n';
    while (p < end) {
        // Most of a log is ASCII: four words a round while it lasts.
        if (end - p >= 32 &&
            ((ByteWords::Load(p) | ByteWords::Load(p + 8) | ByteWords::Load(p + 16) | ByteWords::Load(p + 24)) &
             EveryByte(0x80)) == 0) {
            length += 32;
            p += 32;
            continue;
        }
        if (end - p >= 8 && (ByteWords::Load(p) & EveryByte(0x80)) == 0) {
            length += 8;
            p += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++length;
            ++p;
            continue;
        }
        const int n = UnitLength(p, end);
        length += UnitWidth(n);
        p += n;
    }
    return length;
}

QString DisplayText(QByteArrayView bytes)
{
    // Stateless, so a sequence cut short at the end shows as U+FFFD instead
    // of being held back for input that never comes; and a byte-order mark
    // at the start is kept like one anywhere else, so every unit of bytes
    // has its character on screen.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString shown = decoder.decode(bytes);
    // One pass in place: drop the CR of each CR LF, picture the controls.
    QChar* const begin = shown.data();
    const QChar* const end = begin + shown.size();
    QChar* out = begin;
    for (const QChar* in = begin; in < end; ++in) {
        const char16_t c = in->unicode();
        if (c >= 0x20 && c != 0x7F)
            *out++ = *in;
        else if (c == u'\r' && in + 1 < end && in[1] == u'\n')
            continue; // the CR of a CR LF line break
        else if (c == u'\n' || c == u'\t')
            *out++ = *in;
        else
            *out++ = QChar(c == 0x7F ? char16_t(0x2421) : char16_t(0x2400 + c));
    }
    shown.truncate(out - begin);
    return shown;
}

} // namespace Utf8
