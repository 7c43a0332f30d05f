#include "StreamMatcher.h"

#include <algorithm>

StreamMatcher::StreamMatcher(const FindPattern& pattern, Direction direction)
    : m_search(pattern.bytes), m_folded(pattern.folded), m_direction(direction),
      // A character of the log folds to at least one byte and is at most
      // four long, so a folded match takes at most four bytes of the log
      // for each of the pattern's.
      m_reach(pattern.folded ? pattern.bytes.size() * 4 : pattern.bytes.size())
{
}

std::optional<FindMatch> StreamMatcher::Feed(qint64 offset, QByteArrayView chunk)
{
    if (m_search.Size() == 0 || chunk.isEmpty())
        return std::nullopt;
    // Bytes that were skipped (unreadable) lie between: no match spans them.
    const bool next =
        m_direction == Direction::Forward ? offset == m_keptAt + m_kept.size() : offset + chunk.size() == m_keptAt;
    if (!next) {
        m_kept.clear();
        m_keptAt = m_direction == Direction::Forward ? offset : offset + chunk.size();
    }
    const auto match = m_folded ? FeedFolded(offset, chunk) : FeedExact(offset, chunk);
    if (!match)
        Keep(offset, chunk);
    return match;
}

std::optional<FindMatch> StreamMatcher::FeedExact(qint64 offset, QByteArrayView chunk)
{
    const qsizetype n = m_search.Size();
    const qsizetype edge = std::min(n - 1, chunk.size()); // bytes of the chunk a match across its edge can take
    if (m_direction == Direction::Forward) {
        // A match across the edge starts in the kept bytes; one after them
        // lies in the chunk and comes later.
        if (!m_kept.isEmpty()) {
            const QByteArray seam = m_kept + chunk.first(edge).toByteArray();
            if (const qsizetype at = m_search.First(seam); at >= 0 && at < m_kept.size())
                return FindMatch{m_keptAt + at, m_keptAt + at + n};
        }
        if (const qsizetype at = m_search.First(chunk); at >= 0)
            return FindMatch{offset + at, offset + at + n};
        return std::nullopt;
    }
    // Backwards a match across the edge starts after any within the chunk.
    if (!m_kept.isEmpty()) {
        const QByteArray seam = chunk.last(edge).toByteArray() + m_kept;
        if (const qsizetype at = m_search.Last(seam); at >= 0 && at < edge) {
            const qint64 begin = offset + chunk.size() - edge + at;
            return FindMatch{begin, begin + n};
        }
    }
    if (const qsizetype at = m_search.Last(chunk); at >= 0)
        return FindMatch{offset + at, offset + at + n};
    return std::nullopt;
}

namespace {

bool IsContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where `bytes` may be cut so that each part decodes as the whole does: at
// a byte that is not a continuation byte, the first one from `from`
// forwards (or backwards), at most three away (a longer run of
// continuation bytes decodes a byte at a time).
qsizetype CutAfter(QByteArrayView bytes, qsizetype from)
{
    qsizetype at = from;
    while (at < bytes.size() && at < from + 3 && IsContinuation(bytes[at]))
        ++at;
    return std::min(at, bytes.size());
}

qsizetype CutBefore(QByteArrayView bytes, qsizetype from)
{
    qsizetype at = from;
    while (at > 0 && at > from - 3 && at < bytes.size() && IsContinuation(bytes[at]))
        --at;
    return std::max<qsizetype>(at, 0);
}

} // namespace

std::optional<FindMatch> StreamMatcher::FeedFolded(qint64 offset, QByteArrayView chunk)
{
    // The kept bytes and the chunk are folded as one text (whatever match
    // lies wholly in the kept bytes was looked for already), without
    // copying the chunk: only the kept bytes and the character they split
    // go through m_area.
    const bool forward = m_direction == Direction::Forward;
    m_fold.Clear();
    m_area.clear();
    if (forward) {
        const qsizetype cut = CutAfter(chunk, 0);
        m_area.append(m_kept);
        m_area.append(chunk.first(cut));
        m_fold.Append(m_area);
        m_fold.Append(chunk.sliced(cut));
    } else {
        const qsizetype cut = CutBefore(chunk, chunk.size() - 1);
        m_fold.Append(chunk.first(cut));
        m_area.append(chunk.sliced(cut));
        m_area.append(m_kept);
        m_fold.Append(m_area);
    }
    const qint64 areaAt = forward ? offset - m_kept.size() : offset;
    const qsizetype at = forward ? m_search.First(m_fold.Folded()) : m_search.Last(m_fold.Folded());
    if (at < 0)
        return std::nullopt;
    return FindMatch{areaAt + m_fold.TextOffset(at), areaAt + m_fold.TextOffset(at + m_search.Size())};
}

void StreamMatcher::Keep(qint64 offset, QByteArrayView chunk)
{
    const qsizetype keep = m_reach - 1;
    if (m_direction == Direction::Forward) {
        if (chunk.size() >= keep) {
            m_kept = chunk.last(keep).toByteArray();
            m_keptAt = offset + chunk.size() - keep;
            return;
        }
        if (m_kept.isEmpty())
            m_keptAt = offset;
        m_kept.append(chunk);
        if (m_kept.size() > keep) {
            m_keptAt += m_kept.size() - keep;
            m_kept.remove(0, m_kept.size() - keep);
        }
    } else {
        m_kept.prepend(chunk.first(std::min(chunk.size(), keep)));
        m_kept.truncate(keep);
        m_keptAt = offset;
    }
}
