#pragma once

#include "log/LogSpill.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <vector>

class LogStorageSystem;
struct LogBlock;
struct LogBlockList;

// One block of a scan's range as it was when the scan began. Only what the
// window's thread never changes afterwards: bytes in memory then (their
// memory kept from reuse), or the sealed place on disk (kept from being
// freed by the block itself, which the source holds).
struct LogScanBlock {
    qint64 begin = 0;                  // in the log
    qint64 size = 0;                   // then: an open block grows after, never before this
    const char* data = nullptr;        // in memory then; null when only on disk
    std::shared_ptr<const void> owner; // what `data` lies in
    QByteArray entries;                // the block's entry records (LogEntryTable::Save()), when asked and in memory
    qint64 entryCount = 0;
    SpillPlace place;
    std::shared_ptr<LogSpill> spill;
    bool unreadable = false; // known unreadable already
};

// The blocks a scan reads, copied on the window's thread. The copy keeps
// the blocks themselves alive (so their places in the spill file stay
// theirs) and is let go of on the window's thread, after the scan's thread
// is done: a block is never touched by another thread.
struct LogScanSource {
    std::shared_ptr<LogStorageSystem> system;
    std::vector<LogScanBlock> blocks;
    std::vector<std::shared_ptr<const LogBlock>> keep;
    qint64 begin = 0; // the range, in the log
    qint64 end = 0;
    qint64 entriesEnd = 0; // where the last entry's bytes end (before its line break), for entries up to `end`
    bool withEntries = false;
    // The log's: set while it waits for room (its spilling for the disk).
    std::shared_ptr<const std::atomic<bool>> roomWanted;

    // [begin, end) of `list`, with the entry records when `entries`.
    // Throws std::bad_alloc.
    static std::shared_ptr<LogScanSource> Take(std::shared_ptr<LogStorageSystem> system, const LogBlockList& list,
                                               qint64 begin, qint64 end, qint64 lastEntryEnd, bool entries);
};
