#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class LogStorageSystem;
class QSaveFile;

// Where a save's bytes go on their way into its file (a saving thread's).
//
// Straight to the disk where the file system allows it (O_DIRECT), through
// a staging buffer of aligned whole pages: writing gigabytes through the
// page cache costs a processor's time in copying and in finding pages for
// them, more than the disk takes to write them, and pushes out everyone
// else's cache. The last partial page goes through the page cache. A file
// system that will not write around its cache (or a write it refuses as
// misaligned) turns the staging off for the rest of the save, which goes
// through the cache then, started on its way to the disk a few MiB at a
// time so the commit's fdatasync finds little left to write.
class SavedFileSink {
public:
    static constexpr qint64 DefaultStagingBytes = 4 * 1024 * 1024;
    // What every direct write's memory, length and place in the file are
    // a multiple of: a page, which any disk's sector divides.
    static constexpr qint64 Alignment = 4096;

    // `stagingBytes`: the staging buffer's size, a multiple of Alignment;
    // 0 for writes through the page cache alone.
    SavedFileSink(LogStorageSystem& system, QSaveFile& file, QString& error, qint64 stagingBytes = DefaultStagingBytes);
    ~SavedFileSink();
    SavedFileSink(const SavedFileSink&) = delete;
    SavedFileSink& operator=(const SavedFileSink&) = delete;

    // False with `error` set when the file could not take them.
    bool Write(const char* data, qint64 size);
    // Writes what is staged; then the file is complete.
    bool Finish();
    // Whether the bytes still go around the page cache (for tests).
    bool Direct() const { return m_staging != nullptr; }

private:
    struct FreeAligned {
        void operator()(char* p) const;
    };

    bool WriteStaged(qint64 size);
    bool WriteThroughCache(const char* data, qint64 size);
    void StopDirect();

    LogStorageSystem& m_system;
    QSaveFile& m_file;
    QString& m_error;
    std::unique_ptr<char, FreeAligned> m_staging;
    qint64 m_stagingBytes = 0;
    qint64 m_staged = 0;
    qint64 m_written = 0;     // bytes in the file
    qint64 m_syncStarted = 0; // where the last StartSync ended
};
