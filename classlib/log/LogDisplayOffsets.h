#pragma once

#include <QtGlobal>

#include <vector>

class LogResidency;
class LogStorageSystem;
struct LogBlock;
struct LogBlockList;

// Offsets into the log as shown (Utf8::DisplayText of all its bytes), in
// UTF-16 units, for a byte offset that starts a character, and back: what
// a screen reader counts in. Each closed block's length as shown is counted
// once (by the spill's writer while it has the bytes, or here), and where
// each block starts as shown is added up lazily, so only readers that need
// offsets as shown pay for them.
class LogDisplayOffsets {
public:
    LogDisplayOffsets(LogStorageSystem& system, const LogBlockList& list, LogResidency& residency)
        : m_system(system), m_list(list), m_residency(residency)
    {
    }

    // These read blocks back as needed and may throw std::bad_alloc.
    qint64 DisplayOffset(qint64 offset);
    qint64 OffsetAtDisplay(qint64 displayOffset);

    // A block's length as shown, measured elsewhere.
    static void Measured(LogBlock& block, qint64 length) noexcept;
    // The block now shows a substitute, one unit a byte: offsets past it
    // are counted again.
    void Substituted(LogBlock& block) noexcept;
    void Clear() noexcept;

private:
    void CountUpTo(size_t index);

    LogStorageSystem& m_system;
    const LogBlockList& m_list;
    LogResidency& m_residency;
    std::vector<qint64> m_at; // where each block starts as shown, counted so far
};
