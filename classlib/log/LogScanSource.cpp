/*
 * Copies what a scan needs to know of each block in its range, so that its thread can read without
 * looking at the live blocks. Each copy points at bytes in memory, with an owner that keeps them
 * alive, or leaves `data` null and carries the place on disk. The source also holds the blocks
 * themselves, in step with the copies.
 */
#include "LogScanSource.h"

#include "log/LogBlock.h"
#include "log/LogRegion.h"
#include "log/LogStorageSystem.h"

#include <algorithm>

std::shared_ptr<LogScanSource> LogScanSource::Take(std::shared_ptr<LogStorageSystem> system, const LogBlockList& list,
                                                   qint64 begin, qint64 end, qint64 lastEntryEnd, bool entries)
{
    // The end is clamped to no less than the begin, so a reversed range such as [10, 5) becomes
    // the empty [10, 10).
    begin = std::clamp<qint64>(begin, 0, list.size);
    end = std::clamp<qint64>(end, begin, list.size);
    auto source = std::make_shared<LogScanSource>();
    source->system = system;
    source->begin = begin;
    source->end = end;
    source->entriesEnd = std::min(end, lastEntryEnd);
    source->withEntries = entries;
    if (begin == end)
        return source;
    const size_t first = list.IndexAt(begin);
    size_t last = first;
    // Blocks of 100 bytes and the range [150, 300) give blocks 1 and 2: the one beginning at 300
    // is outside, as the end is exclusive.
    while (last + 1 < list.blocks.size() && list.blocks[last + 1]->begin < end)
        ++last;
    const size_t count = last - first + 1;
    system->Allocating(LogSite::ScanBlocks, qint64(count * (sizeof(LogScanBlock) + sizeof(source->keep[0]))));
    source->blocks.reserve(count);
    source->keep.reserve(count);
    for (size_t i = first; i <= last; ++i) {
        const std::shared_ptr<LogBlock>& block = list.blocks[i];
        const LogBlockMemory& memory = block->memory;
        LogScanBlock copy;
        copy.begin = block->begin;
        copy.size = block->size;
        copy.entryCount = block->entries.count;
        copy.place = memory.place;
        copy.spill = memory.spill;
        copy.unreadable = memory.unreadable;
        // Entries in memory go with bytes in memory; a block whose records
        // are not (or could not be copied) is read from disk instead.
        const bool entriesHere = !entries || block->entries.Loaded();
        if (memory.region && entriesHere) {
            copy.data = memory.region->Data();
            copy.owner = memory.region;
        } else if (!memory.bytes.isNull() && memory.bytes.size() >= block->size && entriesHere) {
            // The pointer is taken from the copy that `owner` holds, so it stays valid whatever
            // the block does with its own array.
            auto bytes = std::make_shared<QByteArray>(memory.bytes);
            copy.data = bytes->constData();
            copy.owner = std::move(bytes);
        }
        if (copy.data && entries && copy.entryCount > 0) {
            system->Allocating(LogSite::ScanEntries, copy.entryCount * qint64(sizeof(qint64) + sizeof(quint32)));
            copy.entries = block->entries.Save();
        }
        if (!copy.data && !copy.spill)
            copy.unreadable = true; // neither in memory nor on disk: nothing to read
        source->blocks.push_back(std::move(copy));
        source->keep.push_back(block);
    }
    return source;
}
