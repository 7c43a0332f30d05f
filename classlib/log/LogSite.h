#pragma once

// Every place where the log asks the system for memory or a thread, or
// makes a call that can fail, numbered, so a test or a fuzzer can make
// exactly the n-th call of one place fail (LogStorageSystem::Allocating).
// New sites go at the end: the numbers are what failing inputs name.
enum class LogSite : int {
    Region = 1,     // a region for blocks (mapped memory)
    BlockRecord,    // a block's record, made ahead of a read
    BlockList,      // room in the list of blocks
    AdoptedGrowth,  // a chunk taken as it came grows by its line break
    EntryTable,     // room for an entry in its block's table
    Sealing,        // writer thread: the buffer a block is sealed into
    ReadBack,       // the buffer a spilled block is read back into
    Substitute,     // what an unreadable block shows instead
    ReadCopy,       // a range of the log copied for a reader
    SnapshotCopy,   // a small range copied into a snapshot
    SnapshotBlocks, // the list of blocks a large snapshot keeps
    DisplayIndex,   // offsets as shown, counted per block
    CleanList,      // room in the list of blocks in memory and on disk
    SpillJob,       // a job queued for the writer thread
    SpillFreed,     // places gathered to be given back together
    LineIndex,      // the index of every 64th line feed of a block
    ScanBlocks,     // a scan's copy of the blocks it reads
    ScanEntries,    // a scan's copy of an in-memory block's entries
    ScanRead,       // scan thread: the buffer a spilled block is read into
    SaveFile,       // saving thread: the file the log is saved to
    ScanAhead,      // a scan's thread that reads blocks ahead of its consumer
    SaveStaging,    // saving thread: the aligned buffer writes go around the page cache from
    SpillDone,      // the writes the writer thread finished, taken over by the log
    Count           // not a site
};
