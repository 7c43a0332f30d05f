/*
 * Keeps sent texts and the walk through them; adding a text ends the walk first, since the push
 * shifts every index.
 */
#include "TextHistory.h"

TextHistory::TextHistory(qsizetype maxTexts, qsizetype maxBytes) : m_maxTexts(maxTexts), m_maxBytes(maxBytes) {}

void TextHistory::Add(const QByteArray& text)
{
    Stop();
    const qsizetype size = text.size();
    if (text.isEmpty() || size > m_maxBytes || (!m_texts.empty() && m_texts.front() == text))
        return;
    m_texts.push_front(text);
    m_bytes += size;
    // The new text fits the byte bound alone, so with room for one text the loop stops before
    // dropping it.
    while (Count() > m_maxTexts || m_bytes > m_maxBytes) {
        m_bytes -= m_texts.back().size();
        m_texts.pop_back();
    }
}

std::optional<QByteArray> TextHistory::Older(const QByteArray& typed)
{
    // Also true for an empty history: -1 + 1 >= 0.
    if (m_position + 1 >= Count())
        return std::nullopt;
    if (m_position < 0)
        m_draft = typed;
    return At(++m_position);
}

std::optional<QByteArray> TextHistory::Newer()
{
    if (m_position < 0)
        return std::nullopt;
    if (m_position == 0)
        return Abandon();
    return At(--m_position);
}

std::optional<QByteArray> TextHistory::Abandon()
{
    if (m_position < 0)
        return std::nullopt;
    // Copied first, because Stop() clears m_draft.
    const QByteArray draft = m_draft;
    Stop();
    return draft;
}

void TextHistory::Stop()
{
    m_position = -1;
    m_draft = QByteArray();
}
