#include "LogSpill.h"

#include "log/LogBlock.h"
#include "log/LogStorageSystem.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>

namespace {

constexpr size_t TagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The place's offset is sealed with the block, so blocks cannot be swapped.
void OffsetBytes(qint64 offset, unsigned char out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(quint64(offset) >> (8 * i));
}

} // namespace

LogSpill::LogSpill(std::shared_ptr<LogStorageSystem> system) : m_system(std::move(system))
{
    if (sodium_init() < 0)
        qFatal("libsodium could not start");
    crypto_aead_xchacha20poly1305_ietf_keygen(m_key);
}

LogSpill::~LogSpill()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        m_system->Close(m_fd);
    sodium_memzero(m_key, sizeof m_key);
}

void LogSpill::SetNotify(std::function<void()> notify)
{
    std::lock_guard lock(m_notifyMutex);
    m_notify = std::move(notify);
}

bool LogSpill::Write(const std::shared_ptr<LogBlock>& block, const QByteArray& bytes)
{
    if (m_fd < 0) {
        m_fd = m_system->OpenTemporary(m_system->Directory());
        if (m_fd < 0)
            return false;
    }
    Job job;
    job.block = block;
    job.bytes = bytes;
    job.place.offset = m_end;
    job.place.length = bytes.size() + qint64(TagBytes);
    randombytes_buf(job.place.nonce, sizeof job.place.nonce);
    m_end += job.place.length;
    ++m_live;
    Queue(std::move(job));
    return true;
}

void LogSpill::Queue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_one();
}

void LogSpill::Run()
{
    // Below the window's thread, so sealing and writing never take a core
    // the window needs (on Linux this sets the calling thread's priority).
    setpriority(PRIO_PROCESS, 0, 10);
    std::vector<unsigned char> sealed;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        if (job.kind != Job::Kind::Write) {
            lock.unlock();
            GiveBack(job);
            lock.lock();
            continue;
        }
        m_busy = true;
        lock.unlock();
        Done done{job.block, job.place, WriteSealed(job, sealed), 0};
        if (!done.error)
            done.displayLength = LogDisplayLength(job.bytes.constData(), job.bytes.constData() + job.bytes.size());
        job.bytes = QByteArray(); // released here, not held until the next job
        lock.lock();
        m_done.push_back(std::move(done));
        m_busy = false;
        m_idle.notify_all();
        lock.unlock();
        {
            std::lock_guard notifyLock(m_notifyMutex);
            if (m_notify)
                m_notify();
        }
        lock.lock();
    }
}

int LogSpill::WriteSealed(const Job& job, std::vector<unsigned char>& sealed)
{
    sealed.resize(size_t(job.place.length));
    unsigned char ad[8];
    OffsetBytes(job.place.offset, ad);
    unsigned long long sealedLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        sealed.data(), &sealedLength, reinterpret_cast<const unsigned char*>(job.bytes.constData()),
        size_t(job.bytes.size()), ad, sizeof ad, nullptr, job.place.nonce, m_key);
    size_t written = 0;
    while (written < sealedLength) {
        const ssize_t n = m_system->WriteAt(m_fd, sealed.data() + written, size_t(sealedLength - written),
                                            off_t(job.place.offset + qint64(written)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        written += size_t(n);
    }
    // Start this block on its way to the disk, and settle the one before,
    // whose writing has had a block's time to finish.
    ::sync_file_range(m_fd, off_t(job.place.offset), off_t(job.place.length), SYNC_FILE_RANGE_WRITE);
    if (m_settle.second > 0)
        m_system->Settle(m_fd, off_t(m_settle.first), off_t(m_settle.second));
    m_settle = {job.place.offset, job.place.length};
    return 0;
}

void LogSpill::GiveBack(const Job& job)
{
    if (job.kind == Job::Kind::Empty) {
        m_system->Truncate(m_fd, 0);
        m_settle = {0, 0};
        return;
    }
    for (const auto& [offset, length] : job.runs)
        m_system->Release(m_fd, off_t(offset), off_t(length));
}

void LogSpill::Drain()
{
    std::deque<Job> dropped;
    {
        std::unique_lock lock(m_mutex);
        std::deque<Job> kept;
        for (Job& job : m_jobs)
            (job.kind == Job::Kind::Write ? dropped : kept).push_back(std::move(job));
        m_jobs.swap(kept);
        m_idle.wait(lock, [this] { return !m_busy; });
    }
    for (const Job& job : dropped)
        Free(job.place);
}

std::vector<LogSpill::Done> LogSpill::TakeDone()
{
    std::vector<Done> done;
    {
        std::lock_guard lock(m_mutex);
        done.swap(m_done);
    }
    std::vector<Done> alive;
    alive.reserve(done.size());
    for (Done& d : done) {
        if (d.error || d.block.expired())
            Free(d.place);
        if (!d.block.expired())
            alive.push_back(std::move(d));
    }
    return alive;
}

QByteArray LogSpill::Read(const SpillPlace& place, qint64 size) const
{
    if (!place.Valid() || m_fd < 0 || place.length != size + qint64(TagBytes))
        return {};
    std::vector<unsigned char> sealed(size_t(place.length));
    size_t got = 0;
    while (got < sealed.size()) {
        const ssize_t n =
            m_system->ReadAt(m_fd, sealed.data() + got, sealed.size() - got, off_t(place.offset + qint64(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += size_t(n);
    }
    QByteArray bytes(size, Qt::Uninitialized);
    unsigned char ad[8];
    OffsetBytes(place.offset, ad);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(bytes.data()), &length, nullptr,
                                                   sealed.data(), sealed.size(), ad, sizeof ad, place.nonce,
                                                   m_key) != 0 ||
        qint64(length) != size)
        return {};
    return bytes;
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
    Queue(std::move(job));
}

void LogSpill::Free(const SpillPlace& place)
{
    if (!place.Valid() || m_fd < 0)
        return;
    if (m_freeing > 0 && m_live > 1) {
        --m_live;
        m_freed.emplace_back(place.offset, place.length);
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
        job.runs.emplace_back(place.offset, place.length);
    }
    Queue(std::move(job));
}
