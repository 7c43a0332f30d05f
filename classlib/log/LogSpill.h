#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LogStorageSystem;
struct LogBlock;

// Where a block's bytes lie in the spill file, sealed.
struct SpillPlace {
    qint64 offset = -1;
    qint64 length = 0; // on disk: the bytes and their authentication tag
    unsigned char nonce[24] = {};
    bool Valid() const { return offset >= 0; }
};

// The log's blocks that do not fit in memory, in one file with no name in
// the user's cache directory, each block sealed (XChaCha20-Poly1305 from
// libsodium) with a key made for this process alone and never stored: what
// the server sent is unreadable on disk, during the run and after a crash.
//
// Writing happens on a thread of its own, so a slow or throttled disk never
// holds up the window; the window learns of finished writes through
// TakeDone(), after the notify callback told it there is something to take.
// Giving space back happens there too, after the writes queued before it:
// punching holes in a long log can wait on the disk for seconds (a
// filesystem mounted with discard trims every range before it returns).
// Reads come back on the calling (UI) thread: a block is at most a few MiB.
// Plain writes, never a shared mapping, so a full disk is an error code.
class LogSpill {
public:
    explicit LogSpill(std::shared_ptr<LogStorageSystem> system);
    ~LogSpill();
    LogSpill(const LogSpill&) = delete;
    LogSpill& operator=(const LogSpill&) = delete;

    // Queues a block's bytes (which must no longer change) to be written.
    // Fails, with errno set, when there is no file to write to.
    bool Write(const std::shared_ptr<LogBlock>& block, const QByteArray& bytes);
    struct Done {
        std::weak_ptr<LogBlock> block;
        SpillPlace place;
        int error = 0; // errno of a failed write; the place is then free again
        qint64 displayLength = 0;
    };
    // Writes finished since the last call, for blocks still alive.
    std::vector<Done> TakeDone();
    // The bytes of a block written earlier; null when they cannot be read
    // back or fail their check.
    QByteArray Read(const SpillPlace& place, qint64 size) const;
    // The place is no longer needed.
    void Free(const SpillPlace& place);
    // Between these, freed places are gathered and given back at the end,
    // neighbours together: clearing a long log frees thousands of blocks.
    void BeginFreeing();
    void EndFreeing();

    // Drops the writes not yet started (their blocks keep their bytes) and
    // waits for the one under way, so TakeDone() then accounts for every
    // place. For a log that goes away. Space queued to be given back still
    // is, later.
    void Drain();

    // Called on the writer thread after each write; may be null.
    void SetNotify(std::function<void()> notify);

private:
    struct Job {
        enum class Kind { Write, Release, Empty } kind = Kind::Write;
        std::weak_ptr<LogBlock> block;
        QByteArray bytes;
        SpillPlace place;
        std::vector<std::pair<qint64, qint64>> runs; // Release: offset, length
    };
    void Queue(Job job);
    void Run();
    void GiveBack(const Job& job);
    int WriteSealed(const Job& job, std::vector<unsigned char>& sealed);

    std::shared_ptr<LogStorageSystem> m_system;
    unsigned char m_key[32];
    int m_fd = -1;
    // UI thread: the file's end and the places still in use (written or
    // being written); once none is, the file is emptied.
    qint64 m_end = 0;
    qint64 m_live = 0;
    int m_freeing = 0;
    std::vector<std::pair<qint64, qint64>> m_freed; // offset, length

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::vector<Done> m_done;
    bool m_stop = false;
    bool m_busy = false; // a block is being written
    std::condition_variable m_idle;
    std::thread m_thread;

    std::pair<qint64, qint64> m_settle{0, 0}; // writer thread: the last block written

    std::mutex m_notifyMutex;
    std::function<void()> m_notify;
};
