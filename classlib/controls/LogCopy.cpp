#include "LogCopy.h"

#include "controls/LogDecorations.h"

#include <QVariant>

LogCopy::LogCopy(LogSnapshot snapshot, const LogDecorations* decorations, qint64 begin, bool times)
    : m_snapshot(std::move(snapshot)), m_decorations(decorations), m_begin(begin), m_times(times)
{
}

QString LogCopy::Text() const
{
    if (m_isDetached)
        return m_detached;
    if (!m_decorations)
        return m_snapshot.DisplayText();
    return m_decorations->Decorate(m_snapshot.Bytes(), m_begin, m_times);
}

void LogCopy::Detach() noexcept
{
    if (m_isDetached || !m_decorations)
        return;
    try {
        m_detached = Text();
        m_snapshot = LogSnapshot();
        m_isDetached = true;
    } catch (const std::bad_alloc&) {
        // No memory for the text with its times: the bytes alone, then.
    }
    m_decorations = nullptr;
}

QVariant LogCopy::retrieveData(const QString& mimeType, QMetaType) const
{
    if (mimeType != PlainText())
        return {};
    // Pasting happens inside Qt's frames: no memory means no text.
    try {
        return Text();
    } catch (const std::bad_alloc&) {
        return {};
    }
}
