// Received chunks into the log, and the log's display decoding. Checks that
// the log keeps every byte, that its line breaks follow the line rule, and
// that the display hides nothing.
#include "Require.h"
#include "log/LogText.h"
#include "log/Utf8.h"

#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

namespace {

// Undoes the display's substitutions for text that was valid UTF-8.
QByteArray Unshow(const QString& shown)
{
    QString text;
    for (QChar c : shown) {
        if (c.unicode() >= 0x2400 && c.unicode() < 0x2420)
            text += QChar(char16_t(c.unicode() - 0x2400));
        else if (c.unicode() == 0x2421)
            text += QChar(char16_t(0x7F));
        else
            text += c;
    }
    return text.toUtf8();
}

// The reference decoding: UTF-8 with a byte-order mark kept as U+FEFF
// wherever it stands, as every piece the view decodes on its own needs.
QString Decode(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// UTF-16 units the log's own units give for `bytes` (one line, no LF).
qsizetype UnitWidths(QByteArrayView bytes)
{
    qsizetype width = 0;
    const char* end = bytes.data() + bytes.size();
    for (const char* p = bytes.data(); p < end;) {
        const int n = Utf8::UnitLength(p, end);
        width += Utf8::UnitWidth(n);
        p += n;
    }
    return width;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input is a list of chunks, each led by its length byte.
    LogText log;
    QByteArray expected;
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        const QByteArray chunk(reinterpret_cast<const char*>(data + at + 1), qsizetype(length));
        at += 1 + length;
        const bool endedInBreak = expected.isEmpty() || expected.endsWith('\n');
        log.AddLine(chunk);
        expected += endedInBreak ? chunk + "\r\n" : "\r\n" + chunk;
        Require(log.ReadAll() == expected);
        Require(log.EndsWithLineBreak());
    }

    const QByteArray bytes = log.ReadAll();
    const QString shown = Utf8::DisplayText(bytes);
    // One shown line break for each LF; no control character but tab and
    // line feed is left to hide anything.
    Require(shown.count(u'\n') == bytes.count('\n'));
    for (QChar c : shown)
        Require(c.unicode() >= 0x20 || c == u'\n' || c == u'\t');

    // Where the bytes were valid UTF-8 without control pictures of their
    // own, the display gives back exactly the bytes (CR LF as LF).
    QByteArray plain = bytes;
    plain.replace("\r\n", "\n");
    const QString decoded = Decode(plain);
    bool picturesInInput = false;
    for (QChar c : decoded)
        picturesInInput |= c.unicode() >= 0x2400 && c.unicode() <= 0x2421;
    if (decoded.toUtf8() == plain && !picturesInInput)
        Require(Unshow(shown) == plain);

    // Every line, decoded on its own as the view does, shows one character
    // (or surrogate pair) for each of the log's units: positions on screen
    // map to bytes only so.
    for (qint64 line = 0; line < log.LineCount(); ++line) {
        const LogText::Span span = log.LineSpan(line);
        const QByteArray lineBytes = log.Read(span.begin, span.end);
        Require(Utf8::DisplayText(lineBytes).size() == UnitWidths(lineBytes));
        Require(Decode(lineBytes).size() == UnitWidths(lineBytes));
    }
    return 0;
}
