#pragma once

#include "find/FindPattern.h"
#include "find/StreamMatcher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class LogText;

// One search of the log at a time, from an offset to one end of the log as
// it was when the search began (lines added meanwhile are not searched).
// It reads the log a chunk at a time and never holds the window up; it
// reports how far it got, and ends with Found, NotFound, Failed or nothing
// at all after Cancel.
class TFindSearch : public QObject {
    Q_OBJECT

public:
    using Direction = StreamMatcher::Direction;

    explicit TFindSearch(const LogText& log, QObject* parent = nullptr);
    ~TFindSearch() override;

    // Forwards: the first match that starts at `from` or after; backwards:
    // the last that ends at `from` or before. Cancels a search running.
    void Start(const FindPattern& pattern, Direction direction, qint64 from);
    void Cancel();
    bool IsRunning() const { return m_matcher != nullptr; }

signals:
    void Progress(qint64 searched, qint64 total);
    void Found(qint64 begin, qint64 end);
    void NotFound();
    void Failed(const QString& why);

private:
    void Step();

    static constexpr qint64 ChunkSize = qint64(1) << 20;

    const LogText& m_log;
    std::unique_ptr<StreamMatcher> m_matcher;
    Direction m_direction = Direction::Forward;
    qint64 m_begin = 0; // what is left to search
    qint64 m_end = 0;
    qint64 m_total = 0;
    QTimer m_step;
};
