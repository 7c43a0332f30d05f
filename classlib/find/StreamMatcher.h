#pragma once

#include "find/ByteSearch.h"
#include "find/CaseFold.h"
#include "find/FindPattern.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Where a match lies in the log, in bytes: [begin, end).
struct FindMatch {
    qint64 begin = 0;
    qint64 end = 0;
    friend bool operator==(const FindMatch&, const FindMatch&) = default;
};

// Finds a pattern in a stream of chunks of the log, however the log was cut
// into them: forwards (chunks in order; the first match) or backwards
// (chunks in reverse order; the last match). A match may run across any
// number of chunk edges: the matcher keeps the last bytes it was given, as
// many as a match can take less one, and searches them with the next chunk.
class StreamMatcher {
public:
    enum class Direction { Forward, Backward };

    StreamMatcher(const FindPattern& pattern, Direction direction);

    // The next chunk, lying at `offset` in the log: right after the one
    // before when searching forwards, right before it backwards (or with a
    // gap: then no match runs across the gap). The match,
    // if there is one that ends (forwards) or starts (backwards) in it.
    std::optional<FindMatch> Feed(qint64 offset, QByteArrayView chunk);

    // Most bytes of the log a match can take.
    qsizetype Reach() const { return m_reach; }

private:
    std::optional<FindMatch> FeedExact(qint64 offset, QByteArrayView chunk);
    std::optional<FindMatch> FeedFolded(qint64 offset, QByteArrayView chunk);
    void Keep(qint64 offset, QByteArrayView chunk);

    ByteSearch m_search;
    bool m_folded;
    Direction m_direction;
    qsizetype m_reach;
    // The bytes kept from the chunks before (forwards: the last ones;
    // backwards: the first ones), and where they lie.
    QByteArray m_kept;
    qint64 m_keptAt = 0;
    QByteArray m_area; // kept bytes and chunk together, for folding
    CaseFold m_fold;
};
