#include "LongText.h"

#include <QLocale>
#include <QStringEncoder>

#include <sys/mman.h>

namespace {

constexpr quintptr HugePage = 2 * 1024 * 1024;

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

qsizetype LongText::Utf8Size(QStringView text)
{
    qsizetype size = 0;
    const char16_t* p = text.utf16();
    const char16_t* end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80)
            size += 1;
        else if (c < 0x800)
            size += 2;
        else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            size += 4;
            ++p;
        } else
            size += 3; // a lone surrogate too: it becomes U+FFFD
    }
    return size;
}

QByteArray LongText::Utf8Join(std::initializer_list<QStringView> parts)
{
    // Each UTF-16 unit takes at most three bytes; the memory not written is
    // never touched.
    qsizetype units = 0;
    for (QStringView part : parts)
        units += part.size();
    QByteArray joined(units * 3, Qt::Uninitialized);
    char* out = joined.data();
    // Writing many MiB of fresh memory is mostly page faults (16 MiB took
    // 90 ms in 4 KiB pages here, 6 ms in huge pages), as for the log's
    // regions; the advice covers the whole 2 MiB pages inside the block.
    const auto start = (reinterpret_cast<quintptr>(out) + HugePage - 1) & ~quintptr(HugePage - 1);
    const auto end = (reinterpret_cast<quintptr>(out) + quintptr(joined.size())) & ~quintptr(HugePage - 1);
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    for (QStringView part : parts)
        out = encoder.appendToBuffer(out, part);
    joined.truncate(out - joined.constData());
    // Given back at once (the allocator shrinks such a block in place), so
    // that a text kept (in the field, its undo, the history) holds its size.
    joined.squeeze();
    return joined;
}

QString LongText::Start(const QByteArray& utf8, qsizetype characters)
{
    // Enough bytes for the characters shown, cut at a character's start.
    qsizetype cut = std::min<qsizetype>(utf8.size(), characters * 4);
    while (cut > 0 && cut < utf8.size() && IsContinuation(utf8[cut]))
        --cut;
    QString start = QString::fromUtf8(utf8.constData(), cut);
    if (start.size() > characters) {
        qsizetype keep = characters;
        if (start[keep - 1].isHighSurrogate())
            --keep;
        start.truncate(keep);
    }
    for (QChar& c : start) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
    }
    return start;
}

QString LongText::SizeNote(qsizetype bytes)
{
    return QStringLiteral(" [") + QLocale::system().toString(qlonglong(bytes)) + QStringLiteral(" bytes]");
}

qsizetype LongText::LastCharacterSize(const QByteArray& utf8)
{
    qsizetype start = utf8.size();
    while (start > 0 && utf8.size() - start < 4) {
        --start;
        if (!IsContinuation(utf8[start]))
            break;
    }
    return utf8.size() - start;
}

LongText::Change LongText::Change::Apply(QByteArray& text) const
{
    switch (kind) {
    case Kind::Replace: {
        Change undo = Replace(std::move(text));
        text = bytes;
        return undo;
    }
    case Kind::Chop: {
        const qsizetype taken = std::min(size, text.size());
        Change undo = Append(text.right(taken));
        text.chop(taken);
        return undo;
    }
    case Kind::Append:
        text += bytes;
        return Chop(bytes.size());
    }
    return {};
}
