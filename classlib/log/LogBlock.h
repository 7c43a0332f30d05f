#pragma once

#include "log/LogEntryTable.h"
#include "log/LogSpill.h"

#include <QByteArray>

#include <memory>
#include <vector>

class LogRegion;

// What the line index keeps of a block (LogLineIndex alone writes it).
struct LogBlockLines {
    qint64 before = 0; // LFs in the log before the block
    qint64 count = 0;  // LFs in the block
    // The offset of every 64th LF, so a line is found with a short scan.
    // Built when first needed and dropped with the bytes.
    std::vector<quint32> index;
    qint64 indexedTo = 0;
    qint64 indexedBreaks = 0;
};

// Where a block's bytes are (LogResidency alone writes it, but for the
// store filling the block being added to).
struct LogBlockMemory {
    // The memory of a block the log filled itself; `bytes` then shows its
    // first bytes without owning them.
    std::shared_ptr<LogRegion> region;
    QByteArray bytes;        // null while only on disk
    qint64 held = 0;         // memory the block holds (bytes and entries), counted in the budget
    bool writing = false;    // queued for the spill file
    bool unreadable = false; // could not be read back: shown as a substitute from then on
    quint64 lastUse = 0;
    SpillPlace place;
    std::shared_ptr<LogSpill> spill; // set once written, to free the place
};

// A run of the log's bytes: one received chunk as it came, or several small
// ones gathered. Blocks never share a character or a CR LF, so each can be
// decoded and counted on its own. Each part of the log keeps what it needs
// of a block in a part of its own; only the UI thread touches a block.
struct LogBlock {
    LogBlock() = default;
    ~LogBlock();
    LogBlock(const LogBlock&) = delete;
    LogBlock& operator=(const LogBlock&) = delete;

    // Where it lies (LogStore).
    quint64 id = 0;   // the spill's name for it: rising with the offset, never reused
    qint64 begin = 0; // offset of the first byte in the log
    qint64 size = 0;
    bool closed = false;    // no more bytes will be added
    bool adopted = false;   // a chunk taken as it came (only its line break may follow)
    quint64 generation = 0; // which log (cleared or not) it belongs to

    LogBlockMemory memory;
    LogBlockLines lines;
    LogEntryTable entries;     // LogEntries
    qint64 displayLength = -1; // UTF-16 units as shown, once counted (LogDisplayOffsets)
};

// The blocks of a log, in order, and what the log holds in all: the state
// the log's parts share. Only LogStore adds and clears.
struct LogBlockList {
    std::vector<std::shared_ptr<LogBlock>> blocks;
    qint64 size = 0;
    qint64 breaks = 0;
    qint64 entries = 0;
    char lastByte = 0;
    quint64 generation = 0;

    bool Empty() const { return blocks.empty(); }
    // The block that holds `offset` (the last one for the end).
    size_t IndexAt(qint64 offset) const;
    // The block being filled, if any.
    LogBlock* Open() const { return blocks.empty() || blocks.back()->closed ? nullptr : blocks.back().get(); }
};

// LFs in [p, end), a word at a time: every received byte passes here.
qint64 LogCountLineFeeds(const char* p, const char* end);
