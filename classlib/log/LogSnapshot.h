#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class LogStorageSystem;
struct LogBlock;

// Some of the log's bytes, readable for as long as the snapshot lives:
// adding never changes bytes already there, and a snapshot keeps the blocks
// it covers (only those) when the log is cleared or destroyed. A small
// range is copied; a large one keeps the blocks and reads them when asked.
class LogSnapshot {
public:
    LogSnapshot() = default;
    // A small range, copied.
    explicit LogSnapshot(QByteArray copy) : m_copy(std::move(copy)), m_end(m_copy.size()) {}
    // A large one: the blocks it covers, from `begin` in the first to
    // `end` (both counted from the first block's start).
    LogSnapshot(std::shared_ptr<LogStorageSystem> system, std::vector<std::shared_ptr<const LogBlock>> blocks,
                qint64 begin, qint64 end)
        : m_system(std::move(system)), m_blocks(std::move(blocks)), m_begin(begin), m_end(end)
    {
    }

    // Throw std::bad_alloc.
    QByteArray Bytes() const;
    QString DisplayText() const;
    qint64 Size() const { return m_end - m_begin; }

private:
    std::shared_ptr<LogStorageSystem> m_system;
    QByteArray m_copy; // a small range, copied
    std::vector<std::shared_ptr<const LogBlock>> m_blocks;
    qint64 m_begin = 0;
    qint64 m_end = 0;
};
