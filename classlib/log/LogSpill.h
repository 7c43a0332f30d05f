#pragma once

#include "log/LogSite.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

class LogStorageSystem;
struct evp_cipher_ctx_st;

// Where a block's bytes lie in the spill file, sealed.
struct SpillPlace {
    qint64 offset = -1;
    qint64 length = 0; // on disk: the bytes and their authentication tag
    unsigned char nonce[12] = {};
    bool Valid() const { return offset >= 0; }
};

// The log's bytes that do not fit in memory, in one file with no name in
// the user's cache directory, each block sealed (ChaCha20-Poly1305 from
// OpenSSL's libcrypto, a counter as its nonce) with a key made for this
// process alone and never stored: what the server sent is unreadable on
// disk, during the run and after a crash.
//
// It knows nothing of what it keeps: a write is an id of the caller's and
// bytes, and comes back as the place they were sealed at.
//
// Writing happens on a thread of its own, so a slow or throttled disk never
// holds up the window. Work goes to it, and finished writes come back
// (TakeDone()), through a queue under a mutex; across threads passes only a
// wake-up, on a descriptor (WakeFd()) the window watches.
// Giving space back happens there too, after the writes queued before it:
// punching holes in a long log can wait on the disk for seconds (a
// filesystem mounted with discard trims every range before it returns).
// Reads come back on the calling (UI) thread: a block is at most a few MiB.
// Plain writes, never a shared mapping, so a full disk is an error code.
//
// Nothing escapes the writer thread: memory that cannot be had for sealing
// a block makes that write fail with ENOMEM, like a full disk. And nothing
// waits for it for long: going away waits at most ExitWaitMs for a write
// under way; a writer stuck in the kernel (a hung disk) is left behind with
// what it uses (the file, the key, the queue), which it frees when it
// returns, never touching the log again.
class LogSpill {
public:
    static constexpr int ExitWaitMs = 1000;

    explicit LogSpill(std::shared_ptr<LogStorageSystem> system);
    ~LogSpill();
    LogSpill(const LogSpill&) = delete;
    LogSpill& operator=(const LogSpill&) = delete;

    // Measures bytes on the writer thread while it has them (what the
    // caller would otherwise read back for); must be safe to run there.
    using Measure = qint64 (*)(const char* begin, const char* end);

    // Queues `bytes` followed by `more` (neither may change any more) to be
    // sealed as one and written under `id`; `owner` holds the memory they
    // lie in until the write is done. `measure`, if given, runs over
    // `bytes` on the writer thread, its result in Done::measured.
    // Fails, with errno set, when there is no file to write to, or no
    // memory or thread to write it with (ENOMEM, EAGAIN).
    bool Write(quint64 id, const QByteArray& bytes, const QByteArray& more, std::shared_ptr<const void> owner,
               Measure measure = nullptr);
    struct Done {
        quint64 id = 0;
        SpillPlace place;
        int error = 0; // errno of a failed write
        qint64 measured = 0;
    };
    // Writes finished since the last call. The place of a failed write is
    // free again already; a successful one's is the caller's to Free().
    std::vector<Done> TakeDone();
    // What was written at `place` (the bytes and what followed them); null
    // when they cannot be read back or fail their check. Throws
    // std::bad_alloc when there is no memory to read them into: they may
    // well be readable later.
    QByteArray Read(const SpillPlace& place) const;
    // A reader's own cipher context, for reading from another thread.
    class Opener {
    public:
        Opener() = default;
        ~Opener();
        Opener(const Opener&) = delete;
        Opener& operator=(const Opener&) = delete;

    private:
        friend class LogSpill;
        evp_cipher_ctx_st* m_context = nullptr;
    };
    // The same, safe on any thread: it touches only the file (pread), the
    // key (fixed before the first write came back) and `opener`. The place
    // must have come back written before the calling thread was told of it,
    // and stay unfreed (its block alive) until the read returns. Its buffer
    // is asked for at `site`.
    QByteArray Read(const SpillPlace& place, Opener& opener, LogSite site) const;
    // The same into `buffer`, reused: asked for at `site` only when it
    // must grow. False when the bytes cannot be read back or fail their
    // check.
    bool ReadInto(const SpillPlace& place, Opener& opener, QByteArray& buffer, LogSite site) const;
    // Tells the disk that `place` will be read soon (advice only).
    void ReadAhead(const SpillPlace& place) const;
    // The place is no longer needed. Never throws (blocks free their place
    // as they go): without memory the space is given back with the file.
    void Free(const SpillPlace& place) noexcept;
    // Between these, freed places are gathered and given back at the end,
    // neighbours together: clearing a long log frees thousands of blocks.
    void BeginFreeing();
    void EndFreeing();

    // Drops the writes not yet started (their blocks keep their bytes) and
    // waits, at most ExitWaitMs, for the one under way, so TakeDone() then
    // accounts for every place. For a log that goes away. False when the
    // writer did not come back: the block it writes stays unaccounted.
    bool Drain();

    // Readable after each finished write; ClearWake() reads it. -1 when
    // it could not be made (Write() then fails).
    int WakeFd() const;
    void ClearWake();

private:
    struct Job {
        enum class Kind { Write, Release, Empty } kind = Kind::Write;
        quint64 id = 0;
        QByteArray bytes;
        QByteArray more;
        Measure measure = nullptr;
        std::shared_ptr<const void> owner; // of the memory `bytes` lies in
        SpillPlace place;
        std::vector<std::pair<qint64, qint64>> runs; // Release: offset, length
    };
    struct Writer; // what the writer thread uses; may outlive this object
    bool Queue(Job job);
    bool ReadWith(const SpillPlace& place, evp_cipher_ctx_st*& opening, QByteArray& buffer, LogSite site) const;
    static void Run(std::shared_ptr<Writer> writer);

    std::shared_ptr<Writer> m_writer;
    mutable evp_cipher_ctx_st* m_opening = nullptr; // for reading back, on the UI thread; made at the first read
    quint64 m_sealed = 0;                           // writes so far: the next nonce
    // UI thread: the file's end and the places still in use (written or
    // being written); once none is, the file is emptied.
    qint64 m_end = 0;
    qint64 m_live = 0;
    int m_freeing = 0;
    std::vector<std::pair<qint64, qint64>> m_freed; // offset, length
    bool m_stuck = false;                           // Drain() gave up on the writer
};
