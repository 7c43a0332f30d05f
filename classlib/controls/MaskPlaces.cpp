/*
 * Keeps one character for each mask place, a digit or the blank character; typing and erasing
 * replace characters where they stand, so the length stays that of the mask.
 */
#include "MaskPlaces.h"

#include "Exceptions.h"

#include <QStringList>

namespace {

bool IsDecimalDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

MaskPlaces::MaskPlaces(const QString& mask)
{
    // In "099999;0; " the first part gives six places and the third a space as the blank; without
    // a third part the blank stays '_'.
    const QStringList parts = mask.split(u';');
    for (QChar c : parts.value(0)) {
        if (c != u'0' && c != u'9')
            throw Exception(QByteArray("Unsupported edit mask: ") + mask.toUtf8());
    }
    m_mask = parts.value(0);
    if (parts.size() > 2 && !parts[2].isEmpty())
        m_blank = parts[2].front();
    m_places = QString(m_mask.size(), m_blank);
}

QString MaskPlaces::Text() const
{
    QString text = m_places;
    // Trimmed before blanks turn into spaces: _12_3_ reads as a space, 12, a space and 3.
    while (!text.isEmpty() && text.back() == m_blank)
        text.chop(1);
    text.replace(m_blank, u' ');
    return text;
}

void MaskPlaces::SetText(const QString& text)
{
    m_places = QString(m_mask.size(), m_blank);
    // Position counts: 1a3 becomes 1, a blank and 3; longer text is cut, and shorter text leaves
    // blanks at the end.
    for (qsizetype i = 0; i < m_places.size() && i < text.size(); ++i)
        m_places[i] = IsDecimalDigit(text[i]) ? text[i] : m_blank;
}

bool MaskPlaces::Type(qsizetype at, QChar c)
{
    if (!IsDecimalDigit(c) || at < 0 || at >= m_places.size())
        return false;
    m_places[at] = c;
    return true;
}

void MaskPlaces::Blank(qsizetype from, qsizetype to)
{
    for (qsizetype i = qMax<qsizetype>(from, 0); i < to && i < m_places.size(); ++i)
        m_places[i] = m_blank;
}

bool MaskPlaces::IsValid() const
{
    for (qsizetype i = 0; i < m_places.size(); ++i) {
        if (m_mask[i] == u'0' && m_places[i] == m_blank)
            return false;
    }
    return true;
}
