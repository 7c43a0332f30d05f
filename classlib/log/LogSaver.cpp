#include "LogSaver.h"

#include "log/LogStorageSystem.h"
#include "log/SavedFileSink.h"

#include <QFileInfo>
#include <QObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

// The received entries' bytes, in order, without the line break the log
// put after each: the last two bytes seen of an entry are held back until
// it is known whether they are its line break (another entry begins right
// after them) or its bytes.
class ReceivedBytes {
public:
    explicit ReceivedBytes(SavedFileSink& sink) : m_sink(sink) {}

    bool Chunk(const LogScan::Chunk& chunk)
    {
        qint64 at = chunk.offset;
        const qint64 end = chunk.offset + chunk.bytes.size();
        for (const LogScan::Entry& entry : chunk.entries) {
            if (!Feed(chunk, at, entry.offset) || !Close(entry.offset - LineBreakBytes))
                return false;
            m_received = entry.kind == LogEntryKind::Received;
            m_begin = entry.offset;
            at = entry.offset;
        }
        return Feed(chunk, at, end);
    }
    // The last entry ends at `end`.
    bool Close(qint64 end)
    {
        const qint64 keep = std::clamp<qint64>(std::max(end, m_begin) - m_heldAt, 0, m_held);
        const bool ok = !m_received || m_sink.Write(m_hold, keep);
        m_held = 0;
        return ok;
    }

private:
    static constexpr qint64 LineBreakBytes = 2;

    // Bytes [from, to) of the chunk, of the entry under way.
    bool Feed(const LogScan::Chunk& chunk, qint64 from, qint64 to)
    {
        if (!m_received || to <= from)
            return true;
        const char* p = chunk.bytes.data() + (from - chunk.offset);
        const qint64 n = to - from;
        const qint64 write = std::max<qint64>(0, m_held + n - LineBreakBytes);
        const qint64 fromHold = std::min(m_held, write);
        if (!m_sink.Write(m_hold, fromHold) || !m_sink.Write(p, write - fromHold))
            return false;
        // What is left: the rest of the hold, then the rest of the bytes.
        char rest[LineBreakBytes];
        qint64 left = 0;
        for (qint64 i = fromHold; i < m_held; ++i)
            rest[left++] = m_hold[i];
        for (qint64 i = write - fromHold; i < n; ++i)
            rest[left++] = p[i];
        std::memcpy(m_hold, rest, size_t(left));
        m_held = left;
        m_heldAt = to - left;
        return true;
    }

    SavedFileSink& m_sink;
    bool m_received = false;
    qint64 m_begin = 0;
    char m_hold[LineBreakBytes] = {};
    qint64 m_held = 0;
    qint64 m_heldAt = 0;
};

QString NamedRanges(const std::vector<LogScan::Range>& ranges)
{
    constexpr size_t Named = 8;
    QStringList names;
    for (size_t i = 0; i < ranges.size() && i < Named; ++i)
        names << QStringLiteral("bytes %1 to %2").arg(ranges[i].begin).arg(ranges[i].end - 1);
    QString text = names.join(QStringLiteral(", "));
    if (ranges.size() > Named)
        text += QStringLiteral(" and %1 more").arg(ranges.size() - Named);
    return text;
}

} // namespace

LogSaver::LogSaver(const LogText& log, QString path, Kind kind)
    : LogSaver(std::make_unique<LogScan>(log, 0, std::numeric_limits<qint64>::max(), true), std::move(path), kind)
{
}

LogSaver::LogSaver(std::unique_ptr<LogScan> scan, QString path, Kind kind, qint64 stagingBytes)
    : m_path(std::move(path)), m_kind(kind), m_stagingBytes(stagingBytes), m_scan(std::move(scan)),
      m_context(std::make_unique<QObject>())
{
}

LogSaver::~LogSaver()
{
    Cancel();
    if (!m_thread.joinable())
        return;
    if (m_reported)
        m_thread.detach(); // only removing a cancelled save's temporary file
    else
        m_thread.join();
}

LogSaver::Kind LogSaver::KindForName(const QString& path)
{
    return path.endsWith(QStringLiteral(".bin"), Qt::CaseInsensitive) ? Kind::Received : Kind::Text;
}

bool LogSaver::Start(std::function<void()> done)
{
    if (m_thread.joinable())
        return false;
    try {
        m_thread = std::thread([this, done = std::move(done)] {
            std::unique_ptr<QSaveFile> cancelled;
            try {
                Save(cancelled);
            } catch (...) {
                m_saved = false;
                m_error = QString(); // no memory even for the words
            }
            try {
                QMetaObject::invokeMethod(m_context.get(), done, Qt::QueuedConnection);
            } catch (...) {
            }
            // From here on this thread touches nothing of the saver's, which
            // may go without waiting for it: a cancelled save answers first,
            // then its temporary file is removed (dropping gigabytes of page
            // cache, some under writeback, can take a tenth of a second).
            m_reported = true;
            cancelled.reset();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LogSaver::Save(std::unique_ptr<QSaveFile>& cancelled)
{
    const QString name = QFileInfo(m_path).fileName();
    const auto fail = [&](const QString& why) {
        m_error = QStringLiteral("The log could not be saved as \u201c%1\u201d: %2.").arg(name, why);
    };
    LogStorageSystem& system = m_scan->System();
    // Gigabytes written as fast as the disk takes them would hold up the
    // log's own spilling behind them, and with it reading from the server:
    // the save gets what the disk has to spare. Where the kernel will not
    // (another I/O scheduler ignores it), the save shares the disk evenly,
    // as any program's writes do.
    (void)system.YieldDisk();
    system.Allocating(LogSite::SaveFile, sizeof(QSaveFile));
    auto saving = std::make_unique<QSaveFile>(m_path);
    QSaveFile& file = *saving;
    // Never written in place: a file that cannot have a temporary one
    // beside it (a folder without write permission) is not saved.
    file.setDirectWriteFallback(false);
    // Unbuffered: every write goes to the file as it is given, so those
    // around the page cache keep their alignment.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(file.errorString());
        return;
    }
    QString error;
    SavedFileSink sink(system, file, error, m_stagingBytes);
    ReceivedBytes received(sink);
    const LogScan::Outcome outcome = m_scan->Run(LogScan::Direction::Forward, [&](const LogScan::Chunk& chunk) {
        m_scan->WaitWhileTheLogWantsRoom();
        const bool ok =
            m_kind == Kind::Text ? sink.Write(chunk.bytes.data(), chunk.bytes.size()) : received.Chunk(chunk);
        return ok ? LogScan::Step::Go : LogScan::Step::Stop;
    });
    m_unreadable = outcome.unreadable;
    if (outcome.finished && m_kind == Kind::Received && error.isEmpty())
        received.Close(m_scan->EntriesEnd());
    if (outcome.finished && error.isEmpty())
        sink.Finish();
    // A cancel while the last staged bytes were written counts too: the
    // file is not kept once the user said so.
    if (outcome.cancelled || m_scan->Cancelled()) {
        m_cancelled = true;
        cancelled = std::move(saving); // removed once the cancel is answered
        return;
    }
    if (!error.isEmpty()) {
        fail(error);
    } else if (outcome.outOfMemory) {
        fail(QStringLiteral("there was not enough memory to read the log back"));
    } else if (!m_unreadable.empty()) {
        const size_t n = m_unreadable.size();
        fail(
            QStringLiteral("%1 of the log could not be read back from disk (%2)")
                .arg(n == 1 ? QStringLiteral("1 part") : QStringLiteral("%1 parts").arg(n), NamedRanges(m_unreadable)));
    } else if (!file.commit()) {
        fail(file.errorString());
        return;
    } else {
        m_saved = true;
        return;
    }
    file.cancelWriting();
}
