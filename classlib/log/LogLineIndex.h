#pragma once

#include <QtGlobal>

class LogResidency;
class LogStorageSystem;
struct LogBlockLines;
struct LogBlockList;

// Lines as shown: line 0 starts at the first byte, line n right after the
// n-th LF. Each block knows how many LFs lie before and in it, so a line or
// an offset is found by a binary search over blocks and a scan within one,
// helped by an index of every 64th LF that exists only while the block's
// bytes are in memory.
class LogLineIndex {
public:
    LogLineIndex(LogStorageSystem& system, const LogBlockList& list, LogResidency& residency)
        : m_system(system), m_list(list), m_residency(residency)
    {
    }

    // There is always one more line than there are breaks (the last one,
    // after the final break, is usually empty).
    qint64 LineCount() const;
    // A line's bytes without its break: [begin, end).
    struct Span {
        qint64 begin;
        qint64 end;
    };
    // These read blocks back as needed and may throw std::bad_alloc.
    Span LineSpan(qint64 line) const;
    // The line that holds byte `offset` (its break included); the last line
    // for the end of the bytes.
    qint64 LineAt(qint64 offset) const;

    // The index goes with the bytes it points into.
    static void DropIndex(LogBlockLines& lines) noexcept;

private:
    // The offset of the k-th LF of the log (1-based).
    qint64 BreakOffset(qint64 k) const;

    LogStorageSystem& m_system;
    const LogBlockList& m_list;
    LogResidency& m_residency;
};
