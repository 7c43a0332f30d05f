#pragma once

#include "find/FindPattern.h"
#include "find/StreamMatcher.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class LogScan;
class LogText;

// One search of the log at a time, from an offset to one end of the log as
// it was when the search began (lines added meanwhile are not searched).
// The log is read and matched on a thread of its own (LogScan), so the
// window goes on meanwhile. It reports how far it got, and ends with Found,
// NotFound or Failed, or with nothing after Cancel.
class TFindSearch : public QObject {
    Q_OBJECT

public:
    using Direction = StreamMatcher::Direction;

    explicit TFindSearch(const LogText& log, QObject* parent = nullptr);
    ~TFindSearch() override;

    // Forwards: the first match that starts at `from` or after; backwards:
    // the last that ends at `from` or before. Cancels a search running.
    void Start(const FindPattern& pattern, Direction direction, qint64 from);
    // Stops the search now: the reading thread stops within a chunk.
    void Cancel();
    bool IsRunning() const { return m_scan != nullptr; }

    // How often progress is told.
    static constexpr int ProgressIntervalMs = 100;

signals:
    void Progress(qint64 searched, qint64 total);
    void Found(qint64 begin, qint64 end);
    void NotFound();
    // `why` in plain words; also when part of the log could not be read.
    void Failed(const QString& why);

private:
    void Finish();

    const LogText& m_log;
    std::unique_ptr<StreamMatcher> m_matcher; // used by the scan's thread while it runs
    std::optional<FindMatch> m_match;         // written by the scan's thread
    std::unique_ptr<LogScan> m_scan;
    QTimer m_progress;
};
