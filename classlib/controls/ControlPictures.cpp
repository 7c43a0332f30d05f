#include "ControlPictures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Pixels between the frame and the letters, and between two cells' frames.
constexpr qreal Gap = 1;

constexpr const char* Abbreviations[] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",  "FF",
    "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",
    "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL", "",    "",    "NL",  "",    "",
};
static_assert(std::size(Abbreviations) == ControlPictures::Last - ControlPictures::First + 1);

} // namespace

QString ControlPictures::Abbreviation(char16_t c)
{
    return Covers(c) ? QString::fromLatin1(Abbreviations[c - First]) : QString();
}

ControlPictures::ControlPictures(const QFont& textFont) : m_layoutFont(textFont), m_letterFont(textFont)
{
    m_layoutFont.setStyleStrategy(QFont::NoFontMerging);
    // A narrow face keeps three capitals of the text's height in little more
    // than two characters' width; the text's own face stands in without it.
    QStringList families{QStringLiteral("Liberation Sans Narrow")};
    families += textFont.families().isEmpty() ? QStringList{textFont.family()} : textFont.families();
    m_letterFont.setFamilies(families);
    m_letterFont.setBold(false);
    m_letterFont.setItalic(false);
    m_letterFont.setUnderline(false);

    const QFontMetricsF text(textFont);
    m_capHeight = text.capHeight();
    const QFontMetricsF letters(m_letterFont);
    qreal widest = letters.horizontalAdvance(QLatin1Char('M'));
    for (const char* abbreviation : Abbreviations)
        widest = std::max(widest, letters.horizontalAdvance(QLatin1String(abbreviation)));
    // Frame and gap on either side, and a gap outside each frame so two
    // pictures in a row, or a picture and a letter, never touch.
    m_cellWidth = std::ceil(widest) + 2 * (1 + Gap) + 2 * Gap;

    const QFontMetricsF laid(m_layoutFont);
    for (char16_t c = First; c <= Last; ++c)
        m_advance[size_t(c - First)] = laid.horizontalAdvance(QChar(c));
}

void ControlPictures::Paint(QPainter& painter, const QRectF& cell, qreal baseline, char16_t c, const QColor& ink,
                            const QColor& background) const
{
    painter.save();
    painter.fillRect(cell, background);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The frame hugs the capitals: a gap above them and below the baseline.
    const qreal top = std::max(cell.top(), std::floor(baseline - m_capHeight) - Gap - 1);
    const qreal bottom = std::min(cell.bottom() - 1, std::ceil(baseline) + Gap);
    const QRectF frame(std::floor(cell.left()) + Gap, top, m_cellWidth - 2 * Gap - 1, bottom - top);
    painter.setPen(QPen(ink, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);

    const QRectF inside = frame.adjusted(1 + Gap, 1 + Gap, -Gap, -Gap);
    const QString abbreviation = Abbreviation(c);
    if (!abbreviation.isEmpty()) {
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(m_letterFont);
        const qreal width = QFontMetricsF(m_letterFont).horizontalAdvance(abbreviation);
        const qreal x = inside.left() + std::max<qreal>(0, std::round((inside.width() - width) / 2));
        painter.drawText(QPointF(x, std::round(baseline)), abbreviation);
        painter.restore();
        return;
    }
    // The symbols among the pictures, drawn as shapes of the same size.
    const qreal left = inside.left() + 1;
    const qreal right = inside.right() - 1;
    const qreal capTop = std::round(baseline - m_capHeight);
    const qreal base = std::round(baseline) - 1;
    switch (c) {
    case 0x2422: { // blank: a 'b' struck through
        painter.setFont(m_letterFont);
        const qreal width = QFontMetricsF(m_letterFont).horizontalAdvance(QLatin1Char('b'));
        const qreal x = std::round(inside.center().x() - width / 2);
        painter.drawText(QPointF(x, std::round(baseline)), QStringLiteral("b"));
        painter.drawLine(QPointF(x - 1, base), QPointF(x + width + 1, capTop + 1));
        break;
    }
    case 0x2423: // open box: a space's bracket below the middle
        painter.drawLine(QPointF(left, base - m_capHeight / 3), QPointF(left, base));
        painter.drawLine(QPointF(left, base), QPointF(right, base));
        painter.drawLine(QPointF(right, base), QPointF(right, base - m_capHeight / 3));
        break;
    case 0x2425: // delete, second form: three slanted strokes
        for (int i = 0; i < 3; ++i) {
            const qreal x = left + i * (right - left) / 3;
            painter.drawLine(QPointF(x, base), QPointF(x + (right - left) / 3, capTop));
        }
        break;
    default: { // substitute, second form: a question mark turned round
        painter.setFont(m_letterFont);
        const qreal width = QFontMetricsF(m_letterFont).horizontalAdvance(QLatin1Char('?'));
        painter.translate(std::round(inside.center().x()), 0);
        painter.scale(-1, 1);
        painter.drawText(QPointF(-width / 2, std::round(baseline)), QStringLiteral("?"));
        break;
    }
    }
    painter.restore();
}
