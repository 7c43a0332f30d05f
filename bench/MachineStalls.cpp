/*
 * Detects stalls by timing how far past its due moment a sleeping thread wakes. The constructor
 * starts one probe per allowed CPU, and each appends late wakes to its own CPU's list. WorstMs and
 * StillWithin read those lists under the same per-CPU mutex, so they work during probing and after
 * Stop. The set of CPUs is fixed once construction ends, so walking it needs no lock.
 */
#include "MachineStalls.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace {

constexpr auto Period = std::chrono::milliseconds(1);
// Lateness below this is the ordinary cost of waking up, not a stall.
constexpr auto Noticeable = std::chrono::microseconds(200);
// Enough for hours of a machine that stalls many times a second.
constexpr size_t MaxStallsPerCpu = 1 << 20;

} // namespace

MachineStalls::MachineStalls()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (!CPU_ISSET(i, &allowed))
            continue;
        auto cpu = std::make_unique<Cpu>();
        cpu->index = i;
        m_cpus.push_back(std::move(cpu));
    }
    for (auto& cpu : m_cpus)
        cpu->thread = std::thread([this, c = cpu.get()] { Probe(*c); });
}

MachineStalls::~MachineStalls()
{
    Stop();
}

void MachineStalls::Stop()
{
    m_stop = true;
    // Joined threads are skipped, so the destructor may call this again after an explicit Stop.
    for (auto& cpu : m_cpus)
        if (cpu->thread.joinable())
            cpu->thread.join();
}

void MachineStalls::Probe(Cpu& cpu)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu.index, &only);
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    sched_param param{};
    param.sched_priority = 50;
    // One refusal clears the flag for all probes; this one goes on at normal priority.
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        m_realTime = false;
    while (!m_stop) {
        // Taken afresh each round, so one late wake does not make the next look late.
        const auto due = Clock::now() + Period;
        std::this_thread::sleep_until(due);
        const auto woke = Clock::now();
        if (woke - due < Noticeable)
            continue;
        std::lock_guard lock(cpu.mutex);
        // Once the list is full, later stalls are dropped.
        if (cpu.stalls.size() < MaxStallsPerCpu)
            cpu.stalls.push_back({due, woke});
    }
}

double MachineStalls::WorstMs() const
{
    Clock::duration worst{};
    for (const auto& cpu : m_cpus) {
        std::lock_guard lock(cpu->mutex);
        for (const Stall& s : cpu->stalls)
            worst = std::max(worst, s.to - s.from);
    }
    return std::chrono::duration<double, std::milli>(worst).count();
}

double MachineStalls::StillWithin(int index, Clock::time_point from, Clock::time_point to) const
{
    Clock::duration still{};
    for (const auto& cpu : m_cpus) {
        if (cpu->index != index)
            continue;
        std::lock_guard lock(cpu->mutex);
        // Stalls are recorded in order and never overlap.
        auto it = std::lower_bound(cpu->stalls.begin(), cpu->stalls.end(), from,
                                   [](const Stall& s, Clock::time_point t) { return s.to <= t; });
        // Only the overlap counts: stalls of 10-14 and 20-23 ms against a window of 12-21 ms give
        // 2 + 1 = 3 ms.
        for (; it != cpu->stalls.end() && it->from < to; ++it)
            still += std::min(it->to, to) - std::max(it->from, from);
    }
    return std::chrono::duration<double, std::milli>(still).count();
}
