// The log with a tiny memory budget, so its blocks go through the sealed
// spill file, and a storage whose reads fail, stop short or come back with
// a byte flipped, as the input says. Checks that the line index and the
// bytes the log returns agree, whatever was lost: every line's span lies in
// the log, ends at a line feed, holds none, and is found again by LineAt.
#include "Require.h"
#include "log/LogStorageSystem.h"
#include "log/LogText.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>

namespace {

struct FaultyStorage : LogStorageSystem {
    FaultyStorage(qint64 budget, QString directory, FuzzedDataProvider& input)
        : budget(budget), directory(std::move(directory)), input(input)
    {
    }
    qint64 MemoryBudget() const override { return budget; }
    QString Directory() const override { return directory; }
    // Reads happen on the fuzzer's thread only.
    ssize_t ReadAt(int fd, void* data, size_t size, off_t offset) override
    {
        switch (faults ? input.ConsumeIntegralInRange(0, 4) : 0) {
        case 1:
            errno = EIO;
            return -1;
        case 2:
            return LogStorageSystem::ReadAt(fd, data, size / 2, offset); // then the rest, or an error
        case 3:
            return 0; // the file's end, early
        case 4: {
            const ssize_t n = LogStorageSystem::ReadAt(fd, data, size, offset);
            if (n > 0)
                static_cast<char*>(data)[input.ConsumeIntegralInRange<ssize_t>(0, n - 1)] ^= 0x20;
            return n;
        }
        default:
            return LogStorageSystem::ReadAt(fd, data, size, offset);
        }
    }

    const qint64 budget;
    const QString directory;
    FuzzedDataProvider& input;
    bool faults = false;
};

void CheckLines(const LogText& log)
{
    const QByteArray all = log.ReadAll();
    Require(all.size() == log.Size());
    Require(all.count('\n') == log.LineCount() - 1);
    qint64 previousEnd = -1;
    for (qint64 k = 0; k < log.LineCount(); ++k) {
        const LogText::Span span = log.LineSpan(k);
        Require(span.begin > previousEnd && span.begin <= span.end && span.end <= log.Size());
        Require(!log.Read(span.begin, span.end).contains('\n'));
        Require(log.LineAt(span.begin) == k);
        if (k + 1 < log.LineCount()) {
            const qint64 lineFeed = span.end + (log.ByteAt(span.end) == '\r' ? 1 : 0);
            Require(log.ByteAt(lineFeed) == '\n');
            Require(log.LineAt(lineFeed) == k);
        }
        previousEnd = span.end;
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
    auto storage =
        std::make_shared<FaultyStorage>(input.ConsumeIntegralInRange<qint64>(2048, 16384), cache.path(), input);
    {
        LogText log(storage);
        // Chunks of every size a read may have, many with line feeds.
        for (int chunks = input.ConsumeIntegralInRange(1, 64); chunks > 0 && input.remaining_bytes() > 0; --chunks) {
            QByteArray chunk = QByteArray::fromStdString(input.ConsumeRandomLengthString(2000));
            for (char& c : chunk)
                if (c == '~')
                    c = '\n';
            chunk = chunk.repeated(input.ConsumeIntegralInRange(1, 4));
            // Waits (briefly) for the writer, as the window's reader would.
            for (int spins = 0; !log.MakeRoom() && spins < 20000; ++spins) {
                QCoreApplication::processEvents();
                std::this_thread::yield();
            }
            // Some arrive as the socket hands them over: read into room the
            // log handed out, which may be shorter than the chunk.
            const std::span<char> room = input.ConsumeBool() ? log.TakeBuffer(chunk.size()) : std::span<char>();
            if (!room.empty() && !chunk.isEmpty()) {
                const qsizetype length = std::min(qsizetype(room.size()), chunk.size());
                std::memcpy(room.data(), chunk.constData(), size_t(length));
                log.AddLine(QByteArray::fromRawData(room.data(), length));
                continue;
            }
            log.AddLine(chunk);
        }
        for (int spins = 0; !log.MakeRoom() && spins < 20000; ++spins)
            std::this_thread::yield();
        storage->faults = true;
        CheckLines(log);
        // A second look: blocks found unreadable stay as they were shown.
        CheckLines(log);
    }
    return 0;
}
