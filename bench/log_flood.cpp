// How the log keeps up with a server that sends as fast as it can.
//
// Drives the real main window offscreen, connected through its Connect
// command to servers on 127.0.0.1 that this program starts, and prints one
// figure a line ("name: value"). Phases (recv, flood, interact, big and
// echo by default; in this order):
//
//   recv      a plain blocking recv loop reads the flood into one reused
//             1 MiB buffer and throws it away
//   flood     the window reads the same flood into the log: time from the
//             Connect command until every byte is in the log, its ratio to
//             the recv loop, growth of peak resident memory per byte
//             received, worst lateness of a 1 ms timer on the UI thread.
//             With --runs N it floods N times, each a new connection timed
//             against a recv loop of its own just before it, and prints each
//             run's figures under flood.run<k>, then the median and largest
//             ratio and the first run's time over the median time
//   interact  after the flood: select all, copy, the clipboard's text, then
//             the wheel page by page from the end towards the start
//   big       the same as recv + flood for a server that writes 8 MiB at a
//             time with no line break
//   echo      median and 99th percentile of Send command -> echo in the log
//   budget    --budget-total-mib MiB (400) of lines sent in 64 KiB, 4 KiB and
//             1 MiB chunks with a short pause after each (0.5 ms; 0.05 ms
//             for 4 KiB), so reads come about a chunk at a time: peak
//             resident memory above the idle window's for each, which the
//             log's 64 MiB budget should hold to about 96 MiB whatever the
//             chunk size
//   endless   (only when asked for) --endless-gib GiB of letters without a
//             line break: first the yardsticks write them to a file in the
//             cache directory: socat, then a plain read/write loop through
//             one 1 MiB buffer; then the window takes 256 MiB to bring its
//             pages back in, then the whole stream as fast as it can; time
//             and its ratio to each yardstick, peak resident memory above
//             the idle window's, worst UI lateness, and whether 4 MiB
//             copied through the clipboard at the start, middle and end
//             hash the same as the server's bytes, and how long clearing
//             the log holds the window
//   fresh     (only when asked for) --runs N (5) times: the keeper (a
//             reader that keeps every byte in fresh anonymous memory
//             advised for huge pages, 1 MiB reads) takes the flood, then a
//             new process of this benchmark takes it as its first flood
//             (phase "first", without the lateness probe unless
//             --first-lateness 1); each time, the medians and their ratio,
//             and the CPU time of each (the server's taken out)
//   keeper    (only when asked for) the keeper alone, --runs N times
//   paced     (only when asked for) one 16-byte line every millisecond for
//             --paced-seconds S (5) on an absolute schedule: the window's
//             CPU time over the wall time, as a percentage of one core,
//             without the server thread's own, and the lines received
//   drip      (only when asked for) one byte per send with TCP_NODELAY,
//             every --drip-interval-us (1000; 0: as fast as the server can)
//             for --drip-seconds S (60): whether the log holds every byte in
//             order, whether its entries hold them all with times that never
//             go back, the window's CPU share and peak resident memory above
//             the idle window's
//   entries   (only when asked for, alone, without a window) --entries N
//             (10 million) one-byte entries added to a log straight, with
//             the real spill file: the time, whether the count and sampled
//             entries (first, middle, last, random) have the right byte,
//             kind and time, and peak resident memory above idle
//
// Usage: log_flood [--mib N] [--runs N] [--big-mib N] [--echo N]
//                  [--scroll-seconds S] [--endless-gib N] [--socat 0|1]
//                  [--loop 0|1] [--paced-seconds S] [--paced-lateness 0|1]
//                  [--budget-mib N] [--budget-total-mib N]
//                  [--first-lateness 0|1] [--entries N]
//                  [--drip-seconds S] [--drip-interval-us N]
//                  [--phases recv,flood,interact,big,echo,budget,endless,paced,drip,fresh,keeper,entries]
// --budget-mib changes the log's memory budget (64 MiB), to see what
// spilling costs; --socat 0 and --loop 0 leave out the endless stream's
// yardsticks. --paced-lateness 1 runs the UI lateness probe during the
// paced stream; its 1 ms timer then counts in the CPU figure.
#include "Application.h"
#include "LoopbackLines.h"
#include "MachineStalls.h"
#include "PellorinUnit1.h"
#include "ProcessMemory.h"
#include "log/LogRoom.h"
#include "log/LogStorageSystem.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Figure(const char* name, double value, const char* unit = "")
{
    std::printf("%s: %.3f%s%s\n", name, value, *unit ? " " : "", unit);
    std::fflush(stdout);
}

void Note(const char* name, const std::string& value)
{
    std::printf("%s: %s\n", name, value.c_str());
    std::fflush(stdout);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// The middle value; for an even count, the mean of the middle two.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t half = v.size() / 2;
    return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// ---------------------------------------------------------------------------
// Memory: the kernel's peak resident size, which /proc/self/clear_refs resets.

// ---------------------------------------------------------------------------
// Servers on loopback, one connection each, on their own thread.

void SendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

class OneShotServer {
public:
    explicit OneShotServer(std::function<void(int)> serve)
    {
        m_listen = ListenOnLoopback(m_port);
        m_thread = std::thread([this, serve = std::move(serve)] {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            serve(fd);
            m_cpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0; // before the client can see the end
            ::shutdown(fd, SHUT_WR);
            ::close(fd);
        });
    }
    ~OneShotServer()
    {
        ::shutdown(m_listen, SHUT_RDWR); // wakes an accept that never got a client
        m_thread.join();
        ::close(m_listen);
    }
    quint16 Port() const { return m_port; }
    // The serving thread's CPU time, once it has closed the connection.
    double ServingCpuSeconds() const { return m_cpuSeconds; }

private:
    std::atomic<double> m_cpuSeconds{0};
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// 8 MiB of letters, no line break.
const std::string& BigBlock()
{
    static const std::string block = [] {
        std::string s(size_t(8) << 20, 'x');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = char('A' + i % 26);
        return s;
    }();
    return block;
}

std::function<void(int)> Flood(const std::string& pattern, size_t total)
{
    return [&pattern, total](int fd) {
        for (size_t left = total; left > 0;) {
            const size_t n = std::min(left, pattern.size());
            SendAll(fd, pattern.data(), n);
            left -= n;
        }
    };
}

void Echo(int fd)
{
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t k = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        SendAll(fd, buffer.data(), size_t(k));
    }
}

// A blocking connection to the server on 127.0.0.1; ends the run on failure.
int ConnectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// The yardstick: a blocking recv loop reusing one 1 MiB buffer (as large as
// the window's largest read), from connect to the server's close.
double PlainRecvSeconds(const std::string& pattern, size_t total)
{
    OneShotServer server(Flood(pattern, total));
    const auto t0 = Clock::now();
    const int fd = ConnectLoopback(server.Port());
    std::vector<char> buffer(size_t(1) << 20);
    size_t got = 0;
    for (;;) {
        const ssize_t k = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += size_t(k);
    }
    const auto t1 = Clock::now();
    ::close(fd);
    if (got != total) {
        std::fprintf(stderr, "recv loop got %zu of %zu bytes\n", got, total);
        std::exit(1);
    }
    return Ms(t1 - t0) / 1000.0;
}

// The yardstick a flood into the log is held to: a plain reader that keeps
// every byte, in fresh anonymous memory advised for huge pages (as the
// log's regions are), reading 1 MiB at a time straight into place, from
// connect to the server's close. The memory is mapped anew for each run, so
// it pays the first touches the log pays.
double KeeperSeconds(const std::string& pattern, size_t total, double* cpuSeconds = nullptr)
{
    constexpr size_t Huge = size_t(2) << 20;
    const size_t size = (total + Huge - 1) / Huge * Huge;
    OneShotServer server(Flood(pattern, total));
    const auto t0 = Clock::now();
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    void* mapped = ::mmap(nullptr, size + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        std::perror("keeper: mmap");
        std::exit(1);
    }
    char* memory = static_cast<char*>(mapped);
    memory += (Huge - reinterpret_cast<uintptr_t>(memory) % Huge) % Huge;
    (void)::madvise(memory, size, MADV_HUGEPAGE);
    const int fd = ConnectLoopback(server.Port());
    size_t got = 0;
    for (;;) {
        const ssize_t k = ::recv(fd, memory + got, std::min(size_t(1) << 20, size - got), 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += size_t(k);
    }
    const auto t1 = Clock::now();
    if (cpuSeconds)
        *cpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    ::close(fd);
    const bool same = got == total && std::memcmp(memory, pattern.data(), std::min(total, pattern.size())) == 0;
    ::munmap(mapped, size + Huge);
    if (!same) {
        std::fprintf(stderr, "keeper got %zu of %zu bytes, or other bytes\n", got, total);
        std::exit(1);
    }
    return Ms(t1 - t0) / 1000.0;
}

// ---------------------------------------------------------------------------
// The UI thread.

// How late a 1 ms timer fires: the longest the window could not answer.
// Alongside, MachineStalls tells how long the machine itself stood still,
// and each late tick is charged to the window only beyond that, but never
// less than the window's thread spent in the kernel meanwhile: the kernel
// here does not preempt itself, so the thread's own system calls and page
// faults also keep the machine's sleeper on that CPU waiting.
// With LOG_FLOOD_STALLS_MS=N in the environment, every stall of N ms or more
// is printed with what the window's thread did meanwhile: its user and
// kernel time, page faults, context switches, and time spent runnable but
// waiting for a core. That tells a busy handler from page reclaim or from
// the scheduler.
class LatenessProbe {
public:
    struct Result {
        double worstMs = 0;
        bool againstMachine = false;
        double worstOwnMs = 0; // beyond the machine's own stalls
        double machineWorstMs = 0;
        bool machineRealTime = false;
    };

    // Against the machine only in long runs: in a flood of a tenth of a
    // second, the sleepers' preemptions show in the time measured.
    explicit LatenessProbe(bool againstMachine) : m_againstMachine(againstMachine)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        m_printMs = qEnvironmentVariableIntValue("LOG_FLOOD_STALLS_MS");
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        m_stalls.clear();
        m_worst = 0;
        if (m_againstMachine)
            m_machine = std::make_unique<MachineStalls>();
        m_start = m_last = Clock::now();
        m_cpu = sched_getcpu();
        m_times = ThreadTimes::Now(m_printMs > 0);
        m_timer.start();
    }
    Result Stop()
    {
        Tick();
        m_timer.stop();
        Result r;
        r.worstMs = m_worst;
        r.againstMachine = m_againstMachine;
        if (m_machine) {
            m_machine->Stop();
            r.machineWorstMs = m_machine->WorstMs();
            r.machineRealTime = m_machine->RealTime();
        }
        for (const Stall& s : m_stalls) {
            // A sleeping thread is woken by a timer on the CPU it slept on,
            // then may run on another: either one standing still holds it up.
            const double still = m_machine ? std::max(m_machine->StillWithin(s.sleptOn, s.from, s.to),
                                                      m_machine->StillWithin(s.wokeOn, s.from, s.to))
                                           : 0.0;
            const double own = m_machine ? std::min(s.lateMs, std::max(s.lateMs - still, s.kernelMs)) : s.lateMs;
            r.worstOwnMs = std::max(r.worstOwnMs, own);
            if (m_printMs > 0 && s.lateMs >= m_printMs)
                std::fprintf(stderr,
                             "stall at %.3f s: %.1f ms late, the machine still for %.1f ms of it, "
                             "the window's own part %.1f ms; %s\n",
                             Ms(s.from - m_start) / 1000.0, s.lateMs, still, own, s.thread.c_str());
        }
        return r;
    }

private:
    // Below this a late tick is not worth keeping: it cannot be the worst.
    static constexpr double KeptMs = 1.0;
    static constexpr size_t MaxKept = 1 << 20;

    struct ThreadTimes {
        rusage usage{};
        unsigned long long runNs = 0, waitNs = 0;
        static ThreadTimes Now(bool withScheduler)
        {
            ThreadTimes t;
            getrusage(RUSAGE_THREAD, &t.usage);
            if (withScheduler)
                std::ifstream("/proc/thread-self/schedstat") >> t.runNs >> t.waitNs;
            return t;
        }
        double KernelMsSince(const ThreadTimes& b) const
        {
            return double(usage.ru_stime.tv_sec - b.usage.ru_stime.tv_sec) * 1e3 +
                   double(usage.ru_stime.tv_usec - b.usage.ru_stime.tv_usec) / 1e3;
        }
        std::string Since(const ThreadTimes& b) const
        {
            const auto ms = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
            char text[256];
            std::snprintf(text, sizeof text,
                          "user %.1f ms, sys %.1f ms, run %.1f ms, runnable-waiting %.1f ms, minflt %ld, majflt %ld, "
                          "vcsw %ld, ivcsw %ld",
                          ms(usage.ru_utime) - ms(b.usage.ru_utime), ms(usage.ru_stime) - ms(b.usage.ru_stime),
                          double(runNs - b.runNs) / 1e6, double(waitNs - b.waitNs) / 1e6,
                          usage.ru_minflt - b.usage.ru_minflt, usage.ru_majflt - b.usage.ru_majflt,
                          usage.ru_nvcsw - b.usage.ru_nvcsw, usage.ru_nivcsw - b.usage.ru_nivcsw);
            return text;
        }
    };
    struct Stall {
        Clock::time_point from, to;
        double lateMs;
        double kernelMs; // the window's thread in the kernel meanwhile
        int sleptOn, wokeOn;
        std::string thread; // what the window's thread did, when asked for
    };

    void Tick()
    {
        const auto now = Clock::now();
        const auto due = m_last + std::chrono::milliseconds(1);
        const double late = Ms(now - due);
        m_worst = std::max(m_worst, late);
        ThreadTimes times;
        if (m_printMs > 0 || m_againstMachine)
            times = ThreadTimes::Now(m_printMs > 0);
        if (late >= KeptMs && m_stalls.size() < MaxKept)
            m_stalls.push_back({due, now, late, times.KernelMsSince(m_times), m_cpu, sched_getcpu(),
                                m_printMs > 0 && late >= m_printMs ? times.Since(m_times) : std::string()});
        m_times = times;
        m_last = now;
        m_cpu = sched_getcpu();
    }

    QTimer m_timer;
    const bool m_againstMachine;
    std::unique_ptr<MachineStalls> m_machine;
    double m_worst = 0;
    int m_cpu = 0; // where the thread was as the last tick ended
    Clock::time_point m_start, m_last;
    int m_printMs = 0;
    ThreadTimes m_times;
    std::vector<Stall> m_stalls;
};

// The probe's figures, under `prefix`.
void LatenessFigures(const std::string& prefix, const LatenessProbe::Result& r)
{
    Figure((prefix + ".worst_ui_lateness_ms").c_str(), r.worstMs, "ms");
    if (!r.againstMachine)
        return;
    Figure((prefix + ".worst_ui_lateness_own_ms").c_str(), r.worstOwnMs, "ms");
    Figure((prefix + ".worst_machine_stall_ms").c_str(), r.machineWorstMs, "ms");
    Note((prefix + ".machine_probe").c_str(),
         r.machineRealTime ? "real-time" : "normal priority (no real-time allowed)");
}

// Runs the event loop until `done` holds; false after `seconds`.
bool Pump(const std::function<bool()>& done, double seconds)
{
    QTimer wake; // so waiting for events never outlasts the deadline
    wake.start(50);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Window {
    T_MAINFORM* w = nullptr;

    const LogText& Log() const { return w->MemoServer->Log(); }
    bool LogEndsWith(const QByteArray& tail) const
    {
        const LogText& log = Log();
        return log.Size() >= tail.size() && log.Read(log.Size() - tail.size(), log.Size()) == tail;
    }

    void Connect(quint16 port)
    {
        Type(port);
        w->Connect1->trigger();
    }
    // What a user types before Connect, and its paints: not part of what
    // Connect then costs.
    void Type(quint16 port)
    {
        w->EditHost->setText(QStringLiteral("127.0.0.1"));
        w->MaskEditPort->SetText(QString::number(port));
        QCoreApplication::processEvents();
    }
    void Click() { w->Connect1->trigger(); }
    QByteArray DisconnectedLine(quint16 port) const
    {
        return "Disconnected from 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    }
    void Reset()
    {
        w->MemoServer->Clear();
        QCoreApplication::processEvents();
    }
};

// The server's bytes in the log: all but the "Connected" line, the CR LF
// the log puts after each read event and the closing `last` line. The
// payload must have no CR of its own. `reads` gets the number of read events.
qint64 PayloadBytes(const LogText& log, const QByteArray& last, qint64* reads, qint64* smallReads = nullptr)
{
    qint64 crs = 0;
    qint64 small = 0;
    qint64 previous = -1; // the last CR seen
    for (qint64 at = 0; at < log.Size(); at += 4 << 20) {
        const QByteArray part = log.Read(at, at + (4 << 20));
        for (qsizetype i = part.indexOf('\r'); i >= 0; i = part.indexOf('\r', i + 1)) {
            // Between two CRs lies one read (after the first: "Connected").
            if (previous >= 0 && at + i - previous - 2 < LogRoom::GatherBytes)
                ++small;
            previous = at + i;
            ++crs;
        }
    }
    const qint64 connectedLength = log.Read(0, 4096).indexOf("\r\n");
    *reads = crs - 2;
    if (smallReads)
        *smallReads = std::max<qint64>(0, small - 1); // not the closing line
    return log.Size() - 2 * crs - connectedLength - (last.size() - 2);
}

// Reads one flood through the window; prints its figures under `prefix`.
// Returns the time from Connect to the last byte in the log, 0 when it did
// not finish.
// Without `withLateness` the probe's 1 ms timer does not run: it wakes the
// window's thread a thousand times a second, work a lone reader never has.
double WindowFlood(Window& win, const std::string& prefix, const std::string& pattern, size_t total, double recvSeconds,
                   bool withLateness = true)
{
    win.Reset();
    const long rssBefore = ResetPeak();
    OneShotServer server(Flood(pattern, total));
    const QByteArray last = win.DisconnectedLine(server.Port());
    LatenessProbe probe(false);
    if (withLateness)
        probe.Start();
    // Each time the log had no room (its writer behind) and then had again.
    int roomWaits = 0;
    const QMetaObject::Connection counting =
        QObject::connect(win.w->MemoServer->ReadRoom(), &LogRoom::Available, [&roomWaits] { ++roomWaits; });
    win.Type(server.Port());
    const auto t0 = Clock::now();
    const double threadCpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processCpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    win.Click();
    const bool finished = Pump([&] { return win.LogEndsWith(last); }, 600);
    const auto t1 = Clock::now();
    const double threadCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadCpu0;
    const double processCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpu0;
    QObject::disconnect(counting);
    const LatenessProbe::Result lateness = withLateness ? probe.Stop() : LatenessProbe::Result{};
    const long peak = StatusKb("VmHWM");
    if (!finished) {
        Note((prefix + ".finished").c_str(), "no (gave up after 600 s)");
        return 0;
    }
    qint64 reads = 0, smallReads = 0;
    const qint64 payload = PayloadBytes(win.Log(), last, &reads, &smallReads);
    if (payload != qsizetype(total)) {
        std::fprintf(stderr, "%s: the log holds %lld payload bytes, expected %zu\n", prefix.c_str(), qlonglong(payload),
                     total);
        std::exit(1);
    }
    const double seconds = Ms(t1 - t0) / 1000.0;
    Figure((prefix + ".seconds").c_str(), seconds, "s");
    if (recvSeconds > 0)
        Figure((prefix + ".ratio_to_recv").c_str(), seconds / recvSeconds);
    Figure((prefix + ".read_events").c_str(), double(reads));
    Figure((prefix + ".mean_chunk_kib").c_str(), double(total) / double(std::max<qint64>(1, reads)) / 1024.0);
    // CPU time: the window's thread, and the program's other threads (the
    // spill file's writer) without the server's.
    Figure((prefix + ".window_thread_cpu_ms").c_str(), threadCpu * 1000.0, "ms");
    Figure((prefix + ".other_threads_cpu_ms").c_str(),
           std::max(0.0, processCpu - threadCpu - server.ServingCpuSeconds()) * 1000.0, "ms");
    Figure((prefix + ".waits_for_room").c_str(), double(roomWaits));
    // Each of these may have held the next read back to gather.
    Figure((prefix + ".reads_under_64kib").c_str(), double(smallReads));
    Figure((prefix + ".peak_rss_growth_per_byte").c_str(), double(peak - rssBefore) * 1024.0 / double(total));
    if (withLateness)
        LatenessFigures(prefix, lateness);
    // On the monotonic clock, so a profile (perf record -k CLOCK_MONOTONIC)
    // can be cut to the flood.
    const auto monotonic = [](Clock::time_point t) { return Ms(t.time_since_epoch()) / 1000.0; };
    Figure((prefix + ".monotonic_from").c_str(), monotonic(t0), "s");
    Figure((prefix + ".monotonic_to").c_str(), monotonic(t1), "s");
    return seconds;
}

// Sends `total` bytes of the line pattern in chunks of `chunk`, pausing
// after each so that reads come about a chunk at a time.
std::function<void(int)> ChunkedFlood(size_t total, size_t chunk, long pauseNs)
{
    return [total, chunk, pauseNs](int fd) {
        const std::string& pattern = LinePattern();
        size_t at = 0;
        for (size_t left = total; left > 0;) {
            const size_t n = std::min({left, chunk, pattern.size() - at});
            SendAll(fd, pattern.data() + at, n);
            at = (at + n) % pattern.size();
            left -= n;
            const timespec pause{0, pauseNs};
            nanosleep(&pause, nullptr);
        }
    };
}

// Peak resident memory above the idle window's while the log takes a flood
// in chunks of one size: what the memory budget must bound.
void BudgetFlood(Window& win, size_t total, size_t chunk, long pauseNs)
{
    win.Reset();
    const long idle = ResetPeak();
    OneShotServer server(ChunkedFlood(total, chunk, pauseNs));
    const QByteArray last = win.DisconnectedLine(server.Port());
    const auto t0 = Clock::now();
    win.Connect(server.Port());
    const bool finished = Pump([&] { return win.LogEndsWith(last); }, 1800);
    const auto t1 = Clock::now();
    const long peak = StatusKb("VmHWM");
    const std::string prefix = "budget." + std::to_string(chunk >> 10) + "kib";
    if (!finished) {
        Note((prefix + ".finished").c_str(), "no (gave up after 1800 s)");
        return;
    }
    const LogText& log = win.Log();
    const qint64 reads = log.LineCount() - 1 - 2 - qint64(total / 80);
    Figure((prefix + ".seconds").c_str(), Ms(t1 - t0) / 1000.0, "s");
    Figure((prefix + ".mean_read_kib").c_str(), double(total) / double(std::max<qint64>(1, reads)) / 1024.0, "KiB");
    Figure((prefix + ".peak_rss_above_idle_mib").c_str(), double(peak - idle) / 1024.0, "MiB");
    Figure((prefix + ".log_resident_mib").c_str(), double(log.ResidentBytes()) / double(1 << 20), "MiB");
}

// The view's own notion of "scrolled to the start" where it has one.
template <class Memo> bool AtStart(Memo* memo)
{
    if constexpr (requires { memo->AtStart(); })
        return memo->AtStart();
    else
        return memo->verticalScrollBar()->value() == 0;
}

void Interact(Window& win, double scrollSeconds)
{
    TMemo* memo = win.w->MemoServer;
    memo->setFocus();
    QCoreApplication::processEvents();
    const auto step = [memo](const std::function<void()>& action) {
        const auto t0 = Clock::now();
        action();
        memo->viewport()->repaint();
        QCoreApplication::processEvents();
        return Ms(Clock::now() - t0);
    };
    Figure("interact.select_all_ms", step([memo] { QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier); }), "ms");
    Figure("interact.copy_ms", step([memo] { QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier); }), "ms");
    if (memo->SelectionEnd() - memo->SelectionStart() > TMemo::CopyLimit) {
        Note("interact.copy", "refused: the selection is above the copy limit");
    } else {
        QString pasted;
        Figure("interact.clipboard_text_ms", step([&pasted] { pasted = QGuiApplication::clipboard()->text(); }), "ms");
        const QString shown = memo->DisplayText();
        Note("interact.clipboard_matches_log", pasted == shown ? "yes" : "no");
        Figure("interact.clipboard_chars", double(pasted.size()));
    }

    // Shift + wheel moves a page per notch.
    std::vector<double> steps;
    const auto begin = Clock::now();
    const QPointF at(memo->viewport()->width() / 2.0, memo->viewport()->height() / 2.0);
    while (!AtStart(memo) && Ms(Clock::now() - begin) < scrollSeconds * 1000) {
        steps.push_back(step([&] {
            QWheelEvent wheel(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::ShiftModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(memo->viewport(), &wheel);
        }));
    }
    Figure("interact.scroll_pages", double(steps.size()));
    Note("interact.scroll_reached_start", AtStart(memo) ? "yes" : "no (time budget spent)");
    Figure("interact.scroll_total_s", Ms(Clock::now() - begin) / 1000.0, "s");
    Figure("interact.scroll_step_median_ms", Percentile(steps, 0.5), "ms");
    Figure("interact.scroll_step_p99_ms", Percentile(steps, 0.99), "ms");
    Figure("interact.scroll_step_worst_ms", steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end()), "ms");
}

void EchoRoundTrips(Window& win, int count)
{
    win.Reset();
    OneShotServer server(Echo);
    win.Connect(server.Port());
    if (!Pump([&] { return win.w->ButtonDisconnect->isVisibleTo(win.w); }, 10)) {
        std::fprintf(stderr, "echo: not connected\n");
        std::exit(1);
    }
    std::vector<double> samples;
    samples.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        win.w->EditClientData->setText(QStringLiteral("echo %1").arg(i, 4, 10, QLatin1Char('0')));
        const qint64 before = win.Log().Size();
        const auto t0 = Clock::now();
        win.w->ButtonSendClick(win.w->ButtonSend);
        // The echo ends with the LF that Send added; the log puts CR LF after it.
        if (!Pump([&] { return win.Log().Size() > before && win.LogEndsWith("\n\r\n"); }, 10)) {
            std::fprintf(stderr, "echo: no answer to round trip %d\n", i);
            std::exit(1);
        }
        samples.push_back(Ms(Clock::now() - t0));
    }
    win.w->Disconnect1->trigger();
    QCoreApplication::processEvents();
    Figure("echo.round_trips", double(count));
    Figure("echo.median_ms", Percentile(samples, 0.5), "ms");
    Figure("echo.p99_ms", Percentile(samples, 0.99), "ms");
}

// ---------------------------------------------------------------------------
// The endless stream: letters and spaces, one period of a little over 1 MiB
// repeated, so any range of it can be found and checked.

const std::string& EndlessPeriod()
{
    static const std::string period = [] {
        std::string s((size_t(1) << 20) + 7, ' ');
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (char& c : s) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = "abcdefghijklmnopqrstuvwxyz "[x % 27];
        }
        return s;
    }();
    return period;
}

std::function<void(int)> Endless(quint64 total)
{
    return [total](int fd) {
        const std::string& period = EndlessPeriod();
        for (quint64 sent = 0; sent < total;) {
            const size_t at = size_t(sent % period.size());
            const size_t n = size_t(std::min<quint64>(total - sent, period.size() - at));
            SendAll(fd, period.data() + at, n);
            sent += n;
        }
    };
}

QByteArray Hash(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// socat taking the stream into a file next to the log's spill file.
double SocatSeconds(quint64 total)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/socat-yardstick");
    OneShotServer server(Endless(total));
    const auto t0 = Clock::now();
    const int code = QProcess::execute(QStringLiteral("socat"),
                                       {QStringLiteral("-u"), QStringLiteral("TCP:127.0.0.1:%1").arg(server.Port()),
                                        QStringLiteral("CREATE:") + file});
    const auto t1 = Clock::now();
    const qint64 size = QFileInfo(file).size();
    QFile::remove(file);
    if (code != 0 || quint64(size) != total) {
        std::fprintf(stderr, "socat: exit %d, %lld of %llu bytes\n", code, qlonglong(size), qulonglong(total));
        std::exit(1);
    }
    return Ms(t1 - t0) / 1000.0;
}

// The strong yardstick: the stream read from the socket and written to a
// file with a plain read/write loop through one 1 MiB buffer, from connect
// until the file is closed.
double LoopSeconds(quint64 total)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(dir);
    const QByteArray file = QFile::encodeName(dir + QStringLiteral("/loop-yardstick"));
    std::vector<char> buffer(size_t(1) << 20);
    OneShotServer server(Endless(total));
    const auto t0 = Clock::now();
    const int fd = ConnectLoopback(server.Port());
    const int out = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        std::perror(file.constData());
        std::exit(1);
    }
    quint64 written = 0;
    bool failed = false;
    for (;;) {
        const ssize_t k = ::read(fd, buffer.data(), buffer.size());
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            failed = k < 0;
            break;
        }
        for (ssize_t at = 0; at < k;) {
            const ssize_t w = ::write(out, buffer.data() + at, size_t(k - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                std::perror("loop yardstick: write");
                std::exit(1);
            }
            at += w;
        }
        written += quint64(k);
    }
    ::close(out);
    const auto t1 = Clock::now();
    ::close(fd);
    ::unlink(file.constData());
    if (failed || written != total) {
        std::fprintf(stderr, "loop yardstick: %llu of %llu bytes\n", qulonglong(written), qulonglong(total));
        std::exit(1);
    }
    return Ms(t1 - t0) / 1000.0;
}

// Copies [begin, end) of the log through the clipboard and checks it is the
// server's bytes: the log's CR LF after each read shows as a line break, the
// stream has none of its own.
bool CopiesBackExact(TMemo* memo, qint64 begin, qint64 end)
{
    memo->Select(begin, end);
    memo->Copy();
    QByteArray copied = QGuiApplication::clipboard()->text().toLatin1();
    copied.replace('\n', QByteArray());
    if (copied.size() < 64)
        return false;
    const std::string& period = EndlessPeriod();
    const size_t at = period.find(copied.left(64).toStdString());
    if (at == std::string::npos)
        return false;
    QByteArray expected;
    expected.reserve(copied.size());
    for (size_t i = at; expected.size() < copied.size(); i = 0)
        expected.append(period.data() + i,
                        qsizetype(std::min<size_t>(period.size() - i, size_t(copied.size() - expected.size()))));
    return Hash(copied) == Hash(expected);
}

void EndlessStream(Window& win, double gib, bool withSocat, bool withLoop)
{
    const quint64 total = quint64(gib * double(quint64(1) << 30));
    Figure("endless.gib", gib, "GiB");
    const double socat = withSocat ? SocatSeconds(total) : 0;
    if (withSocat)
        Figure("endless.socat.seconds", socat, "s");
    const double loop = withLoop ? LoopSeconds(total) : 0;
    if (withLoop)
        Figure("endless.yardstick_1mib_seconds", loop, "s");

    win.Reset();
    const long idle = ResetPeak();
    // The yardsticks' files have pushed the program's own pages out of
    // memory; a first stream brings them back, so that the measured one
    // meets the window as a user who has been using it would. Its peak
    // counts too.
    {
        OneShotServer warmUp(Endless(quint64(256) << 20));
        const QByteArray warmUpLast = win.DisconnectedLine(warmUp.Port());
        win.Connect(warmUp.Port());
        Pump([&] { return win.LogEndsWith(warmUpLast); }, 600);
        win.Reset();
    }
    OneShotServer server(Endless(total));
    const QByteArray last = win.DisconnectedLine(server.Port());
    LatenessProbe probe(true);
    probe.Start();
    const auto t0 = Clock::now();
    win.Connect(server.Port());
    const bool finished = Pump([&] { return win.LogEndsWith(last); }, 4 * 3600);
    const auto t1 = Clock::now();
    const LatenessProbe::Result lateness = probe.Stop();
    const long peak = StatusKb("VmHWM");
    if (!finished) {
        Note("endless.finished", "no (gave up after 4 h)");
        return;
    }
    // Lines: "Connected", one per read, "Disconnected"; each ends in CR LF.
    const LogText& log = win.Log();
    const qint64 connected = log.LineSpan(0).end + 2;
    const qint64 reads = log.LineCount() - 1 - 2;
    const qint64 payload = log.Size() - connected - last.size() - 2 * reads;
    const double seconds = Ms(t1 - t0) / 1000.0;
    Figure("endless.seconds", seconds, "s");
    if (withSocat)
        Figure("endless.ratio_to_socat", seconds / socat);
    if (withLoop)
        Figure("endless.ratio_to_1mib_loop", seconds / loop);
    Note("endless.all_bytes_in_log", quint64(payload) == total ? "yes" : "NO");
    Figure("endless.read_events", double(reads));
    Figure("endless.peak_rss_above_idle_mib", double(peak - idle) / 1024.0, "MiB");
    LatenessFigures("endless", lateness);
    TMemo* memo = win.w->MemoServer;
    constexpr qint64 range = 4 << 20;
    const qint64 end = log.Size() - last.size();
    Note("endless.copy_start_exact", CopiesBackExact(memo, connected, connected + range) ? "yes" : "NO");
    Note("endless.copy_middle_exact", CopiesBackExact(memo, end / 2, end / 2 + range) ? "yes" : "NO");
    Note("endless.copy_end_exact", CopiesBackExact(memo, end - range, end) ? "yes" : "NO");
    QGuiApplication::clipboard()->clear();
    // Clear (and Connect, which clears) must not wait for the disk to take
    // back tens of GiB of spill file.
    const auto c0 = Clock::now();
    win.Reset();
    Figure("endless.clear_ms", Ms(Clock::now() - c0), "ms");
}

// ---------------------------------------------------------------------------
// A slow, steady stream: what the window costs while it mostly waits.

constexpr size_t PacedLineBytes = 16;

// One 16-byte line every millisecond for `lines` ms, on an absolute
// schedule, so that a late wake-up is made up rather than carried forward.
// Leaves the CPU time its own thread spent serving in `cpuSeconds`.
std::function<void(int)> Paced(int lines, std::atomic<double>* cpuSeconds)
{
    return [lines, cpuSeconds](int fd) {
        const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        char line[PacedLineBytes + 1];
        for (int i = 0; i < lines; ++i) {
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            std::snprintf(line, sizeof line, "paced %09u\n", unsigned(i) % 1000000000u);
            SendAll(fd, line, PacedLineBytes);
        }
        cpuSeconds->store(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    };
}

// The window's CPU time, as a share of one core, from the moment it shows
// the connection until the server's close is in the log; the server thread
// shares the process and its own CPU time is taken out. The benchmark waits
// in the window's own event loop, looking at the log only every 20 ms, so
// that its own checks cost next to nothing. The lateness probe's 1 ms
// timer would wake the UI thread as often as the lines do, so it runs only
// when asked for, and then its cost is in the figure.
void PacedStream(Window& win, double seconds, bool withLateness)
{
    const int lines = std::max(1, int(seconds * 1000));
    win.Reset();
    std::atomic<double> serverCpu{-1};
    OneShotServer server(Paced(lines, &serverCpu));
    const QByteArray last = win.DisconnectedLine(server.Port());
    win.Connect(server.Port());
    if (!Pump([&] { return win.w->ButtonDisconnect->isVisibleTo(win.w); }, 10)) {
        std::fprintf(stderr, "paced: not connected\n");
        std::exit(1);
    }
    LatenessProbe probe(false);
    if (withLateness)
        probe.Start();
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (win.LogEndsWith(last) || Clock::now() - t0 > std::chrono::duration<double>(seconds + 60))
            loop.quit();
    });
    check.start(20);
    loop.exec();
    check.stop();
    const double cpu1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t1 = Clock::now();
    const LatenessProbe::Result lateness = withLateness ? probe.Stop() : LatenessProbe::Result{};
    if (!win.LogEndsWith(last) || serverCpu.load() < 0) {
        Note("paced.finished", "no (gave up 60 s after the last line was due)");
        return;
    }
    qint64 reads = 0;
    const qint64 payload = PayloadBytes(win.Log(), last, &reads);
    const double wall = Ms(t1 - t0) / 1000.0;
    Figure("paced.seconds", wall, "s");
    Figure("paced.cpu_percent_of_core", (cpu1 - cpu0 - serverCpu.load()) / wall * 100.0, "%");
    Figure("paced.server_thread_cpu_ms", serverCpu.load() * 1000.0, "ms");
    Figure("paced.lines_sent", double(lines));
    Figure("paced.lines_received", double(payload) / double(PacedLineBytes));
    Figure("paced.read_events", double(reads));
    if (withLateness)
        LatenessFigures("paced", lateness);
}

// ---------------------------------------------------------------------------
// The first flood into a fresh program, which meets every cost a flood
// pays only once: fresh regions, the writer thread and spill file, the
// first reads, the first paints.

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Runs this benchmark again as a new process for one first flood and
// returns its time (0 when it failed); its figures go to stderr.
double FreshProgramFlood(size_t mib, qint64 budgetMib, double* cpuMs)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 0;
    self[n] = 0;
    std::string command = "'" + std::string(self) + "' --phases first --mib " + std::to_string(mib);
    if (budgetMib > 0)
        command += " --budget-mib " + std::to_string(budgetMib);
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return 0;
    double seconds = 0;
    char line[512];
    while (std::fgets(line, sizeof line, child)) {
        std::fprintf(stderr, "  %s", line);
        std::sscanf(line, "first.seconds: %lf", &seconds);
        double ms = 0;
        if (std::sscanf(line, "first.window_thread_cpu_ms: %lf", &ms) == 1 ||
            std::sscanf(line, "first.other_threads_cpu_ms: %lf", &ms) == 1)
            *cpuMs += ms;
    }
    return ::pclose(child) == 0 ? seconds : 0;
}

// `runs` times: the keeper, then a fresh program, each taking the same
// flood. Prints each pair, the medians and the ratio of the medians.
int FreshFloods(size_t mib, int runs, qint64 budgetMib)
{
    Note("fresh.load_before", LoadAverage());
    const size_t total = mib << 20;
    std::vector<double> keeper, program, ratios, keeperCpu, programCpu;
    for (int k = 1; k <= runs; ++k) {
        const std::string prefix = "fresh.run" + std::to_string(k);
        double keptCpu = 0, cpuMs = 0;
        const double kept = KeeperSeconds(LinePattern(), total, &keptCpu);
        const double seconds = FreshProgramFlood(mib, budgetMib, &cpuMs);
        if (seconds <= 0) {
            std::fprintf(stderr, "%s: the program's flood failed\n", prefix.c_str());
            return 1;
        }
        Figure((prefix + ".keeper_seconds").c_str(), kept, "s");
        Figure((prefix + ".seconds").c_str(), seconds, "s");
        Figure((prefix + ".ratio_to_keeper").c_str(), seconds / kept);
        // CPU time besides the server's: far steadier than the time on a
        // shared machine, which others' work stretches.
        Figure((prefix + ".keeper_cpu_ms").c_str(), keptCpu * 1000.0, "ms");
        Figure((prefix + ".cpu_ms").c_str(), cpuMs, "ms");
        keeper.push_back(kept);
        program.push_back(seconds);
        ratios.push_back(seconds / kept);
        keeperCpu.push_back(keptCpu * 1000.0);
        programCpu.push_back(cpuMs);
    }
    Figure("fresh.keeper_median_seconds", Median(keeper), "s");
    Figure("fresh.median_seconds", Median(program), "s");
    Figure("fresh.ratio_of_medians", Median(program) / Median(keeper));
    Figure("fresh.ratio_median", Median(ratios));
    Figure("fresh.keeper_cpu_median_ms", Median(keeperCpu), "ms");
    Figure("fresh.cpu_median_ms", Median(programCpu), "ms");
    Figure("fresh.cpu_ratio_of_medians", Median(programCpu) / Median(keeperCpu));
    Note("fresh.load_after", LoadAverage());
    return 0;
}

// ---------------------------------------------------------------------------
// Entries by the million: one-byte strings added to a log of its own (the
// default storage system, so the spill file in the cache directory), as a
// well-behaved caller does: waiting while MakeRoom() says no.

qint64 WallMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Entry i: its byte, kind and time, all following from i.
char EntryByte(qint64 i)
{
    return char('a' + i % 26);
}
LogEntryKind EntryKind(qint64 i)
{
    return LogEntryKind(i % 3);
}

int ManyEntries(qint64 count)
{
    Note("entries.load_before", LoadAverage());
    Figure("entries.count_added", double(count));
    const long idle = ResetPeak();
    const qint64 t0 = WallMicroseconds();
    int waits = 0;
    bool filled = true;
    {
        LogText log;
        const auto start = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            if (!log.MakeRoom()) {
                ++waits;
                if (!Pump([&log] { return log.MakeRoom(); }, 600)) {
                    std::fprintf(stderr, "entries: no room after 600 s at entry %lld (storage error %d)\n",
                                 qlonglong(i), log.StorageError());
                    filled = false;
                    break;
                }
            }
            const char byte = EntryByte(i);
            log.Add(QByteArray::fromRawData(&byte, 1), EntryKind(i), t0 + i);
        }
        const auto added = Clock::now();
        const long peakAdding = StatusKb("VmHWM");
        if (!filled)
            return 1;
        Figure("entries.add_seconds", Ms(added - start) / 1000.0, "s");
        Figure("entries.ns_per_entry", Ms(added - start) * 1e6 / double(count), "ns");
        Figure("entries.waits_for_room", double(waits));
        Figure("entries.log_mib", double(log.Size()) / double(1 << 20), "MiB");
        Figure("entries.log_resident_mib", double(log.ResidentBytes()) / double(1 << 20), "MiB");
        Figure("entries.peak_rss_above_idle_adding_mib", double(peakAdding - idle) / 1024.0, "MiB");
        Figure("entries.entry_count", double(log.EntryCount()));

        // First, middle, last and a few anywhere, each by index and by offset.
        std::vector<qint64> samples = {0, 1, count / 2, count - 2, count - 1};
        quint64 x = 0x2545F4914F6CDD1Dull;
        for (int k = 0; k < 16; ++k) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            samples.push_back(qint64(x % quint64(count)));
        }
        int wrong = 0;
        const auto c0 = Clock::now();
        for (const qint64 i : samples) {
            const LogEntry e = log.Entry(i);
            const LogEntry at = log.EntryAt(3 * i); // each entry: its byte, CR, LF
            const bool right = e.index == i && e.kind == EntryKind(i) && e.microseconds == t0 + i && e.begin == 3 * i &&
                               e.end == 3 * i + 1 && log.Read(e.begin, e.end) == QByteArray(1, EntryByte(i)) &&
                               at.index == i && at.microseconds == e.microseconds;
            if (!right) {
                ++wrong;
                std::fprintf(stderr,
                             "entries: entry %lld is index %lld kind %d time %+lld begin %lld end %lld; "
                             "at its offset: index %lld\n",
                             qlonglong(i), qlonglong(e.index), int(e.kind), qlonglong(e.microseconds - t0),
                             qlonglong(e.begin), qlonglong(e.end), qlonglong(at.index));
            }
        }
        Figure("entries.sample_lookup_ms", Ms(Clock::now() - c0), "ms");
        Figure("entries.log_resident_after_lookups_mib", double(log.ResidentBytes()) / double(1 << 20), "MiB");
        Note("entries.count_right", log.EntryCount() == count && log.Size() == 3 * count ? "yes" : "NO");
        Note("entries.samples_right", wrong == 0 ? "yes (" + std::to_string(samples.size()) + " sampled)"
                                                 : "NO (" + std::to_string(wrong) + " wrong)");
        Note("entries.out_of_range_invalid", !log.Entry(count).Valid() && !log.Entry(-1).Valid() ? "yes" : "NO");
        const long peak = StatusKb("VmHWM");
        Figure("entries.peak_rss_above_idle_mib", double(peak - idle) / 1024.0, "MiB");
        Figure("entries.rss_above_idle_mib", double(StatusKb("VmRSS") - idle) / 1024.0, "MiB");
        const auto c1 = Clock::now();
        log.Clear();
        Figure("entries.clear_ms", Ms(Clock::now() - c1), "ms");
    }
    Note("entries.load_after", LoadAverage());
    return 0;
}

// ---------------------------------------------------------------------------
// A drip: one byte per send with TCP_NODELAY, so each goes out as a segment
// of its own and the window meets as many reads as the loop allows.

std::function<void(int)> Drip(double seconds, long intervalUs, std::atomic<qint64>* sent)
{
    return [seconds, intervalUs, sent](int fd) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        qint64 i = 0;
        while (Clock::now() < end) {
            if (intervalUs > 0) {
                next.tv_nsec += intervalUs * 1000;
                while (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
                }
            }
            const char byte = EntryByte(i);
            SendAll(fd, &byte, 1);
            ++i;
        }
        sent->store(i);
    };
}

void DripStream(Window& win, double seconds, long intervalUs)
{
    Figure("drip.interval_us", double(intervalUs), "us");
    win.Reset();
    const long idle = ResetPeak();
    std::atomic<qint64> sent{-1};
    OneShotServer server(Drip(seconds, intervalUs, &sent));
    const QByteArray last = win.DisconnectedLine(server.Port());
    const qint64 wall0 = WallMicroseconds();
    const auto t0 = Clock::now();
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    win.Connect(server.Port());
    const bool finished = Pump([&] { return sent.load() >= 0 && win.LogEndsWith(last); }, seconds + 120);
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - server.ServingCpuSeconds();
    const double wall = Ms(Clock::now() - t0) / 1000.0;
    const qint64 wall1 = WallMicroseconds();
    const long peak = StatusKb("VmHWM");
    if (!finished) {
        Note("drip.finished", "no (gave up 120 s after the end)");
        return;
    }
    const LogText& log = win.Log();
    const qint64 total = sent.load();
    Figure("drip.seconds", wall, "s");
    Figure("drip.bytes_sent", double(total));
    Figure("drip.window_cpu_percent_of_core", cpu / wall * 100.0, "%");

    // The payload, with the log's CR LF after each read taken out, must be
    // the sent bytes in order.
    const qint64 from = log.LineSpan(0).end + 2;
    const qint64 to = log.Size() - last.size();
    qint64 got = 0;
    bool same = true;
    for (qint64 at = from; at < to; at += 4 << 20) {
        const QByteArray part = log.Read(at, std::min(to, at + (4 << 20)));
        for (const char c : part) {
            if (c == '\r' || c == '\n')
                continue;
            same = same && c == EntryByte(got);
            ++got;
        }
    }
    Figure("drip.bytes_in_log", double(got));
    Note("drip.every_byte_in_order", got == total && same ? "yes" : "NO");

    // Every entry: Connected, one per read, Disconnected. Each read's entry
    // holds its bytes, they add up to what was sent, and the times never go
    // back and lie within the run.
    const qint64 entries = log.EntryCount();
    Figure("drip.entry_count", double(entries));
    qint64 receivedBytes = 0, received = 0, backwards = 0, backwardsBeyondMs = 0, outside = 0, biggest = 0;
    qint64 previous = 0;
    const auto c0 = Clock::now();
    for (LogEntry e = log.Entry(0); e.Valid(); e = log.Entry(e.index + 1)) {
        if (e.microseconds < previous)
            ++backwards;
        // A read's time has whole milliseconds, the program's own lines
        // microseconds: within that they may look reversed.
        if (e.microseconds < previous - 1000)
            ++backwardsBeyondMs;
        // Received times are in milliseconds.
        if ((e.microseconds < wall0 - 1000 || e.microseconds > wall1) && outside++ == 0)
            std::fprintf(stderr,
                         "drip: entry %lld (kind %d) has a time %+.3f ms from the start, %+.3f ms from the end\n",
                         qlonglong(e.index), int(e.kind), double(e.microseconds - wall0) / 1000.0,
                         double(e.microseconds - wall1) / 1000.0);
        previous = e.microseconds;
        if (e.kind == LogEntryKind::Received) {
            ++received;
            receivedBytes += e.end - e.begin;
            biggest = std::max(biggest, e.end - e.begin);
        }
    }
    Figure("drip.entries_walk_ms", Ms(Clock::now() - c0), "ms");
    Figure("drip.received_entries", double(received));
    Figure("drip.mean_bytes_per_read", double(receivedBytes) / double(std::max<qint64>(1, received)));
    Figure("drip.largest_read_bytes", double(biggest));
    Note("drip.entries_hold_every_byte", receivedBytes == total && received + 2 == entries ? "yes" : "NO");
    Note("drip.times_never_go_back", backwards == 0 ? "yes" : "NO (" + std::to_string(backwards) + " do)");
    Note("drip.times_never_go_back_beyond_1ms",
         backwardsBeyondMs == 0 ? "yes" : "NO (" + std::to_string(backwardsBeyondMs) + " do)");
    Note("drip.times_within_run", outside == 0 ? "yes" : "NO (" + std::to_string(outside) + " outside)");
    Figure("drip.peak_rss_above_idle_mib", double(peak - idle) / 1024.0, "MiB");
    Figure("drip.log_resident_mib", double(log.ResidentBytes()) / double(1 << 20), "MiB");
}

} // namespace

int main(int argc, char* argv[])
{
    size_t mib = 64;
    size_t bigMib = 0;
    int echoes = 1000;
    int runs = 1;
    bool runsGiven = false;
    double endlessGib = 32;
    bool withSocat = true;
    bool withLoop = true;
    qint64 budgetMib = 0;
    size_t budgetTotalMib = 400;
    double scrollSeconds = 120;
    double pacedSeconds = 5;
    bool pacedLateness = false;
    bool firstLateness = false;
    qint64 entries = 10000000;
    double dripSeconds = 60;
    long dripIntervalUs = 1000;
    std::string phases = "recv,flood,interact,big,echo";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--mib")
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--big-mib")
            bigMib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
            runsGiven = true;
        } else if (key == "--echo")
            echoes = std::atoi(argv[i + 1]);
        else if (key == "--scroll-seconds")
            scrollSeconds = std::atof(argv[i + 1]);
        else if (key == "--budget-mib")
            budgetMib = std::atoll(argv[i + 1]);
        else if (key == "--budget-total-mib")
            budgetTotalMib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--endless-gib")
            endlessGib = std::atof(argv[i + 1]);
        else if (key == "--socat")
            withSocat = std::atoi(argv[i + 1]) != 0;
        else if (key == "--loop")
            withLoop = std::atoi(argv[i + 1]) != 0;
        else if (key == "--paced-seconds")
            pacedSeconds = std::atof(argv[i + 1]);
        else if (key == "--first-lateness")
            firstLateness = std::atoi(argv[i + 1]) != 0;
        else if (key == "--paced-lateness")
            pacedLateness = std::atoi(argv[i + 1]) != 0;
        else if (key == "--entries")
            entries = std::max<qint64>(2, std::atoll(argv[i + 1]));
        else if (key == "--drip-seconds")
            dripSeconds = std::atof(argv[i + 1]);
        else if (key == "--drip-interval-us")
            dripIntervalUs = std::max(0L, std::atol(argv[i + 1]));
        else if (key == "--phases")
            phases = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (bigMib == 0)
        bigMib = mib;
    const auto wants = [&phases](const char* phase) {
        return ("," + phases + ",").find(std::string(",") + phase + ",") != std::string::npos;
    };

    if (wants("fresh"))
        return FreshFloods(mib, runsGiven ? runs : 5, budgetMib);
    if (wants("keeper")) {
        Figure("flood.mib", double(mib), "MiB");
        std::vector<double> seconds;
        for (int k = 0; k < runs; ++k)
            seconds.push_back(KeeperSeconds(LinePattern(), mib << 20));
        Figure("keeper.median_seconds", Median(seconds), "s");
        return 0;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static char name[] = "log_flood";
    char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QApplication qt(qtArgc, qtArgv);
    TApplication application;
    application.SetErrorSink(
        [](const QString&, const QString& text) { std::fprintf(stderr, "error display: %s\n", qPrintable(text)); });
    struct Budget : LogStorageSystem {
        qint64 bytes;
        explicit Budget(qint64 b) : bytes(b) {}
        qint64 MemoryBudget() const override { return bytes; }
    };
    if (budgetMib > 0)
        LogStorageSystem::SetDefault(std::make_shared<Budget>(budgetMib << 20));
    if (wants("entries"))
        return ManyEntries(entries); // without a window: the log alone
    Window win;
    application.CreateForm(win.w);
    win.w->show();
    QCoreApplication::processEvents();

    const size_t total = mib << 20;
    const size_t bigTotal = bigMib << 20;
    Figure("flood.mib", double(mib), "MiB");
    if (wants("first")) {
        // One flood, nothing before it: what a fresh program pays.
        return WindowFlood(win, "first", LinePattern(), total, 0, firstLateness) > 0 ? 0 : 1;
    }
    if (wants("recv") && !wants("flood"))
        Figure("recv.seconds", PlainRecvSeconds(LinePattern(), total), "s");
    if (wants("flood")) {
        // Each run against a recv loop timed just before it, so that a ratio
        // never mixes two states of the machine.
        std::vector<double> floodSeconds, ratios;
        for (int k = 1; k <= runs; ++k) {
            const double recvSeconds = PlainRecvSeconds(LinePattern(), total);
            const std::string prefix = runs == 1 ? "flood" : "flood.run" + std::to_string(k);
            Figure(runs == 1 ? "recv.seconds" : (prefix + ".recv_seconds").c_str(), recvSeconds, "s");
            const double seconds = WindowFlood(win, prefix, LinePattern(), total, recvSeconds);
            if (seconds == 0)
                break;
            floodSeconds.push_back(seconds);
            ratios.push_back(seconds / recvSeconds);
        }
        if (runs > 1 && int(floodSeconds.size()) == runs) {
            Figure("flood.ratio_median", Median(ratios));
            Figure("flood.ratio_max", *std::max_element(ratios.begin(), ratios.end()));
            Figure("flood.first_over_median", floodSeconds.front() / Median(floodSeconds));
        }
        if (wants("interact"))
            Interact(win, scrollSeconds);
    }
    if (wants("big")) {
        Figure("big.mib", double(bigMib), "MiB");
        const double bigRecv = PlainRecvSeconds(BigBlock(), bigTotal);
        Figure("big.recv.seconds", bigRecv, "s");
        WindowFlood(win, "big", BigBlock(), bigTotal, bigRecv);
    }
    if (wants("echo"))
        EchoRoundTrips(win, echoes);
    if (wants("budget")) {
        const size_t budgetTotal = budgetTotalMib << 20;
        BudgetFlood(win, budgetTotal, 64 << 10, 500000);
        BudgetFlood(win, budgetTotal, 4 << 10, 50000);
        BudgetFlood(win, budgetTotal, 1 << 20, 500000);
    }
    if (wants("endless"))
        EndlessStream(win, endlessGib, withSocat, withLoop);
    if (wants("paced"))
        PacedStream(win, pacedSeconds, pacedLateness);
    if (wants("drip"))
        DripStream(win, dripSeconds, dripIntervalUs);
    return 0;
}
