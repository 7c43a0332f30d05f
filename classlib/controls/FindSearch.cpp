#include "FindSearch.h"

#include "log/LogText.h"

namespace {

// How long one step reads before the window gets its turn.
constexpr qint64 StepNanoseconds = 10'000'000;

} // namespace

TFindSearch::TFindSearch(const LogText& log, QObject* parent) : QObject(parent), m_log(log)
{
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, &TFindSearch::Step);
}

TFindSearch::~TFindSearch() = default;

void TFindSearch::Start(const FindPattern& pattern, Direction direction, qint64 from)
{
    Cancel();
    const qint64 size = m_log.Size();
    from = std::clamp<qint64>(from, 0, size);
    m_direction = direction;
    m_begin = direction == Direction::Forward ? from : 0;
    m_end = direction == Direction::Forward ? size : from;
    m_total = m_end - m_begin;
    m_matcher = std::make_unique<StreamMatcher>(pattern, direction);
    m_step.start();
}

void TFindSearch::Cancel()
{
    m_step.stop();
    m_matcher.reset();
}

void TFindSearch::Step()
{
    QElapsedTimer spent;
    spent.start();
    try {
        while (m_begin < m_end && spent.nsecsElapsed() < StepNanoseconds) {
            const bool forward = m_direction == Direction::Forward;
            const qint64 from = forward ? m_begin : std::max(m_begin, m_end - ChunkSize);
            const qint64 to = forward ? std::min(m_end, m_begin + ChunkSize) : m_end;
            const QByteArray chunk = m_log.Read(from, to);
            (forward ? m_begin : m_end) = forward ? to : from;
            if (const auto match = m_matcher->Feed(from, chunk)) {
                Cancel();
                emit Found(match->begin, match->end);
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        Cancel();
        emit Failed(tr("There was not enough memory to search the log."));
        return;
    }
    emit Progress(m_total - (m_end - m_begin), m_total);
    if (m_begin >= m_end) {
        Cancel();
        emit NotFound();
    }
}
