/*
 * Searches the log on a LogScan thread while the owner's event loop goes on. Start sets up a scan
 * and a StreamMatcher, and the scan's thread feeds the matcher chunk by chunk, stopping at the
 * first match. A timer reports progress and also notices a scan that has ended. Finish takes the
 * outcome, ends the thread through Cancel and then emits one closing signal.
 */
#include "FindSearch.h"

#include "log/LogScan.h"
#include "log/LogText.h"

#include <QLocale>

TFindSearch::TFindSearch(const LogText& log, QObject* parent) : QObject(parent), m_log(log)
{
    m_progress.setInterval(ProgressIntervalMs);
    connect(&m_progress, &QTimer::timeout, this, [this] {
        if (!m_scan)
            return;
        emit Progress(m_scan->Done(), m_scan->Total());
        // The scan could not bring its end here (no memory to post it).
        if (!m_scan->Running())
            Finish();
    });
}

TFindSearch::~TFindSearch()
{
    Cancel();
}

void TFindSearch::Start(const FindPattern& pattern, Direction direction, qint64 from)
{
    // The old scan's thread must be gone before m_matcher and m_match are replaced, since it uses
    // both.
    Cancel();
    const bool forward = direction == Direction::Forward;
    try {
        from = std::clamp<qint64>(from, 0, m_log.Size());
        m_scan = std::make_unique<LogScan>(m_log, forward ? from : 0, forward ? m_log.Size() : from);
        m_matcher = std::make_unique<StreamMatcher>(pattern, direction);
    } catch (const std::bad_alloc&) {
        m_scan.reset();
        emit Failed(tr("There was not enough memory to search the log."));
        return;
    }
    m_match.reset();
    const auto consume = [this](const LogScan::Chunk& chunk) {
        m_match = m_matcher->Feed(chunk.offset, chunk.bytes);
        return m_match ? LogScan::Step::Stop : LogScan::Step::Go;
    };
    if (!m_scan->Start(forward ? LogScan::Direction::Forward : LogScan::Direction::Backward, consume,
                       [this] { Finish(); })) {
        m_scan.reset();
        emit Failed(tr("The search could not start: the system has no thread to spare."));
        return;
    }
    m_progress.start();
}

void TFindSearch::Cancel()
{
    m_progress.stop();
    if (m_scan)
        m_scan->Cancel();
    m_scan.reset(); // waits for the thread: at most one chunk
    // Only after the scan is gone: until then its thread may be inside Feed.
    m_matcher.reset();
}

void TFindSearch::Finish()
{
    if (!m_scan)
        return;
    const LogScan::Outcome outcome = m_scan->Result();
    const qint64 total = m_scan->Total();
    // Before any signal goes out: with the thread ended m_match is settled and can be read, and a
    // slot may call Start again from inside the signal, as TFindWindow::NotFound does.
    Cancel();
    emit Progress(total, total);
    qint64 unreadable = 0;
    for (const auto& range : outcome.unreadable)
        unreadable += range.end - range.begin;
    if (m_match) {
        emit Found(m_match->begin, m_match->end);
    } else if (outcome.outOfMemory) {
        emit Failed(tr("There was not enough memory to search the log."));
    } else if (unreadable > 0) {
        emit Failed(tr("Not found, but %1 of the log could not be read back from disk and were not searched.")
                        .arg(QLocale().formattedDataSize(unreadable, 1, QLocale::DataSizeTraditionalFormat)));
    } else {
        emit NotFound();
    }
}
