// Whether the window holds while "Save Log As" and "Find" run through a
// long log during a stream: reading goes on at the server's pace, resident
// memory grows by at most 32 MiB, and no frame of the window's own work
// takes over 16 ms.
//
// Drives the real main window offscreen. A loopback server (a thread of
// this program) floods --gib GiB (8) of 80-byte lines as fast as it can,
// then a line of its own, and once the window has read it all sends
// --chunk-kib KiB (64) every --interval-ms ms (2) for the rest of the run,
// on an absolute schedule. The log's spill file goes to the cache
// directory (XDG_CACHE_HOME), the saved files to a temporary folder under
// --dir (the cache directory): both must be on a disk with room. Then,
// each a phase:
//
//   stream    --stream-seconds S (5) of the stream alone: the yardstick
//   save      "Save Log As" of the whole log as text, through the real
//             command and its file dialog, until the save ends
//   find      "Find" of a text that is nowhere in the log, forward through
//             the whole log, through the real find window (Enter), until it
//             says "Not found"
//   bin       (with --bin 1, the default) the received bytes saved (.bin)
//
// For each: the frames (one event-loop iteration of the window's thread:
// from glib's poll returning to its next call, so the wait for events is
// left out) in wall time, in wall time less the time the machine itself
// stood still meanwhile (MachineStalls: "own"), in wall time less the time
// the thread waited for a core other processes held ("unpreempted", from
// /proc/thread-self/schedstat) and in the thread's CPU time: the largest,
// the 99th percentile and how many took over 16 ms; the bytes the log
// received, their rate against the server's pace and the longest gap
// between two reads; the peak resident memory above the level just before
// the phase (and, sampled every 20 ms, what it is made of); the phase's
// duration; and whether the saved file has the log's size. Figures print
// one a line, "name: value".
//
// Fair: the frames of the bench's own steps (opening the dialog, choosing
// the file, accepting it, typing Enter) are printed on their own, not in
// the phase's figures; the frame records live in memory made resident
// before any phase, so recording adds nothing to the memory measured; the
// bench's own check runs every 50 ms and reads a few bytes at most.
// With SAVE_FIND_FRAMES_SLOW_MS=N in the environment every frame of N ms
// or more is printed to stderr with its time into the phase and what the
// thread did meanwhile, and so is every event the window took N ms or more
// over, with its receiver: what a slow frame was busy with.
//
// Usage: save_find_frames [--gib N] [--chunk-kib N] [--interval-ms N]
//                         [--stream-seconds S] [--bin 0|1] [--dir PATH]
#include "Application.h"
#include "LoopbackLines.h"
#include "MachineStalls.h"
#include "PellorinUnit1.h"
#include "ProcessMemory.h"
#include "controls/FindWindow.h"
#include "controls/LogSaveCommand.h"
#include "controls/Memo.h"
#include "log/LogText.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <sched.h>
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

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void Figure(const std::string& name, double value, const char* unit = "")
{
    std::printf("%s: %.3f%s%s\n", name.c_str(), value, *unit ? " " : "", unit);
    std::fflush(stdout);
}

void Note(const std::string& name, const std::string& value)
{
    std::printf("%s: %s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// ---------------------------------------------------------------------------
// The server: a flood, a line to say it is over, then a steady stream.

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
        n -= size_t(k);
    }
}

const QByteArray FloodEnd = "-- flood sent --\n";

class StreamServer {
public:
    StreamServer(qint64 floodBytes, size_t chunk, std::chrono::microseconds interval)
        : m_floodBytes(floodBytes), m_chunk(chunk), m_interval(interval)
    {
        m_listen = ListenOnLoopback(m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~StreamServer()
    {
        m_stop = true;
        m_go = true;
        ::shutdown(m_listen, SHUT_RDWR); // wakes an accept that never got a client
        m_thread.join();
        ::close(m_listen);
    }
    quint16 Port() const { return m_port; }
    // Starts the steady stream.
    void Go() { m_go = true; }
    qint64 Sent() const { return m_sent; }
    // How far the stream has ever been behind its schedule: the reader's
    // pauses, which the socket's buffers could not take up.
    double WorstLagMs() const { return m_worstLagMs; }
    void ResetLag() { m_worstLagMs = 0; }

private:
    void Serve()
    {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::string& pattern = LinePattern();
        size_t at = 0; // where in the pattern the next send starts
        const auto send = [&](size_t n) {
            while (n > 0 && !m_stop) {
                const size_t k = std::min(n, pattern.size() - at);
                SendAll(fd, pattern.data() + at, k);
                m_sent += qint64(k);
                at = (at + k) % pattern.size();
                n -= k;
            }
        };
        send(size_t(m_floodBytes));
        SendAll(fd, FloodEnd.constData(), size_t(FloodEnd.size()));
        while (!m_go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto due = Clock::now();
        while (!m_stop) {
            due += m_interval;
            std::this_thread::sleep_until(due);
            send(m_chunk);
            m_worstLagMs = std::max(m_worstLagMs.load(), Ms(Clock::now() - due));
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    const qint64 m_floodBytes;
    const size_t m_chunk;
    const std::chrono::microseconds m_interval;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_go{false}, m_stop{false};
    std::atomic<qint64> m_sent{0};
    std::atomic<double> m_worstLagMs{0};
    std::thread m_thread;
};

// ---------------------------------------------------------------------------
// Frames: glib's poll is where the window's thread waits for events, so
// what lies between its return and its next call is one iteration's work.
// (The dispatcher's awake() and aboutToBlock() cannot tell this under glib:
// both come outside the iteration, which holds the wait and the work.)

class FrameRecorder {
public:
    struct Frame {
        qint64 fromNs; // on the steady clock
        float wallMs;
        float cpuMs;
        float waitMs;   // runnable, waiting for a core: the machine's, not the window's
        float kernelMs; // of cpuMs, in the kernel (system calls, page faults)
        qint16 cpuFrom, cpuTo;
        // What the thread did meanwhile: switches away when blocked, when
        // preempted, and page faults served from the disk.
        qint16 blocked, preempted, majorFaults;
        bool step; // the bench's own step ran in it
    };

    explicit FrameRecorder(size_t capacity) : m_frames(capacity)
    {
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        // Resident now, so recording later adds nothing to the memory measured.
        std::memset(static_cast<void*>(m_frames.data()), 0, m_frames.size() * sizeof(Frame));
        s_recorder = this;
        GMainContext* context = g_main_context_default();
        s_poll = g_main_context_get_poll_func(context);
        g_main_context_set_poll_func(context, &FrameRecorder::Poll);
    }
    ~FrameRecorder()
    {
        g_main_context_set_poll_func(g_main_context_default(), s_poll);
        s_recorder = nullptr;
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    void Start()
    {
        m_count = 0;
        m_dropped = 0;
        m_on = true;
    }
    void Stop() { m_on = false; }
    // The bench's own step runs in the current frame.
    void MarkStep() { m_step = true; }
    const Frame* begin() const { return m_frames.data(); }
    const Frame* end() const { return m_frames.data() + m_count; }
    size_t Dropped() const { return m_dropped; }

private:
    static gint Poll(GPollFD* fds, guint count, gint timeout)
    {
        s_recorder->Leave();
        const gint result = s_poll(fds, count, timeout);
        s_recorder->Enter();
        return result;
    }
    static double KernelMs(const rusage& u)
    {
        return double(u.ru_stime.tv_sec) * 1e3 + double(u.ru_stime.tv_usec) / 1e3;
    }
    // Time spent runnable but waiting for a core, from the scheduler.
    double WaitMs() const
    {
        char text[96];
        const ssize_t n = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = 0;
        unsigned long long run = 0, wait = 0;
        return std::sscanf(text, "%llu %llu", &run, &wait) == 2 ? double(wait) / 1e6 : 0;
    }
    void Enter()
    {
        m_from = Clock::now();
        m_cpuFrom = ThreadCpuMs();
        m_waitFrom = WaitMs();
        getrusage(RUSAGE_THREAD, &m_usageFrom);
        m_onCpu = sched_getcpu();
        m_step = false;
        m_inFrame = true;
    }
    void Leave()
    {
        if (!m_inFrame || !m_on)
            return;
        m_inFrame = false;
        if (m_count == m_frames.size()) {
            ++m_dropped;
            return;
        }
        const auto now = Clock::now();
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        const auto count = [](long n) { return qint16(std::min(n, 32767L)); };
        m_frames[m_count++] = {std::chrono::duration_cast<std::chrono::nanoseconds>(m_from.time_since_epoch()).count(),
                               float(Ms(now - m_from)),
                               float(ThreadCpuMs() - m_cpuFrom),
                               float(WaitMs() - m_waitFrom),
                               float(KernelMs(usage) - KernelMs(m_usageFrom)),
                               qint16(m_onCpu),
                               qint16(sched_getcpu()),
                               count(usage.ru_nvcsw - m_usageFrom.ru_nvcsw),
                               count(usage.ru_nivcsw - m_usageFrom.ru_nivcsw),
                               count(usage.ru_majflt - m_usageFrom.ru_majflt),
                               m_step};
    }

    static inline FrameRecorder* s_recorder = nullptr;
    static inline GPollFunc s_poll = nullptr;
    std::vector<Frame> m_frames;
    size_t m_count = 0;
    size_t m_dropped = 0;
    bool m_on = false;
    bool m_inFrame = false;
    bool m_step = false;
    Clock::time_point m_from;
    double m_cpuFrom = 0;
    double m_waitFrom = 0;
    rusage m_usageFrom{};
    int m_onCpu = 0;
    int m_schedstat = -1;
};

// ---------------------------------------------------------------------------
// The window.

// With SAVE_FIND_FRAMES_SLOW_MS=N, every event the window took N ms or more
// over (counted once, at the outermost delivery) is printed to stderr with
// its receiver: what a slow frame was busy with.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        static const int slowMs = qEnvironmentVariableIntValue("SAVE_FIND_FRAMES_SLOW_MS");
        if (slowMs <= 0 || m_depth > 0)
            return QApplication::notify(receiver, event);
        const char* type = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const int kind = int(event->type());
        const auto t0 = Clock::now();
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = Ms(Clock::now() - t0);
        if (ms >= slowMs)
            std::fprintf(stderr, "slow event: %.1f ms, event type %d to %s \"%s\"\n", ms, kind, type, qPrintable(name));
        return result;
    }

private:
    int m_depth = 0;
};

struct Window {
    T_MAINFORM* w = nullptr;
    TMemo* Memo() const { return w->MemoServer; }
    const LogText& Log() const { return w->MemoServer->Log(); }
    bool LogEndsWith(const QByteArray& tail) const
    {
        const LogText& log = Log();
        return log.Size() >= tail.size() && log.Read(log.Size() - tail.size(), log.Size()) == tail;
    }
    void Connect(quint16 port)
    {
        w->EditHost->setText(QStringLiteral("127.0.0.1"));
        w->MaskEditPort->SetText(QString::number(port));
        w->Connect1->trigger();
    }
};

// Runs the event loop until `done` holds, checking every 50 ms; false
// after `seconds`.
bool RunUntil(const std::function<bool()>& done, double seconds)
{
    if (done())
        return true;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    QEventLoop loop;
    QTimer check;
    check.setObjectName(QStringLiteral("bench: check"));
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() > deadline)
            loop.quit();
    });
    check.start(50);
    loop.exec();
    return done();
}

void RunFor(double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    RunUntil([end] { return Clock::now() >= end; }, seconds + 1);
}

// The bench's own step (what a user does), run in the event loop as a
// user's input would be, and timed; its frame is left out of the phase's
// figures.
double Step(FrameRecorder& frames, const std::function<void()>& step)
{
    double ms = -1;
    QTimer::singleShot(0, [&] {
        frames.MarkStep();
        const auto t0 = Clock::now();
        step();
        ms = Ms(Clock::now() - t0);
    });
    RunUntil([&] { return ms >= 0; }, 60);
    return ms;
}

// What a phase measures, from its start (just before the step that starts
// it) to its end.
class Phase {
public:
    Phase(std::string name, Window& win, StreamServer& server, FrameRecorder& frames, const MachineStalls& machine)
        : m_name(std::move(name)), m_win(win), m_server(server), m_frames(frames), m_machine(machine)
    {
        m_rssBefore = ResetPeak();
        m_server.ResetLag();
        m_logFrom = m_win.Log().Size();
        m_sentFrom = m_server.Sent();
        m_frames.Start();
        m_frames.MarkStep(); // the lines above are the bench's
        m_from = Clock::now();
        // What the peak is made of, looked at every 20 ms.
        m_sample.setInterval(20);
        m_sample.setObjectName(QStringLiteral("bench: memory"));
        QObject::connect(&m_sample, &QTimer::timeout, [this] {
            m_anonMaxKb = std::max(m_anonMaxKb, StatusKb("RssAnon"));
            m_fileMaxKb = std::max(m_fileMaxKb, StatusKb("RssFile"));
            m_logResidentMax = std::max(m_logResidentMax, m_win.Log().ResidentBytes());
        });
        m_anonBeforeKb = StatusKb("RssAnon");
        m_fileBeforeKb = StatusKb("RssFile");
        m_logResidentBefore = m_win.Log().ResidentBytes();
        m_sample.start();
    }

    // Ends the phase and prints its figures.
    void End(bool finished)
    {
        const auto to = Clock::now();
        m_frames.Stop();
        m_sample.stop();
        const long peak = StatusKb("VmHWM");
        const double lagMs = m_server.WorstLagMs();
        const qint64 logTo = m_win.Log().Size();
        const double seconds = Ms(to - m_from) / 1000.0;
        const std::string p = m_name + ".";
        Note(p + "finished", finished ? "yes" : "NO (gave up)");
        Figure(p + "seconds", seconds, "s");
        Frames(p, to);
        Reading(p, logTo, seconds, lagMs);
        Figure(p + "peak_rss_above_before_mib", double(peak - m_rssBefore) / 1024.0, "MiB");
        Figure(p + "sampled_anon_above_before_mib", double(m_anonMaxKb - m_anonBeforeKb) / 1024.0, "MiB");
        Figure(p + "sampled_file_above_before_mib", double(m_fileMaxKb - m_fileBeforeKb) / 1024.0, "MiB");
        Figure(p + "log_resident_before_mib", double(m_logResidentBefore) / double(1 << 20), "MiB");
        Figure(p + "log_resident_max_mib", double(m_logResidentMax) / double(1 << 20), "MiB");
    }

private:
    void Frames(const std::string& p, Clock::time_point to) const
    {
        static const int slowMs = qEnvironmentVariableIntValue("SAVE_FIND_FRAMES_SLOW_MS");
        std::vector<double> wall, cpu, own, unpreempted;
        std::vector<double> stepMs;
        for (const FrameRecorder::Frame& f : m_frames) {
            if (f.step) {
                stepMs.push_back(f.wallMs);
                continue;
            }
            const Clock::time_point from{std::chrono::nanoseconds(f.fromNs)};
            const auto end = from + std::chrono::microseconds(qint64(double(f.wallMs) * 1000.0));
            // The thread may have moved between CPUs: either one standing
            // still holds it up.
            const double still = f.wallMs < 1 ? 0.0
                                              : std::max(m_machine.StillWithin(f.cpuFrom, from, end),
                                                         m_machine.StillWithin(f.cpuTo, from, end));
            wall.push_back(f.wallMs);
            cpu.push_back(f.cpuMs);
            own.push_back(std::max(0.0, double(f.wallMs) - still));
            unpreempted.push_back(std::max(0.0, double(f.wallMs) - double(f.waitMs)));
            if (slowMs > 0 && f.wallMs >= float(slowMs))
                std::fprintf(
                    stderr,
                    "%s slow frame at %.3f s: %.1f ms, CPU %.1f ms (kernel %.1f ms), waiting for a core %.1f ms, the "
                    "machine still %.1f ms; switches: %d blocked, %d preempted; %d major faults\n",
                    m_name.c_str(), Ms(from - m_from) / 1000.0, double(f.wallMs), double(f.cpuMs), double(f.kernelMs),
                    double(f.waitMs), still, f.blocked, f.preempted, f.majorFaults);
        }
        (void)to;
        Figure(p + "frames", double(wall.size()));
        const auto stats = [&](const char* kind, const std::vector<double>& v) {
            Figure(p + "frame_" + kind + "_max_ms", v.empty() ? 0 : *std::max_element(v.begin(), v.end()), "ms");
            Figure(p + "frame_" + kind + "_p99_ms", Percentile(v, 0.99), "ms");
            Figure(p + "frames_" + kind + "_over_16ms",
                   double(std::count_if(v.begin(), v.end(), [](double x) { return x > 16.0; })));
        };
        stats("wall", wall);
        stats("own", own);                 // wall less the machine's own stalls
        stats("unpreempted", unpreempted); // wall less the time waiting for a core
        stats("cpu", cpu);
        if (m_frames.Dropped() > 0)
            Figure(p + "frames_not_recorded", double(m_frames.Dropped()));
        if (!stepMs.empty())
            Figure(p + "step_frame_max_ms", *std::max_element(stepMs.begin(), stepMs.end()), "ms");
    }

    // The received entries added during the phase: their bytes, and the
    // longest time between two of them.
    void Reading(const std::string& p, qint64 logTo, double seconds, double lagMs) const
    {
        const LogText& log = m_win.Log();
        qint64 bytes = 0, previous = -1, gap = 0;
        for (LogEntry e = log.EntryAt(m_logFrom); e.Valid() && e.begin < logTo; e = log.Entry(e.index + 1)) {
            if (e.kind != LogEntryKind::Received || e.begin < m_logFrom)
                continue;
            bytes += e.end - e.begin;
            if (previous >= 0)
                gap = std::max(gap, e.microseconds - previous);
            previous = e.microseconds;
        }
        const double sent = double(m_server.Sent() - m_sentFrom);
        Figure(p + "received_mib", double(bytes) / double(1 << 20), "MiB");
        Figure(p + "received_mib_per_s", double(bytes) / double(1 << 20) / seconds, "MiB/s");
        Figure(p + "sent_mib_per_s", sent / double(1 << 20) / seconds, "MiB/s");
        Figure(p + "longest_gap_between_reads_ms", double(gap) / 1000.0, "ms");
        Figure(p + "server_worst_lag_ms", lagMs, "ms");
    }

    std::string m_name;
    Window& m_win;
    StreamServer& m_server;
    FrameRecorder& m_frames;
    const MachineStalls& m_machine;
    long m_rssBefore = 0;
    qint64 m_logFrom = 0;
    qint64 m_sentFrom = 0;
    Clock::time_point m_from;
    QTimer m_sample;
    long m_anonBeforeKb = 0, m_fileBeforeKb = 0, m_anonMaxKb = 0, m_fileMaxKb = 0;
    qint64 m_logResidentBefore = 0, m_logResidentMax = 0;
};

// The received bytes in the first `size` bytes of the log.
qint64 ReceivedBytes(const LogText& log, qint64 size)
{
    qint64 bytes = 0;
    for (LogEntry e = log.Entry(0); e.Valid() && e.begin < size; e = log.Entry(e.index + 1))
        if (e.kind == LogEntryKind::Received)
            bytes += std::min(e.end, size) - e.begin;
    return bytes;
}

// Saves the whole log through "Save Log As": the command, its dialog, the
// file chosen and accepted, until it ends.
void SavePhase(const std::string& name, Window& win, StreamServer& server, FrameRecorder& frames,
               const MachineStalls& machine, const QString& dir, const QString& file, bool received)
{
    TMemo* memo = win.Memo();
    auto* command = memo->findChild<LogSaveCommand*>();
    const QString path = dir + QLatin1Char('/') + file;
    qint64 logSize = 0;
    frames.Start(); // the dialog's frames: the user's, printed on their own
    const double open = Step(frames, [&] {
        logSize = win.Log().Size(); // what the save takes: the log as it is when asked
        memo->SaveAction()->trigger();
        QFileDialog* dialog = command->Dialog();
        if (!dialog) {
            std::fprintf(stderr, "%s: no file dialog\n", name.c_str());
            std::exit(1);
        }
        dialog->selectNameFilter(received ? LogSaveCommand::ReceivedFilter() : LogSaveCommand::TextFilter());
        dialog->setDirectory(dir);
        dialog->selectFile(file);
    });
    RunFor(0.5); // the dialog lists the folder meanwhile
    double dialogMax = 0;
    for (const FrameRecorder::Frame& f : frames)
        if (!f.step)
            dialogMax = std::max(dialogMax, double(f.wallMs));
    frames.Stop();
    Figure(name + ".dialog_open_ms", open, "ms");
    Figure(name + ".dialog_frame_max_ms", dialogMax, "ms");

    Phase phase(name, win, server, frames, machine);
    const double accept = Step(frames, [&] {
        QFileDialog* dialog = command->Dialog();
        static_cast<QDialog*>(dialog)->accept(); // as its Save button does
    });
    const bool finished = RunUntil([&] { return !command->Saving(); }, 3600);
    phase.End(finished);
    Figure(name + ".accept_ms", accept, "ms");
    Note(name + ".message", command->Message() ? command->Message()->text().toStdString() : "none");
    const qint64 expected = received ? ReceivedBytes(win.Log(), logSize) : logSize;
    const qint64 size = QFileInfo(path).size();
    Figure(name + ".log_gib", double(logSize) / double(1 << 30), "GiB");
    Note(name + ".file_size_right",
         size == expected ? "yes (" + std::to_string(size) + " bytes)"
                          : "NO (" + std::to_string(size) + " bytes, expected " + std::to_string(expected) + ")");
    QFile::remove(path); // room on the disk for what follows
}

// "Find" of a text the log does not hold, from the selection (the log's
// end, as it follows the stream) round through the whole log.
void FindPhase(Window& win, StreamServer& server, FrameRecorder& frames, const MachineStalls& machine)
{
    TMemo* memo = win.Memo();
    QLineEdit* text = nullptr;
    TFindWindow* find = nullptr;
    frames.Start();
    const double open = Step(frames, [&] {
        memo->FindAction()->trigger();
        find = memo->FindWindow();
        text = find->findChild<QLineEdit*>(QStringLiteral("FindText"));
        text->setText(QStringLiteral("#not in this log#"));
    });
    RunFor(0.2);
    frames.Stop();
    Figure("find.window_open_ms", open, "ms");

    const qint64 logSize = win.Log().Size();
    Phase phase("find", win, server, frames, machine);
    const double enter = Step(frames, [&] { QTest::keyClick(text, Qt::Key_Return); });
    const bool finished = RunUntil([&] { return !find->IsSearching(); }, 3600);
    phase.End(finished);
    Figure("find.enter_ms", enter, "ms");
    Figure("find.log_gib", double(logSize) / double(1 << 30), "GiB");
    Note("find.says", find->Status().toStdString());
    Note("find.not_found", find->Status() == QStringLiteral("Not found") ? "yes" : "NO");
}

} // namespace

int main(int argc, char* argv[])
{
    double gib = 8;
    size_t chunkKib = 64;
    double intervalMs = 2;
    double streamSeconds = 5;
    bool withBin = true;
    QString dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--gib")
            gib = std::atof(argv[i + 1]);
        else if (key == "--chunk-kib")
            chunkKib = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
        else if (key == "--interval-ms")
            intervalMs = std::max(0.05, std::atof(argv[i + 1]));
        else if (key == "--stream-seconds")
            streamSeconds = std::atof(argv[i + 1]);
        else if (key == "--bin")
            withBin = std::atoi(argv[i + 1]) != 0;
        else if (key == "--dir")
            dir = QString::fromLocal8Bit(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static char name[] = "save_find_frames";
    char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    TimedApplication qt(qtArgc, qtArgv);
    if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
        std::fprintf(stderr, "the event loop is not glib's (QT_NO_GLIB set?): frames cannot be told\n");
        return 1;
    }
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(dir);
    QTemporaryDir out(dir + QStringLiteral("/save_find_frames-XXXXXX"));
    if (!out.isValid()) {
        std::fprintf(stderr, "no folder for the saved files in %s\n", qPrintable(dir));
        return 1;
    }
    TApplication application;
    application.SetErrorSink(
        [](const QString&, const QString& text) { std::fprintf(stderr, "error display: %s\n", qPrintable(text)); });
    Window win;
    // As the program does: the window's handlers reach it through _MAINFORM.
    application.CreateForm(_MAINFORM);
    win.w = _MAINFORM;
    win.w->show();
    QCoreApplication::processEvents();

    FrameRecorder frames(size_t(1) << 20);
    MachineStalls machine;
    Note("machine_probe", machine.RealTime() ? "real-time" : "normal priority (no real-time allowed)");
    const qint64 floodBytes = qint64(gib * double(1 << 30)) / 80 * 80;
    const auto interval = std::chrono::microseconds(qint64(intervalMs * 1000));
    StreamServer server(floodBytes, chunkKib << 10, interval);
    Figure("flood.gib", double(floodBytes) / double(1 << 30), "GiB");
    Figure("stream.pace_mib_per_s", double(chunkKib) / 1024.0 / (intervalMs / 1000.0), "MiB/s");

    const auto t0 = Clock::now();
    win.Connect(server.Port());
    if (!RunUntil([&] { return win.LogEndsWith(FloodEnd + "\r\n"); }, 3600)) {
        std::fprintf(stderr, "the flood did not end in the log\n");
        return 1;
    }
    Figure("flood.seconds", Ms(Clock::now() - t0) / 1000.0, "s");
    Figure("flood.log_resident_mib", double(win.Log().ResidentBytes()) / double(1 << 20), "MiB");
    server.Go();
    RunFor(1); // the stream under way

    {
        Phase stream("stream", win, server, frames, machine);
        RunFor(streamSeconds);
        stream.End(true);
    }
    SavePhase("save", win, server, frames, machine, out.path(), QStringLiteral("log.txt"), false);
    FindPhase(win, server, frames, machine);
    if (withBin)
        SavePhase("bin", win, server, frames, machine, out.path(), QStringLiteral("received.bin"), true);
    Figure("machine.worst_stall_ms", machine.WorstMs(), "ms");
    machine.Stop();
    win.w->Disconnect1->trigger();
    QCoreApplication::processEvents();
    return 0;
}
