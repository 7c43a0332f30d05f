#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

class LogRegion;
class LogStorageSystem;
struct LogBlock;

// The log's memory: the budget, what the log holds against it (blocks in
// memory with their entries, regions kept for reuse, the block made ahead
// for a read), and the regions themselves.
//
// Regions no block uses any more are kept for the next blocks while all
// the log holds stays within the budget. Memory the system hands out
// afresh costs a page fault on first touch (on a virtual machine, one the
// host serves too); given back and taken again as the budget's last
// quarter empties and fills, it made a fifth of a spilling flood.
class LogMemory {
public:
    LogMemory(LogStorageSystem& system, qint64 budget);
    ~LogMemory();
    LogMemory(const LogMemory&) = delete;
    LogMemory& operator=(const LogMemory&) = delete;

    qint64 Budget() const { return m_budget; }
    qint64 RegionBytes() const { return m_regionBytes; }
    // All the log holds.
    qint64 Resident() const { return m_resident; }
    // Of which regions kept for reuse.
    qint64 Pooled() const { return m_pooled; }
    // Of which not kept for reuse.
    qint64 InUse() const { return m_resident - m_pooled; }

    void Hold(qint64 bytes) noexcept { m_resident += bytes; }
    void Release(qint64 bytes) noexcept { m_resident -= bytes; }
    // Counts a block's memory again after it changed (its `held`).
    void Recount(LogBlock& block) noexcept;

    // A region for a new block: a kept one, or fresh from the system.
    // Throws std::bad_alloc.
    std::shared_ptr<LogRegion> TakeRegion();
    // A region no block needs: kept for reuse within the budget, else
    // given back. One still held elsewhere (a scan reading it, a socket's
    // read into it) is lent: it stays counted until let go, so the log
    // makes room for what comes next out of its own blocks instead of
    // growing past the budget beside it.
    void KeepRegion(std::shared_ptr<LogRegion> region) noexcept;
    // Lent regions let go of since are kept for reuse or given back.
    void Reclaim() noexcept;
    // Of what the log holds, regions lent. At most half the budget: the
    // rest is always the log's own, so reading goes on while a scan holds
    // the blocks it began with, even when the disk is slow to take the
    // blocks the log seals meanwhile (those beyond are counted out).
    qint64 Lent() const { return m_lent; }
    qint64 MaxLent() const { return m_budget / 2; }
    // After a clear: the log holds only its kept regions and `extra`.
    void Reset(qint64 extra) noexcept;

    // Memory a block holds: its bytes (the capacity, or its whole region)
    // and its entries.
    static qint64 Footprint(const LogBlock& block);

private:
    LogStorageSystem& m_system;
    const qint64 m_budget;
    const qint64 m_regionBytes;
    qint64 m_resident = 0;
    qint64 m_pooled = 0;
    std::vector<std::shared_ptr<LogRegion>> m_free;        // reserved for the budget's worth
    std::vector<std::shared_ptr<LogRegion>> m_lentRegions; // reserved likewise; beyond that, counted out
    qint64 m_lent = 0;
};
