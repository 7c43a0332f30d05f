#include "LogMemory.h"

#include "log/LogBlock.h"
#include "log/LogRegion.h"
#include "log/LogStorageSystem.h"

#include <algorithm>

namespace {

// Regions as large as a huge page, or smaller for a budget too small to
// hold a good number of them (tests shrink it to a few KiB).
qint64 RegionBytesFor(qint64 budget)
{
    constexpr qint64 Page = 4096;
    return std::clamp<qint64>(budget / 32 / Page * Page, Page, LogRegion::HugePageBytes);
}

} // namespace

LogMemory::LogMemory(LogStorageSystem& system, qint64 budget)
    : m_system(system), m_budget(std::max<qint64>(1, budget)), m_regionBytes(RegionBytesFor(m_budget))
{
    m_free.reserve(size_t(m_budget / m_regionBytes + 1));
    m_lentRegions.reserve(size_t(m_budget / m_regionBytes + 1));
}

LogMemory::~LogMemory() = default;

qint64 LogMemory::Footprint(const LogBlock& block)
{
    const LogBlockMemory& memory = block.memory;
    const qint64 bytes =
        memory.region ? memory.region->Size() : (memory.bytes.isNull() ? 0 : qint64(memory.bytes.capacity()));
    return bytes + block.entries.Held();
}

void LogMemory::Recount(LogBlock& block) noexcept
{
    const qint64 held = Footprint(block);
    m_resident += held - block.memory.held;
    block.memory.held = held;
}

std::shared_ptr<LogRegion> LogMemory::TakeRegion()
{
    if (!m_free.empty()) {
        std::shared_ptr<LogRegion> region = std::move(m_free.back());
        m_free.pop_back();
        m_pooled -= region->Size();
        return region; // still counted as resident
    }
    m_system.Allocating(LogSite::Region, m_regionBytes);
    auto region = std::make_shared<LogRegion>(m_regionBytes);
    m_resident += region->Size();
    return region;
}

void LogMemory::KeepRegion(std::shared_ptr<LogRegion> region) noexcept
{
    if (!region)
        return;
    const qint64 size = region->Size();
    if (region.use_count() > 1 && m_lent + size <= MaxLent() && m_lentRegions.size() < m_lentRegions.capacity()) {
        m_lentRegions.push_back(std::move(region)); // within the capacity reserved
        m_lent += size;
        return;
    }
    if (region.use_count() == 1 && m_resident <= m_budget && m_free.size() < m_free.capacity()) {
        m_free.push_back(std::move(region)); // within the capacity reserved
        m_pooled += size;
        return;
    }
    m_resident -= size;
}

void LogMemory::Reclaim() noexcept
{
    // Only this log holds them once their count is 1, and then nothing
    // else can take them again: a count read as it drops is seen next time.
    for (size_t i = 0; i < m_lentRegions.size();) {
        if (m_lentRegions[i].use_count() > 1) {
            ++i;
            continue;
        }
        std::shared_ptr<LogRegion> region = std::move(m_lentRegions[i]);
        m_lentRegions[i] = std::move(m_lentRegions.back());
        m_lentRegions.pop_back();
        m_lent -= region->Size();
        KeepRegion(std::move(region));
    }
}

void LogMemory::Reset(qint64 extra) noexcept
{
    Reclaim();
    m_pooled = 0;
    for (const auto& region : m_free)
        m_pooled += region->Size();
    m_resident = m_pooled + m_lent + extra;
}
