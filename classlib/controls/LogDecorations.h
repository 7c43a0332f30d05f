#pragma once

#include "log/LogText.h"

#include <QString>

#include <vector>

class QFontMetrics;

// What the log's view puts before an entry's first line without it being
// part of the log's bytes: the entry's time (while times are shown) and,
// for a text the user sent, a marker. The view draws them in a column of
// their own; the clipboard and screen readers get them as text.
//
// Offsets "as shown" here count the log as shown (LogText::DisplayOffset)
// with these texts in it. Every question costs a few of the log's
// logarithmic look-ups, whatever the number of entries: a time is the same
// length for every entry, and the sent ones are kept in order.
class LogDecorations {
public:
    explicit LogDecorations(const LogText& log) : m_log(log) {}

    // "HH:MM:SS.mmm " in local time, and the sent marker.
    static QString TimeText(qint64 microseconds);
    static constexpr qint64 TimeLength = 13;
    static QString SentMarker() { return QStringLiteral("\u2192 "); }
    static constexpr qint64 SentLength = 2;
    // Widths of the two columns in a font: the time's with the widest
    // digit, so that it never moves whatever the time.
    static int TimeWidth(const QFontMetrics& metrics);
    static int SentWidth(const QFontMetrics& metrics);

    void SetTimes(bool on) { m_times = on; }
    bool Times() const { return m_times; }
    // The entry the user sent begins at `offset` (after every one noted so
    // far). May throw std::bad_alloc.
    void NoteSent(qint64 offset);
    bool HasSent() const { return !m_sent.empty(); }
    void Clear() { m_sent.clear(); }
    bool Any() const { return m_times || !m_sent.empty(); }

    // What goes before byte `offset`: the texts of the entry that begins
    // there, or nothing. The readers below read the log and may throw
    // std::bad_alloc.
    QString Before(qint64 offset) const;
    // Where byte `offset` shows (after what goes before it), and where
    // what shows for it starts (before).
    qint64 DisplayOffset(qint64 offset) const;
    qint64 DisplayStart(qint64 offset) const;
    qint64 DisplayLength() const { return DisplayOffset(m_log.Size()); }
    // The byte shown at `shown`; within what goes before an entry, the
    // entry's first byte, and `unit` says which unit of it (else -1).
    qint64 OffsetAtDisplay(qint64 shown, int* unit = nullptr) const;
    // Bytes [begin, end) as shown, with what goes before each entry that
    // begins among them.
    QString DisplayText(qint64 begin, qint64 end) const { return Decorate(m_log.Read(begin, end), begin, m_times); }
    // The same for bytes already read (a copied selection), as they show
    // with times or without.
    QString Decorate(const QByteArray& bytes, qint64 begin, bool times) const;

private:
    QString Before(const LogEntry& entry, bool times) const;
    bool IsSent(qint64 offset) const;
    // Sent entries that begin before (or at) `offset`.
    qint64 SentBefore(qint64 offset, bool atToo) const;
    // Entries that begin at or before `offset`.
    qint64 EntriesUpTo(qint64 offset) const;
    // Where what goes before entry `entry` starts as shown.
    qint64 EntryDisplayStart(const LogEntry& entry) const;

    const LogText& m_log;
    bool m_times = false;
    std::vector<qint64> m_sent; // where each sent entry begins, in order
};
