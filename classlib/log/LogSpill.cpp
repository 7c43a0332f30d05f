#include "LogSpill.h"

#include "log/LogStorageSystem.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int TagBytes = 16;
constexpr int KeyBytes = 32;
// A block is sealed and written this much at a time, through one buffer the
// writer keeps: small enough to stay in the processor's cache from sealing
// to writing, and never zeroed. A buffer as large as the block, grown and
// zero-filled as blocks came, was a quarter of the writer's time in a flood.
constexpr qint64 SealPieceBytes = 256 * 1024;

// The place's offset is sealed with the block, so blocks cannot be swapped.
void OffsetBytes(qint64 offset, unsigned char out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(quint64(offset) >> (8 * i));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw std::bad_alloc();
    return context;
}

// ChaCha20-Poly1305, a piece at a time: begin, then each piece to `out`,
// then the tag.
bool SealBegin(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char* nonce, qint64 offset)
{
    unsigned char ad[8];
    OffsetBytes(offset, ad);
    int length = 0;
    return EVP_EncryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key, nonce) == 1 &&
           EVP_EncryptUpdate(context, nullptr, &length, ad, sizeof ad) == 1;
}

bool SealPiece(EVP_CIPHER_CTX* context, const unsigned char* in, qint64 size, unsigned char* out)
{
    int length = 0;
    return size == 0 || EVP_EncryptUpdate(context, out, &length, in, int(size)) == 1;
}

bool SealEnd(EVP_CIPHER_CTX* context, unsigned char* tag)
{
    int length = 0;
    return EVP_EncryptFinal_ex(context, tag, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, TagBytes, tag) == 1;
}

// The other way, in place, a piece at a time: begin, then each piece of the
// bytes, then the check of the tag that follows them.
bool OpenBegin(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char* nonce, qint64 offset)
{
    unsigned char ad[8];
    OffsetBytes(offset, ad);
    int length = 0;
    return EVP_DecryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key, nonce) == 1 &&
           EVP_DecryptUpdate(context, nullptr, &length, ad, sizeof ad) == 1;
}

bool OpenPiece(EVP_CIPHER_CTX* context, unsigned char* data, qint64 size)
{
    int length = 0;
    return size == 0 || EVP_DecryptUpdate(context, data, &length, data, int(size)) == 1;
}

bool OpenEnd(EVP_CIPHER_CTX* context, unsigned char* tag)
{
    int length = 0;
    return EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, TagBytes, tag) == 1 &&
           EVP_DecryptFinal_ex(context, tag, &length) == 1;
}

} // namespace

// Everything the writer thread touches. The thread holds it too, so a
// writer that comes back from a hung disk after the log is gone still finds
// it; whoever lets go last closes the file and wipes the key.
struct LogSpill::Writer {
    explicit Writer(std::shared_ptr<LogStorageSystem> s) : system(std::move(s)), sealing(nullptr, &EVP_CIPHER_CTX_free)
    {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Writer()
    {
        if (fd >= 0)
            system->Close(fd);
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (abandoned) {
            // The last one out is a writer left behind on a hung disk,
            // perhaps while the process ends and libcrypto is torn down:
            // it calls none of it. The key is wiped by hand; the cipher
            // context goes with the process.
            (void)sealing.release();
            volatile unsigned char* k = key;
            for (size_t i = 0; i < sizeof key; ++i)
                k[i] = 0;
            return;
        }
        OPENSSL_cleanse(key, sizeof key);
    }
    int WriteSealed(const Job& job);
    int WriteAll(const unsigned char* data, qint64 size, qint64 offset);
    void SettleBefore(const SpillPlace& place);
    void GiveBack(const Job& job);

    const std::shared_ptr<LogStorageSystem> system;
    // Made by the writer thread for its first write (MakeKey), and read by
    // the UI thread only for blocks written since.
    unsigned char key[KeyBytes];
    bool keyMade = false;                   // the writer thread's
    CipherContext sealing;                  // the writer thread's
    std::unique_ptr<unsigned char[]> piece; // the writer thread's: SealPieceBytes and a tag
    int fd = -1;                            // set by the UI thread before the first job is queued
    int wakeFd = -1;                        // an eventfd: the only thing the writer signals through

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    std::vector<Done> done;  // room for every write queued, reserved by Write()
    qint64 writesQueued = 0; // queued or under way, not yet in `done`
    bool stop = false;
    bool busy = false; // a block is being written
    bool running = false;
    bool abandoned = false; // left behind when the spill went away (under the mutex)
    std::thread thread;

    std::pair<qint64, qint64> settle{0, 0}; // writer thread: the last block written
};

LogSpill::LogSpill(std::shared_ptr<LogStorageSystem> system) : m_writer(std::make_shared<Writer>(std::move(system))) {}

LogSpill::~LogSpill()
{
    EVP_CIPHER_CTX_free(m_opening);
    Writer& w = *m_writer;
    std::unique_lock lock(w.mutex);
    w.stop = true;
    w.wake.notify_all();
    // Waits (boundedly) for a write or a release under way; a writer that
    // does not come back is left to finish on its own.
    const bool back =
        !m_stuck && w.idle.wait_for(lock, std::chrono::milliseconds(ExitWaitMs), [&w] { return !w.running; });
    w.abandoned = !back && w.thread.joinable();
    lock.unlock();
    if (w.thread.joinable()) {
        if (back)
            w.thread.join();
        else
            w.thread.detach();
    }
}

int LogSpill::WakeFd() const
{
    return m_writer->wakeFd;
}

void LogSpill::ClearWake()
{
    eventfd_t count;
    if (m_writer->wakeFd >= 0)
        (void)::eventfd_read(m_writer->wakeFd, &count);
}

bool LogSpill::Write(quint64 id, const QByteArray& bytes, const QByteArray& more, std::shared_ptr<const void> owner,
                     Measure measure)
{
    Writer& w = *m_writer;
    if (w.wakeFd < 0) {
        errno = EMFILE;
        return false;
    }
    if (w.fd < 0) {
        const int fd = w.system->OpenTemporary(w.system->Directory());
        if (fd < 0)
            return false;
        std::lock_guard lock(w.mutex);
        w.fd = fd;
    }
    Job job;
    job.id = id;
    job.bytes = bytes;
    job.more = more;
    job.measure = measure;
    job.owner = std::move(owner);
    job.place.offset = m_end;
    job.place.length = bytes.size() + more.size() + qint64(TagBytes);
    // A nonce is never used twice under the key: each write counts one up.
    ++m_sealed;
    for (int i = 0; i < 8; ++i)
        job.place.nonce[i] = static_cast<unsigned char>(m_sealed >> (8 * i));
    const qint64 length = job.place.length;
    if (!Queue(std::move(job)))
        return false;
    m_end += length;
    ++m_live;
    return true;
}

// False, with errno set, when the job could not be queued or no thread
// could be started to do it. Jobs other than writes stay queued for the
// next try.
bool LogSpill::Queue(Job job)
{
    Writer& w = *m_writer;
    const bool write = job.kind == Job::Kind::Write;
    {
        std::lock_guard lock(w.mutex);
        try {
            w.system->Allocating(LogSite::SpillJob, qint64(sizeof(Job)));
            if (write)
                w.done.reserve(w.done.size() + size_t(w.writesQueued) + 1);
            w.jobs.push_back(std::move(job));
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return false;
        }
        if (!w.thread.joinable()) {
            try {
                w.running = true;
                w.system->StartingWriter();
                w.thread = std::thread(Run, m_writer);
            } catch (const std::system_error& e) {
                w.running = false;
                if (write)
                    w.jobs.pop_back();
                errno = e.code().value() ? e.code().value() : EAGAIN;
                return false;
            }
        }
        w.writesQueued += write;
    }
    w.wake.notify_one();
    return true;
}

void LogSpill::Run(std::shared_ptr<Writer> writer)
{
    Writer& w = *writer;
    // At the window's own priority: a reader out of room waits for this
    // thread, which at a lower one got next to no processor while the
    // window, a fast server or other programs kept the cores busy. Its
    // work comes in 256 KiB pieces, so the window soon gets a core back.
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&w] { return w.stop || !w.jobs.empty(); });
        if (w.stop)
            break;
        Job job = std::move(w.jobs.front());
        w.jobs.pop_front();
        if (job.kind != Job::Kind::Write) {
            lock.unlock();
            w.GiveBack(job);
            lock.lock();
            continue;
        }
        w.busy = true;
        lock.unlock();
        Done done{job.id, job.place, w.WriteSealed(job), 0};
        if (!done.error && job.measure)
            done.measured = job.measure(job.bytes.constData(), job.bytes.constData() + job.bytes.size());
        job.bytes = QByteArray(); // released here, not held until the next job
        job.more = QByteArray();
        job.owner.reset();
        const bool written = !done.error;
        lock.lock();
        w.done.push_back(std::move(done)); // within the capacity Write() reserved
        --w.writesQueued;
        w.busy = false;
        w.idle.notify_all();
        if (w.wakeFd >= 0)
            (void)::eventfd_write(w.wakeFd, 1);
        if (!written)
            continue;
        // The block is in the page cache: the log may forget it now, while
        // the one before goes to the disk (a reader waiting for room waited
        // on the disk too when this came first).
        lock.unlock();
        w.SettleBefore(job.place);
        lock.lock();
    }
    w.running = false;
    w.idle.notify_all();
}

int LogSpill::Writer::WriteSealed(const Job& job)
{
    // Without random numbers nothing is sealed: the log pauses as for a
    // full disk and tries again later.
    if (!keyMade && !system->MakeKey(key, KeyBytes))
        return ENOMEM;
    keyMade = true;
    try {
        if (!piece) {
            system->Allocating(LogSite::Sealing, SealPieceBytes + TagBytes);
            piece.reset(new unsigned char[size_t(SealPieceBytes + TagBytes)]);
        }
        if (!sealing)
            sealing = NewContext();
    } catch (const std::bad_alloc&) {
        // Tried again later, like a write to a full disk.
        return ENOMEM;
    }
    // The bytes and then what follows them, as one message.
    const auto* bytes = reinterpret_cast<const unsigned char*>(job.bytes.constData());
    const auto* more = reinterpret_cast<const unsigned char*>(job.more.constData());
    const qint64 first = job.bytes.size();
    const qint64 size = first + job.more.size();
    if (!SealBegin(sealing.get(), key, job.place.nonce, job.place.offset))
        return EIO;
    qint64 done = 0;
    do {
        const bool inBytes = done < first;
        const qint64 n = std::min((inBytes ? first : size) - done, SealPieceBytes);
        const unsigned char* from = inBytes ? bytes + done : more + (done - first);
        if (!SealPiece(sealing.get(), from, n, piece.get()))
            return EIO;
        // The tag goes out with the last piece.
        const bool last = done + n == size;
        if (last && !SealEnd(sealing.get(), piece.get() + n))
            return EIO;
        if (const int error = WriteAll(piece.get(), n + (last ? TagBytes : 0), job.place.offset + done))
            return error;
        done += n;
    } while (done < size);
    // Start the block on its way to the disk: only advice to the kernel,
    // which otherwise writes it later.
    (void)system->StartSync(fd, off_t(job.place.offset), off_t(job.place.length));
    return 0;
}

int LogSpill::Writer::WriteAll(const unsigned char* data, qint64 size, qint64 offset)
{
    for (qint64 written = 0; written < size;) {
        const ssize_t n = system->WriteAt(fd, data + written, size_t(size - written), off_t(offset + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        written += n;
    }
    return 0;
}

// Settles the block written before this one, whose writing has had a
// block's time to finish.
void LogSpill::Writer::SettleBefore(const SpillPlace& place)
{
    if (settle.second > 0)
        system->Settle(fd, off_t(settle.first), off_t(settle.second));
    settle = {place.offset, place.length};
}

void LogSpill::Writer::GiveBack(const Job& job)
{
    if (job.kind == Job::Kind::Empty) {
        system->Truncate(fd, 0);
        settle = {0, 0};
        return;
    }
    for (const auto& [offset, length] : job.runs)
        system->Release(fd, off_t(offset), off_t(length));
}

bool LogSpill::Drain()
{
    Writer& w = *m_writer;
    std::deque<Job> dropped;
    {
        std::unique_lock lock(w.mutex);
        try {
            std::deque<Job> kept;
            for (Job& job : w.jobs)
                (job.kind == Job::Kind::Write ? dropped : kept).push_back(std::move(job));
            w.jobs.swap(kept);
            w.writesQueued -= qint64(dropped.size());
        } catch (const std::bad_alloc&) {
            // The jobs are still in the queue (moved ones are written
            // empty, for blocks that are gone): they are only written.
        }
        m_stuck = !w.idle.wait_for(lock, std::chrono::milliseconds(ExitWaitMs), [&w] { return !w.busy; });
    }
    for (const Job& job : dropped)
        Free(job.place);
    return !m_stuck;
}

std::vector<LogSpill::Done> LogSpill::TakeDone()
{
    std::vector<Done> done;
    {
        // Copied out, not swapped: the writer's list keeps the room Write()
        // reserved, so the writer never allocates to report a write (under
        // an address-space limit, doing so ended the program). Without
        // memory for the copy, nothing is taken (std::bad_alloc).
        std::lock_guard lock(m_writer->mutex);
        if (m_writer->done.empty())
            return done;
        m_writer->system->Allocating(LogSite::SpillDone, qint64(m_writer->done.size() * sizeof(Done)));
        done.assign(m_writer->done.begin(), m_writer->done.end());
        m_writer->done.clear();
    }
    for (const Done& d : done)
        if (d.error)
            Free(d.place);
    return done;
}

QByteArray LogSpill::Read(const SpillPlace& place) const
{
    QByteArray bytes;
    return ReadWith(place, m_opening, bytes, LogSite::ReadBack) ? bytes : QByteArray();
}

LogSpill::Opener::~Opener()
{
    EVP_CIPHER_CTX_free(m_context);
}

QByteArray LogSpill::Read(const SpillPlace& place, Opener& opener, LogSite site) const
{
    QByteArray bytes;
    return ReadWith(place, opener.m_context, bytes, site) ? bytes : QByteArray();
}

bool LogSpill::ReadInto(const SpillPlace& place, Opener& opener, QByteArray& buffer, LogSite site) const
{
    return ReadWith(place, opener.m_context, buffer, site);
}

void LogSpill::ReadAhead(const SpillPlace& place) const
{
    const Writer& w = *m_writer;
    if (place.Valid() && w.fd >= 0)
        w.system->WillNeed(w.fd, off_t(place.offset), off_t(place.length));
}

bool LogSpill::ReadWith(const SpillPlace& place, evp_cipher_ctx_st*& opening, QByteArray& buffer, LogSite site) const
{
    const Writer& w = *m_writer;
    if (!place.Valid() || w.fd < 0 || place.length < qint64(TagBytes))
        return false;
    // Into one buffer, the payload and the tag, opened in place. A buffer
    // large enough already is reused as it is (no zeroing).
    if (buffer.capacity() < place.length || !buffer.isDetached()) {
        w.system->Allocating(site, place.length);
        buffer = QByteArray(place.length, Qt::Uninitialized);
    } else {
        buffer.resize(place.length);
    }
    if (!opening) {
        opening = EVP_CIPHER_CTX_new();
        if (!opening)
            throw std::bad_alloc();
    }
    // Read and opened a piece at a time: each is opened while it is still
    // in the processor's cache, not after the whole block went to memory.
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    const qint64 size = place.length - qint64(TagBytes);
    if (!OpenBegin(opening, w.key, place.nonce, place.offset))
        return false;
    for (qint64 got = 0, opened = 0; got < place.length;) {
        const qint64 want = std::min(place.length - got, SealPieceBytes);
        const ssize_t n = w.system->ReadAt(w.fd, data + got, size_t(want), off_t(place.offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
        const qint64 ready = std::min(got, size);
        if (!OpenPiece(opening, data + opened, ready - opened))
            return false;
        opened = ready;
    }
    if (!OpenEnd(opening, data + size))
        return false;
    buffer.resize(size);
    return true;
}

void LogSpill::BeginFreeing()
{
    ++m_freeing;
}

void LogSpill::EndFreeing()
{
    if (--m_freeing > 0)
        return;
    std::vector<std::pair<qint64, qint64>> freed;
    freed.swap(m_freed);
    if (m_live == 0 || freed.empty())
        return; // emptied already, or nothing to give back
    std::sort(freed.begin(), freed.end());
    Job job;
    job.kind = Job::Kind::Release;
    try {
        std::pair<qint64, qint64> run = freed.front();
        for (size_t i = 1; i <= freed.size(); ++i) {
            if (i < freed.size() && freed[i].first == run.first + run.second) {
                run.second += freed[i].second;
                continue;
            }
            job.runs.push_back(run);
            if (i < freed.size())
                run = freed[i];
        }
    } catch (const std::bad_alloc&) {
        return; // the space comes back with the file
    }
    Queue(std::move(job));
}

void LogSpill::Free(const SpillPlace& place) noexcept
{
    if (!place.Valid() || m_writer->fd < 0)
        return;
    if (m_freeing > 0 && m_live > 1) {
        --m_live;
        try {
            m_writer->system->Allocating(LogSite::SpillFreed, qint64(sizeof(place)));
            m_freed.emplace_back(place.offset, place.length);
        } catch (const std::bad_alloc&) {
            // Given back with the file.
        }
        return;
    }
    Job job;
    if (--m_live == 0) {
        m_freed.clear();
        // Nothing left in the file: start it again from nothing. Writes
        // queued later start at 0 again and come after the emptying.
        job.kind = Job::Kind::Empty;
        m_end = 0;
    } else {
        job.kind = Job::Kind::Release;
        try {
            job.runs.emplace_back(place.offset, place.length);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    Queue(std::move(job));
}
