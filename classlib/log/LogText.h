#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

// The log's content: the bytes exactly as they were added, with the line
// breaks the log itself puts between added strings, and an index of where
// its lines start.
//
// A line break is LF, with or without a CR before it. Adding a string
// appends it followed by CR LF; when the text does not end in a line break
// (only possible once something other than AddLine wrote it) the CR LF goes
// before the string instead.
//
// The bytes are kept once, in one array that only grows, so appending costs
// constant time per byte. Lines are found through checkpoints: the start of
// a line is recorded only when 64 lines or 4 KiB have passed since the last
// one recorded, so the index stays a fraction of a percent of the bytes
// whatever the line lengths, and finding any line scans at most 4 KiB.
class LogText {
public:
    LogText();
    ~LogText();
    LogText(const LogText&) = delete;
    LogText& operator=(const LogText&) = delete;

    void AddLine(QByteArrayView line);
    void Clear();
    const QByteArray& Bytes() const { return m_bytes; }
    bool EndsWithLineBreak() const { return m_bytes.endsWith('\n'); }

    // Lines as shown: line 0 starts at the first byte, line n right after
    // the n-th LF. There is always one more line than there are breaks (the
    // last one, after the final break, is usually empty).
    qint64 LineCount() const { return m_breaks + 1; }
    // A line's bytes without its break: [begin, end).
    struct Span {
        qsizetype begin;
        qsizetype end;
    };
    Span LineSpan(qint64 line) const;
    // The line that holds byte `offset` (its break included); the last line
    // for the end of the bytes.
    qint64 LineAt(qsizetype offset) const;

    // Offsets into DisplayText(Bytes()), in UTF-16 units, for a byte offset
    // that starts a character, and back. Counted lazily, so only readers that
    // need them (a screen reader) pay for them.
    qint64 DisplayOffset(qsizetype offset) const;
    qsizetype OffsetAtDisplay(qint64 displayOffset) const;
    qint64 DisplayLength() const { return DisplayOffset(m_bytes.size()); }

    // Some of the bytes, readable for as long as the snapshot lives: adding
    // never changes bytes already there, and clearing or destroying the log
    // hands its array over to the snapshots still reading it.
    class Snapshot {
    public:
        Snapshot() = default;
        QString DisplayText() const;
        qsizetype Size() const { return m_end - m_begin; }

    private:
        friend class LogText;
        struct Source;
        std::shared_ptr<const Source> m_source;
        qsizetype m_begin = 0;
        qsizetype m_end = 0;
    };
    Snapshot Range(qsizetype begin, qsizetype end) const;

    // What the bytes look like on screen: decoded as UTF-8 (bytes that do
    // not decode become U+FFFD), each line break as one '\n', and every
    // control byte without a glyph (C0 other than tab and line break, DEL)
    // as its Unicode control picture, so nothing the server sent is hidden.
    static QString DisplayText(QByteArrayView bytes);

    // The decoder's characters, in bytes: a whole valid UTF-8 sequence, or a
    // single byte that does not decode (and shows as one U+FFFD). Positions
    // on screen and in selections always fall between such units.
    static int UnitLength(const char* p, const char* end);
    // UTF-16 units shown for a unit of `length` bytes.
    static int UnitWidth(int length) { return length == 4 ? 2 : 1; }

private:
    struct Checkpoint {
        qint64 line;
        qsizetype offset;
    };
    void Append(QByteArrayView a, QByteArrayView b);
    const Checkpoint& CheckpointForLine(qint64 line) const;
    qsizetype CheckpointIndexAt(qsizetype offset) const;
    void CountDisplayUpTo(size_t checkpoint) const;

    QByteArray m_bytes;
    qint64 m_breaks = 0;
    std::vector<Checkpoint> m_checkpoints;
    // Display offset of each checkpoint, counted so far.
    mutable std::vector<qint64> m_displayAt;
    // Shared with the snapshots taken since the last Clear.
    std::shared_ptr<Snapshot::Source> m_source;
};
