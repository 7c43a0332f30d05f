#pragma once

#include "log/LogScan.h"
#include "log/SavedFileSink.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class LogStorageSystem;
class LogText;
class QObject;
class QSaveFile;

// Saves the log, as it was when the save was made, to a file, on a thread
// of its own: into a temporary file beside the target (QSaveFile: no name
// until done, a new file's permissions), renamed over the target at the
// end. Cancelled, or failed, it leaves no file and the target as it was:
// a cancelled save's temporary file is removed just after `done` (dropping
// gigabytes from the page cache can take a tenth of a second), by its
// thread, even when the saver is dropped at once.
//
// Text: the log's bytes exactly, with the line breaks it adds. Received:
// the bytes of every received entry, in order, and nothing else.
class LogSaver {
public:
    enum class Kind { Text, Received };

    // Window's thread. Throws std::bad_alloc. `scan` must have been made
    // with entries (they are what received bytes are told by).
    LogSaver(const LogText& log, QString path, Kind kind);
    // `stagingBytes`: SavedFileSink's buffer for writes around the page
    // cache (tests make it small).
    LogSaver(std::unique_ptr<LogScan> scan, QString path, Kind kind,
             qint64 stagingBytes = SavedFileSink::DefaultStagingBytes);
    // Cancels and waits (at most one chunk, never for the removal of a
    // cancelled save's temporary file): window's thread.
    ~LogSaver();
    LogSaver(const LogSaver&) = delete;
    LogSaver& operator=(const LogSaver&) = delete;

    // `done` comes on the window's thread. False when no thread could be
    // had.
    bool Start(std::function<void()> done);
    void Cancel() noexcept { m_scan->Cancel(); }
    qint64 Done() const noexcept { return m_scan->Done(); }
    qint64 Total() const noexcept { return m_scan->Total(); }
    const QString& Path() const noexcept { return m_path; }

    // After `done`.
    bool Saved() const noexcept { return m_saved; }
    bool Cancelled() const noexcept { return m_cancelled; }
    // Why it failed, in a sentence; empty when saved or cancelled.
    const QString& Error() const noexcept { return m_error; }
    const std::vector<LogScan::Range>& Unreadable() const noexcept { return m_unreadable; }

    // The kind a file name asks for: received bytes for ".bin".
    static Kind KindForName(const QString& path);

private:
    // A cancelled save's file is left in `cancelled`, to be removed.
    void Save(std::unique_ptr<QSaveFile>& cancelled);

    QString m_path;
    Kind m_kind;
    qint64 m_stagingBytes;
    std::unique_ptr<LogScan> m_scan;
    std::unique_ptr<QObject> m_context;
    std::thread m_thread;
    std::atomic<bool> m_reported{false}; // the thread has said it is done
    // Set by the thread, read after `done`.
    bool m_saved = false;
    bool m_cancelled = false;
    QString m_error;
    std::vector<LogScan::Range> m_unreadable;
};
