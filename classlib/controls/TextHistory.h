#pragma once

#include <QByteArray>

#include <deque>
#include <optional>

// The texts a field has sent (in UTF-8), newest first, and the walk through
// them that Up and Down make. Bounded by count and by bytes together; the
// oldest go first. An empty text, a repeat of the newest and a text over the
// byte bound on its own are not kept.
//
// Walking: the first Older() keeps the text being typed as the draft and
// gives the newest text; each further Older() an older one, until the
// oldest, where it stays. Newer() goes back towards the newest and past it
// to the draft; Abandon() returns to the draft at once. Either ends the walk,
// as Add() and Stop() (the user edited the text shown) do.
class TextHistory {
public:
    static constexpr qsizetype DefaultMaxTexts = 1000;
    static constexpr qsizetype DefaultMaxBytes = 16 * 1024 * 1024;

    explicit TextHistory(qsizetype maxTexts = DefaultMaxTexts, qsizetype maxBytes = DefaultMaxBytes);

    void Add(const QByteArray& text);

    qsizetype Count() const { return qsizetype(m_texts.size()); }
    qsizetype Bytes() const { return m_bytes; }
    // 0 is the newest.
    const QByteArray& At(qsizetype index) const { return m_texts[size_t(index)]; }

    // The text to show, or nothing when the walk cannot go that way.
    std::optional<QByteArray> Older(const QByteArray& typed);
    std::optional<QByteArray> Newer();
    std::optional<QByteArray> Abandon();
    void Stop();
    bool Walking() const { return m_position >= 0; }

private:
    std::deque<QByteArray> m_texts; // newest first
    qsizetype m_maxTexts;
    qsizetype m_maxBytes;
    qsizetype m_bytes = 0;
    qsizetype m_position = -1; // index shown while walking, -1 when not
    QByteArray m_draft;
};
