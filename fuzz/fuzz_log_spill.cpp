// The log with a tiny memory budget, so its blocks go through the sealed
// spill file, driven by the input: strings added (some read into the log's
// own room), reads, snapshots, offsets as shown, clears, and faults — any
// numbered allocation site failing from its n-th call, the writer's thread
// refused, writes that fail or stop short, reads that fail, stop short or
// come back with a byte flipped. Everything the log returns is checked
// against a model of what was added: the bytes and their size, the lines,
// the entries with their kind and time, and the memory it holds against
// its budget. Once a read fault has hit, a block may show its substitute
// (SUB bytes, U+FFFD and its line breaks); every other byte must still be
// exact.
#include "Require.h"
#include "log/LogSite.h"
#include "log/LogStorageSystem.h"
#include "log/LogText.h"
#include "log/Utf8.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <system_error>
#include <thread>

namespace {

struct FaultyStorage : LogStorageSystem {
    FaultyStorage(qint64 budget, QString directory) : budget(budget), directory(std::move(directory)) {}
    qint64 MemoryBudget() const override { return budget; }
    QString Directory() const override { return directory; }
    qint64 NowMicroseconds() const override { return now; }

    // One site fails from its n-th call on, while armed (either thread).
    std::atomic<int> failSite{0};
    std::atomic<int> failFrom{0};
    std::atomic<int> calls{0};
    void Allocating(LogSite site, qint64) override
    {
        if (int(site) == failSite && ++calls >= failFrom)
            throw std::bad_alloc();
    }
    // No random numbers for the key.
    std::atomic<bool> noKey{false};
    bool MakeKey(unsigned char* key, int bytes) override { return !noKey && LogStorageSystem::MakeKey(key, bytes); }
    std::atomic<bool> refuseThread{false};
    void StartingWriter() override
    {
        if (refuseThread)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    // Writes: 0 as they are, 1 fail (ENOSPC), 2 stop half way.
    std::atomic<int> writeFault{0};
    ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override
    {
        switch (writeFault.load()) {
        case 1:
            errno = ENOSPC;
            return -1;
        case 2:
            return LogStorageSystem::WriteAt(fd, data, (size + 1) / 2, offset);
        default:
            return LogStorageSystem::WriteAt(fd, data, size, offset);
        }
    }
    std::atomic<bool> truncateFails{false};
    int Truncate(int fd, off_t length) override
    {
        if (truncateFails) {
            errno = EIO;
            return -1;
        }
        return LogStorageSystem::Truncate(fd, length);
    }
    // Reads (the fuzzer's thread only): 0 as they are, 1 fail, 2 stop half
    // way, 3 the file's end early, 4 a byte flipped.
    int readFault = 0;
    bool readFaultHit = false;
    ssize_t ReadAt(int fd, void* data, size_t size, off_t offset) override
    {
        if (readFault != 0)
            readFaultHit = true;
        switch (readFault) {
        case 1:
            errno = EIO;
            return -1;
        case 2:
            return LogStorageSystem::ReadAt(fd, data, size / 2, offset);
        case 3:
            return 0;
        case 4: {
            const ssize_t n = LogStorageSystem::ReadAt(fd, data, size, offset);
            if (n > 0)
                static_cast<char*>(data)[n / 2] ^= 0x20;
            return n;
        }
        default:
            return LogStorageSystem::ReadAt(fd, data, size, offset);
        }
    }
    void Heal()
    {
        failSite = 0;
        refuseThread = false;
        noKey = false;
        writeFault = 0;
        truncateFails = false;
    }

    const qint64 budget;
    const QString directory;
    qint64 now = 1'000'000;
};

// What the log must hold.
struct Model {
    QByteArray bytes;
    std::vector<qint64> begins;
    std::vector<qint64> stamps; // time * 4 + kind

    void Add(const QByteArray& line, LogEntryKind kind, qint64 time)
    {
        begins.push_back(bytes.size());
        stamps.push_back(time * 4 + qint64(kind));
        bytes += line + "\r\n";
    }
    void Clear() { *this = Model(); }
};

// A byte the log returns matches the model's, or (once a read fault hit)
// is part of a substitute.
bool Matches(char got, char want, bool substitutes)
{
    // A substitute is SUB bytes, U+FFFD, a middle dot and line feeds.
    static const QByteArray substitute("\x1A\r\n\xEF\xBF\xBD\xC2\xB7");
    return got == want || (substitutes && substitute.contains(got));
}

// Reads may run out of memory (an armed site): nothing is checked then.
template <class Work> bool Try(Work work)
{
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Whether a read fault has hit by now (reading is what finds one).
using Substitutes = std::function<bool()>;

void CheckAll(const LogText& log, const Model& model, const Substitutes& substitutes)
{
    Require(log.Size() == model.bytes.size());
    Require(log.EntryCount() == qint64(model.begins.size()));
    Require(log.LineCount() == model.bytes.count('\n') + 1);
    Try([&] {
        const QByteArray all = log.ReadAll();
        Require(all.size() == model.bytes.size());
        for (qsizetype i = 0; i < all.size(); ++i)
            Require(Matches(all[i], model.bytes[i], substitutes()));
        Require(all.count('\n') == model.bytes.count('\n'));
    });
}

void CheckSome(FuzzedDataProvider& input, const LogText& log, const Model& model, const Substitutes& substitutes)
{
    if (model.bytes.isEmpty())
        return;
    const qint64 size = model.bytes.size();
    const qint64 begin = input.ConsumeIntegralInRange<qint64>(0, size);
    const qint64 end = input.ConsumeIntegralInRange<qint64>(begin, size);
    switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
        Try([&] {
            const QByteArray part = log.Read(begin, end);
            Require(part.size() == end - begin);
            for (qsizetype i = 0; i < part.size(); ++i)
                Require(Matches(part[i], model.bytes[begin + i], substitutes()));
        });
        break;
    case 1:
        Try([&] {
            const LogText::Snapshot snapshot = log.Range(begin, end);
            const QByteArray part = snapshot.Bytes();
            Require(part.size() == end - begin && snapshot.Size() == end - begin);
            for (qsizetype i = 0; i < part.size(); ++i)
                Require(Matches(part[i], model.bytes[begin + i], substitutes()));
        });
        break;
    case 2:
        Try([&] {
            // An entry by offset and by index agree with the model.
            const LogEntry entry = log.EntryAt(begin);
            const auto after = std::upper_bound(model.begins.begin(), model.begins.end(), begin);
            const qint64 index = std::max<qint64>(0, (after - model.begins.begin()) - 1);
            if (!substitutes()) {
                Require(entry.index == index);
                Require(entry.begin == model.begins[size_t(index)]);
                Require(entry.microseconds * 4 + qint64(entry.kind) == model.stamps[size_t(index)]);
            }
        });
        break;
    case 3:
        Try([&] {
            // Lines: the span of the line that holds the offset.
            const qint64 line = log.LineAt(begin);
            const LogText::Span span = log.LineSpan(line);
            Require(span.begin <= begin && span.end <= size && span.begin <= span.end);
            Require(log.LineAt(span.begin) == line);
        });
        break;
    default:
        Try([&] {
            // Offsets as shown, there and back, where a character starts.
            const auto byteAt = [&model](qint64 at) { return model.bytes[at]; };
            if (substitutes() || Utf8::NextBoundary(byteAt, begin, 0, size) != begin ||
                (begin > 0 && begin < size && model.bytes[begin - 1] == '\r' && model.bytes[begin] == '\n'))
                return; // not where a character starts
            const qint64 shown = log.DisplayOffset(begin);
            if (substitutes())
                return; // found only now
            Require(shown == Utf8::DisplayLength(model.bytes.constData(), model.bytes.constData() + begin));
            Require(log.OffsetAtDisplay(shown) == begin);
        });
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_log_spill";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir cache;

    FuzzedDataProvider input(data, size);
    auto storage = std::make_shared<FaultyStorage>(input.ConsumeIntegralInRange<qint64>(2048, 16384), cache.path());
    {
        LogText log(storage);
        Model model;
        bool substitutes = false;
        for (int steps = input.ConsumeIntegralInRange(1, 48); steps > 0 && input.remaining_bytes() > 0; --steps) {
            storage->now += input.ConsumeIntegralInRange<qint64>(0, 5000);
            switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0: // a fault from now on
                storage->failSite = input.ConsumeIntegralInRange(1, int(LogSite::Count) - 1);
                storage->failFrom = input.ConsumeIntegralInRange(1, 4);
                storage->calls = 0;
                break;
            case 1:
                storage->refuseThread = input.ConsumeBool();
                storage->writeFault = input.ConsumeIntegralInRange(0, 2);
                storage->truncateFails = input.ConsumeBool();
                storage->noKey = input.ConsumeBool();
                break;
            case 2:
                storage->Heal();
                log.RetryStorage();
                break;
            case 3:
                storage->readFault = input.ConsumeIntegralInRange(0, 4);
                break;
            case 4:
                CheckSome(input, log, model, [&] { return substitutes || storage->readFaultHit; });
                break;
            case 5:
                log.Clear();
                model.Clear();
                substitutes = false;
                storage->readFaultHit = false;
                break;
            default: {
                // A string; the log may refuse it for want of room or memory.
                QByteArray chunk = QByteArray::fromStdString(input.ConsumeRandomLengthString(1500));
                for (char& c : chunk)
                    if (c == '~')
                        c = '\n';
                chunk = chunk.repeated(input.ConsumeIntegralInRange(1, 3));
                const auto kind = LogEntryKind(input.ConsumeIntegralInRange(0, 2));
                for (int spins = 0; !log.MakeRoom() && spins < 200; ++spins) {
                    QCoreApplication::processEvents();
                    std::this_thread::yield();
                }
                if (input.ConsumeBool() && !chunk.isEmpty()) {
                    // Read into the log's own room, as the socket does.
                    const std::span<char> room = log.TakeBuffer(chunk.size());
                    if (!room.empty()) {
                        chunk.truncate(qsizetype(room.size()));
                        std::memcpy(room.data(), chunk.constData(), size_t(chunk.size()));
                        log.AddLine(QByteArray::fromRawData(room.data(), chunk.size()));
                        model.Add(chunk, LogEntryKind::Received, storage->now);
                        break;
                    }
                }
                try {
                    log.Add(chunk, kind, storage->now);
                    model.Add(chunk, kind, storage->now);
                } catch (const std::bad_alloc&) {
                    // Lost whole, the log as it was.
                }
                break;
            }
            }
            substitutes = substitutes || storage->readFaultHit;
            Require(log.Size() == model.bytes.size());
            Require(log.EntryCount() == qint64(model.begins.size()));
            // Bounded by the budget, give or take the regions (a page each,
            // however small the budget) and what was let in last.
            Require(log.ResidentBytes() <= storage->budget + 128 * 1024);
        }
        // The faults end; the writer catches up; everything is as added.
        storage->Heal();
        QElapsedTimer waited;
        waited.start();
        // A budget smaller than a region never has room; the storage error
        // is what must clear.
        for (int spins = 0; spins < 200 || (log.StorageError() != 0 && waited.elapsed() < 20000); ++spins) {
            if (log.StorageError() != 0)
                log.RetryStorage();
            if (log.MakeRoom() && log.StorageError() == 0)
                break;
            QCoreApplication::processEvents();
            std::this_thread::yield();
        }
        Require(log.StorageError() == 0);
        const Substitutes found = [&] { return substitutes || storage->readFaultHit; };
        CheckAll(log, model, found);
        // A second look: blocks found unreadable stay as they were shown.
        storage->readFault = 0;
        CheckAll(log, model, found);
    }
    return 0;
}
