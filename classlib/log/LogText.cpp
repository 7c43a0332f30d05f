#include "LogText.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

// A line start becomes a checkpoint when this many lines or bytes have
// passed since the last checkpoint.
constexpr qint64 CheckpointLines = 64;
constexpr qsizetype CheckpointBytes = 4096;

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

const char* FindLineFeed(const char* from, const char* end)
{
    return static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
}

// UTF-16 units of the bytes as shown, for bytes that start and end on unit
// boundaries: the decoder's output less the CR of each CR LF.
qint64 DisplayLengthOf(const char* p, const char* end)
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

} // namespace

struct LogText::Snapshot::Source {
    const QByteArray* live;  // the log's array, or `kept` once the log let go
    QByteArray kept;
};

LogText::LogText() : m_checkpoints{{0, 0}}, m_source(std::make_shared<Snapshot::Source>(Snapshot::Source{&m_bytes, {}}))
{
}

LogText::~LogText()
{
    Clear();
}

void LogText::AddLine(QByteArrayView line)
{
    if (m_bytes.isEmpty() || EndsWithLineBreak())
        Append(line, "\r\n");
    else
        Append("\r\n", line);
}

void LogText::Append(QByteArrayView a, QByteArrayView b)
{
    const qsizetype from = m_bytes.size();
    // Grown by hand: QByteArray's own growth on append copies into a new
    // block, so the old and the new array would both be resident for a
    // moment; reserve() resizes in place. Pages not yet written cost no
    // memory, so doubling is free.
    const qsizetype needed = from + a.size() + b.size();
    if (needed > m_bytes.capacity())
        m_bytes.reserve(std::max(needed, 2 * m_bytes.capacity()));
    m_bytes.append(a);
    m_bytes.append(b);

    const char* data = m_bytes.constData();
    const char* end = data + m_bytes.size();
    for (const char* p = FindLineFeed(data + from, end); p; p = FindLineFeed(p, end)) {
        ++p;
        ++m_breaks;
        const qsizetype start = p - data;
        const Checkpoint& last = m_checkpoints.back();
        if (m_breaks - last.line >= CheckpointLines || start - last.offset >= CheckpointBytes)
            m_checkpoints.push_back({m_breaks, start});
    }
}

void LogText::Clear()
{
    if (m_source.use_count() > 1) {
        // Snapshots still read these bytes: they keep them, we start afresh.
        auto source = std::const_pointer_cast<Snapshot::Source>(m_source);
        source->kept = std::move(m_bytes);
        source->live = &source->kept;
        m_source = std::make_shared<Snapshot::Source>(Snapshot::Source{&m_bytes, {}});
    }
    m_bytes = QByteArray();
    m_breaks = 0;
    m_checkpoints.assign(1, Checkpoint{0, 0});
    m_checkpoints.shrink_to_fit();
    m_displayAt.clear();
    m_displayAt.shrink_to_fit();
}

const LogText::Checkpoint& LogText::CheckpointForLine(qint64 line) const
{
    const auto after = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), line,
                                        [](qint64 l, const Checkpoint& c) { return l < c.line; });
    return *(after - 1);
}

qsizetype LogText::CheckpointIndexAt(qsizetype offset) const
{
    const auto after = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), offset,
                                        [](qsizetype o, const Checkpoint& c) { return o < c.offset; });
    return (after - m_checkpoints.begin()) - 1;
}

LogText::Span LogText::LineSpan(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, m_breaks);
    const char* data = m_bytes.constData();
    const char* end = data + m_bytes.size();
    const Checkpoint& c = CheckpointForLine(line);
    const char* p = data + c.offset;
    for (qint64 n = c.line; n < line; ++n)
        p = FindLineFeed(p, end) + 1;  // within 4 KiB of the checkpoint
    const qsizetype begin = p - data;
    if (line == m_breaks)
        return {begin, m_bytes.size()};
    // A long line ends where the next checkpoint starts; otherwise its break
    // lies within the 4 KiB after this checkpoint.
    const Checkpoint* next = &c + 1;
    const char* lf = (next != m_checkpoints.data() + m_checkpoints.size() && next->line == line + 1)
                         ? data + next->offset - 1
                         : FindLineFeed(p, end);
    qsizetype lineEnd = lf - data;
    if (lineEnd > begin && data[lineEnd - 1] == '\r')
        --lineEnd;
    return {begin, lineEnd};
}

qint64 LogText::LineAt(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_bytes.size());
    const Checkpoint& c = m_checkpoints[size_t(CheckpointIndexAt(offset))];
    // Every line start between this checkpoint and `offset` lies within 4 KiB
    // of the checkpoint, or it would be a checkpoint itself.
    const char* data = m_bytes.constData();
    const char* stop = data + std::min(offset, c.offset + CheckpointBytes);
    qint64 line = c.line;
    for (const char* p = data + c.offset; p < stop; ++line) {
        p = FindLineFeed(p, stop);
        if (!p)
            break;
        ++p;
        if (p > data + offset)
            break;
    }
    return line;
}

void LogText::CountDisplayUpTo(size_t checkpoint) const
{
    const char* data = m_bytes.constData();
    if (m_displayAt.empty())
        m_displayAt.push_back(0);
    while (m_displayAt.size() <= checkpoint) {
        const size_t k = m_displayAt.size();
        m_displayAt.push_back(m_displayAt.back()
                              + DisplayLengthOf(data + m_checkpoints[k - 1].offset, data + m_checkpoints[k].offset));
    }
}

qint64 LogText::DisplayOffset(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_bytes.size());
    const qsizetype k = CheckpointIndexAt(offset);
    CountDisplayUpTo(size_t(k));
    const char* data = m_bytes.constData();
    return m_displayAt[size_t(k)] + DisplayLengthOf(data + m_checkpoints[size_t(k)].offset, data + offset);
}

qsizetype LogText::OffsetAtDisplay(qint64 displayOffset) const
{
    if (displayOffset <= 0)
        return 0;
    CountDisplayUpTo(m_checkpoints.size() - 1);
    const auto after = std::upper_bound(m_displayAt.begin(), m_displayAt.end(), displayOffset);
    const size_t k = size_t(after - m_displayAt.begin()) - 1;
    const char* data = m_bytes.constData();
    const char* end = data + m_bytes.size();
    const char* p = data + m_checkpoints[k].offset;
    qint64 at = m_displayAt[k];
    while (p < end) {
        const int n = (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : UnitLength(p, end);
        const int width = n == 2 && *p == '\r' ? 1 : UnitWidth(n);
        if (at + width > displayOffset)
            break;
        at += width;
        p += n;
    }
    return p - data;
}

LogText::Snapshot LogText::Range(qsizetype begin, qsizetype end) const
{
    Snapshot s;
    s.m_source = m_source;
    s.m_begin = std::clamp<qsizetype>(begin, 0, m_bytes.size());
    s.m_end = std::clamp<qsizetype>(end, s.m_begin, m_bytes.size());
    return s;
}

QString LogText::Snapshot::DisplayText() const
{
    if (!m_source)
        return {};
    return LogText::DisplayText(QByteArrayView(*m_source->live).sliced(m_begin, m_end - m_begin));
}

int LogText::UnitLength(const char* p, const char* end)
{
    const auto at = [p](int i) { return static_cast<unsigned char>(p[i]); };
    const unsigned char c = at(0);
    if (c < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the range allowed for the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;  // overlong
        else if (c == 0xED)
            high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;  // overlong
        else if (c == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 1;
    }
    if (end - p < length || at(1) < low || at(1) > high)
        return 1;
    for (int i = 2; i < length; ++i)
        if (!IsContinuation(at(i)))
            return 1;
    return length;
}

QString LogText::DisplayText(QByteArrayView bytes)
{
    // Stateless, so a sequence cut short at the end shows as U+FFFD instead
    // of being held back for input that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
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
            continue;  // the CR of a CR LF line break
        else if (c == u'\n' || c == u'\t')
            *out++ = *in;
        else
            *out++ = QChar(c == 0x7F ? char16_t(0x2421) : char16_t(0x2400 + c));
    }
    shown.truncate(out - begin);
    return shown;
}
