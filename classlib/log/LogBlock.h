#pragma once

#include "log/LogRegion.h"
#include "log/LogSpill.h"

#include <QByteArray>

#include <memory>
#include <vector>

// A run of the log's bytes: one received chunk as it came, or several small
// ones gathered. Blocks never share a character or a CR LF, so each can be
// decoded and counted on its own.
//
// What finding lines needs is kept for every block (where it starts, the
// breaks before it and in it); the bytes are in memory (`bytes`) or only in
// the spill file (`place`), or both. Only the UI thread touches a block.
struct LogBlock {
    LogBlock() = default;
    ~LogBlock();
    LogBlock(const LogBlock&) = delete;
    LogBlock& operator=(const LogBlock&) = delete;

    qint64 begin = 0; // offset of the first byte in the log
    qint64 size = 0;
    qint64 breaksBefore = 0;   // LFs in the log before this block
    qint64 breaks = 0;         // LFs in this block
    qint64 displayLength = -1; // UTF-16 units as shown, once counted (closed blocks)
    bool closed = false;       // no more bytes will be added
    bool adopted = false;      // a chunk taken as it came (only its line break may follow)
    qint64 held = 0;           // memory `bytes` holds (its capacity), counted in the budget
    bool writing = false;      // queued for the spill file
    bool unreadable = false;   // could not be read back: shown as Substitute() from then on
    quint64 generation = 0;    // which log (cleared or not) it belongs to
    quint64 lastUse = 0;

    // The memory of a block the log filled itself; `bytes` then shows its
    // first `size` bytes without owning them.
    std::shared_ptr<LogRegion> region;
    QByteArray bytes; // null while only on disk
    SpillPlace place;
    std::shared_ptr<LogSpill> spill; // set once written, to free the place

    // The offset of every 64th LF, so a line is found with a short scan.
    // Built when first needed and dropped with the bytes.
    std::vector<quint32> breakIndex;
    qint64 indexedTo = 0;
    qint64 indexedBreaks = 0;

    // The k-th LF in the block (1-based), as an offset in the block. Never
    // outside the block, even should the bytes hold fewer LFs than `breaks`.
    qint64 FindBreak(qint64 k);
    // LFs in [0, offset) of the block, at most `breaks`.
    qint64 CountBreaks(qint64 offset);
    void DropBytes();
    // Makes `bytes` show the region's first `length` bytes.
    void ShowRegion(qint64 length);
    // What a block that cannot be read back, or fails its check, shows in
    // its place: SUB bytes, with the block's `breaks` LFs spread evenly and
    // the last one at its end. The length and the LF count are the block's,
    // so every line number and offset of the log stays right (a log of
    // equal lines even gets its breaks back in their places). May throw
    // std::bad_alloc.
    QByteArray Substitute() const;

private:
    void Index();
};

// LFs in [p, end), a word at a time: every received byte passes here.
qint64 LogCountLineFeeds(const char* p, const char* end);

// UTF-16 units of bytes as shown, for bytes that start and end on unit
// boundaries: the decoder's output less the CR of each CR LF.
qint64 LogDisplayLength(const char* p, const char* end);
