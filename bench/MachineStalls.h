#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// How long the machine itself stood still, so that a window's lateness can
// be told from the machine's. On a virtual machine a host that is slow to
// deliver a timer interrupt, or to run a virtual CPU at all, holds up every
// thread on that CPU, however little it does: no program can be on time
// through that.
//
// One thread per CPU the process may use, pinned to it and at real-time
// priority where that is allowed, sleeps 1 ms at a time and records every
// time it woke late. At real-time priority nothing in the machine can keep
// it from a core, so its lateness is the machine's alone.
class MachineStalls {
public:
    using Clock = std::chrono::steady_clock;

    MachineStalls();
    ~MachineStalls();
    MachineStalls(const MachineStalls&) = delete;
    MachineStalls& operator=(const MachineStalls&) = delete;

    // Stops the probing; the figures stay.
    void Stop();
    // Whether every probe got real-time priority (needs CAP_SYS_NICE).
    bool RealTime() const { return m_realTime; }
    double WorstMs() const;
    // How many milliseconds of [from, to] the machine stood still on `cpu`.
    double StillWithin(int cpu, Clock::time_point from, Clock::time_point to) const;

private:
    struct Stall {
        Clock::time_point from, to;
    };
    struct Cpu {
        int index = 0;
        mutable std::mutex mutex;
        std::vector<Stall> stalls;
        std::thread thread;
    };
    void Probe(Cpu& cpu);

    std::vector<std::unique_ptr<Cpu>> m_cpus;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_realTime{true};
};
