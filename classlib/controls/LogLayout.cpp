/*
 * Cuts the log's lines into pieces, lays each out as wrapped rows and steps through those rows.
 * Piece boundaries are computed from the line's start alone, so a piece can be found from a byte
 * offset without walking the ones before it. Layout() decodes a piece, maps its characters back to
 * bytes and caches the result by the piece's first byte; Move() and TopForEnd() build on its row
 * counts. SetGeometry() and Reset() empty that cache, because the layouts depend on font, width,
 * pitch and bytes.
 */
#include "LogLayout.h"

#include "log/Utf8.h"

#include <QTextOption>

#include <algorithm>

namespace {

// Layouts kept at once: a few screens' worth, whatever the log's size.
constexpr qint64 CacheLimit = 128;
// As a plain text editor sets its tabs.
constexpr qreal TabStop = 80;

} // namespace

void LogLayout::SetGeometry(const QFont& font, int width, int pitch)
{
    width = std::max(1, width);
    pitch = std::max(1, pitch);
    // Unchanged geometry returns early so that the cached layouts survive repeated calls.
    if (width == m_width && pitch == m_pitch && font == m_font)
        return;
    m_font = font;
    m_pictures = ControlPictures(font);
    m_width = width;
    m_pitch = pitch;
    m_cache.clear();
}

void LogLayout::Reset()
{
    m_cache.clear();
}

// The nominal start is a multiple of PieceBytes from the line's start, then moved to a character
// boundary; an index past the line gives the line's end.
qint64 LogLayout::PieceStart(const LogText::Span& span, qint64 index) const
{
    if (index == 0)
        return span.begin;
    qint64 q = span.begin + index * PieceBytes;
    if (q >= span.end)
        return span.end;
    return Utf8::NextBoundary([this](qint64 at) { return m_log.ByteAt(at); }, q, span.begin, span.end);
}

// `begin` must be a piece's start. Dividing recovers its index even when the boundary was moved:
// 2050 bytes into the line gives 1, so the piece ends at the start of piece 2, nominally 4096.
LogLayout::Piece LogLayout::MakePiece(qint64 line, LogText::Span span, qint64 begin) const
{
    Piece p;
    p.line = line;
    p.lineSpan = span;
    p.begin = begin;
    p.end = std::min(span.end, PieceStart(span, (begin - span.begin) / PieceBytes + 1));
    return p;
}

LogLayout::Piece LogLayout::FirstOf(qint64 line) const
{
    const LogText::Span span = m_log.LineSpan(line);
    return MakePiece(line, span, span.begin);
}

LogLayout::Piece LogLayout::PieceAt(qint64 offset) const
{
    const qint64 line = m_log.LineAt(offset);
    const LogText::Span span = m_log.LineSpan(line);
    offset = std::clamp(offset, span.begin, span.end);
    qint64 index = (offset - span.begin) / PieceBytes;
    // The divided index can be one too high, either because the boundary moved past `offset` or
    // because the piece would start at the line's end. In a line of 4096 bytes, the end offset
    // gives index 2, whose start is the end, so piece 1 is taken. An empty line keeps index 0 and
    // an empty piece.
    while (index > 0) {
        const qint64 start = PieceStart(span, index);
        if (start <= offset && start < span.end)
            break;
        --index;
    }
    return MakePiece(line, span, PieceStart(span, index));
}

LogLayout::Piece LogLayout::LastPiece() const
{
    return PieceAt(m_log.Size());
}

bool LogLayout::Next(Piece& piece) const
{
    if (!piece.LastOfLine()) {
        piece = MakePiece(piece.line, piece.lineSpan, piece.end);
        return true;
    }
    if (piece.line + 1 >= m_log.LineCount())
        return false;
    piece = FirstOf(piece.line + 1);
    return true;
}

bool LogLayout::Prev(Piece& piece) const
{
    if (piece.begin > piece.lineSpan.begin) {
        const qint64 index = (piece.begin - piece.lineSpan.begin) / PieceBytes - 1;
        piece = MakePiece(piece.line, piece.lineSpan, PieceStart(piece.lineSpan, index));
        return true;
    }
    if (piece.line == 0)
        return false;
    // The end offset of the line before leads PieceAt() to that line's last piece.
    piece = PieceAt(m_log.LineSpan(piece.line - 1).end);
    return true;
}

int LogLayout::Laid::CharAt(qint64 offset) const
{
    // byteOf ascends, so this finds the first character at or after `offset`; an offset inside a
    // multi-byte character gives the one after it, and one past the end gives the final entry.
    const auto at = std::lower_bound(byteOf.begin(), byteOf.end(), offset);
    return int(std::min<qint64>(at - byteOf.begin(), qint64(byteOf.size()) - 1));
}

std::shared_ptr<const LogLayout::Laid> LogLayout::Layout(const Piece& piece)
{
    if (const auto found = m_cache.constFind(piece.begin); found != m_cache.constEnd()) {
        const Laid& laid = **found;
        // The log can grow, so the same start may now belong to a longer piece. A layout cached
        // for 100 bytes is not used once the piece covers 150; the new one replaces it below.
        if (laid.begin + laid.byteOf.back() == piece.end)
            return *found;
    }
    // The whole cache goes at once; layouts already handed out live on through their shared
    // pointers.
    if (m_cache.size() >= CacheLimit)
        m_cache.clear();

    auto laid = std::make_shared<Laid>();
    laid->begin = piece.begin;
    const QByteArray bytes = m_log.Read(piece.begin, piece.end);
    const QString text = Utf8::DisplayText(bytes);
    laid->byteOf.reserve(size_t(text.size()) + 1);
    for (qint64 at = 0; at < bytes.size();) {
        const int length = Utf8::UnitLength(bytes.data() + at, bytes.data() + bytes.size());
        // A unit shown as two UTF-16 units stores its byte offset twice, so both halves lead to
        // the same byte. For 'a' followed by a two-byte character, byteOf ends up as 0, 1, 3, the
        // 3 being the end.
        for (int i = Utf8::UnitWidth(length); i > 0; --i)
            laid->byteOf.push_back(quint16(at));
        at += length;
    }
    laid->byteOf.push_back(quint16(bytes.size()));
    // Every unit of bytes shows as its own characters; positions depend on
    // it. Should that ever break, positions stay within the piece (and say
    // so) rather than point outside it.
    Q_ASSERT_X(laid->byteOf.size() == size_t(text.size()) + 1, "LogLayout", "bytes and shown characters disagree");
    if (laid->byteOf.size() != size_t(text.size()) + 1) {
        qWarning("LogLayout: bytes and shown characters disagree at byte %lld", piece.begin);
        laid->byteOf.resize(size_t(text.size()) + 1, quint16(bytes.size()));
        // Shortening would leave an inner offset last, but the cache check above reads the piece's
        // end from there.
        laid->byteOf.back() = quint16(bytes.size());
    }

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(TabStop);
    laid->layout.setText(text);
    laid->layout.setFont(m_font);
    laid->layout.setTextOption(option);
    QList<QTextLayout::FormatRange> pictures;
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!ControlPictures::Covers(c))
            continue;
        laid->pictures.push_back(i);
        QTextLayout::FormatRange range;
        range.start = i;
        range.length = 1;
        range.format.setFont(m_pictures.LayoutFont());
        range.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        range.format.setFontLetterSpacing(m_pictures.ExtraSpacing(c));
        // Transparent text still takes up its width, so wrapping and hit positions hold while
        // nothing is drawn in the cell.
        range.format.setForeground(Qt::transparent);
        pictures.append(range);
    }
    laid->layout.setFormats(pictures);
    laid->layout.setCacheEnabled(true);
    laid->layout.beginLayout();
    // Qt yields one line even for empty text, so a piece has at least one row, which Move() relies
    // on when it takes Rows() - 1.
    for (int row = 0;; ++row) {
        QTextLine line = laid->layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(m_width);
        // Rows are spaced by the pitch, not by the font's line height, so a row's y follows from
        // its number.
        line.setPosition(QPointF(0, qreal(row) * m_pitch));
    }
    laid->layout.endLayout();
    m_cache.insert(piece.begin, laid);
    return laid;
}

bool LogLayout::Row::operator<(const Row& other) const
{
    return piece.begin != other.piece.begin ? piece.begin < other.piece.begin : row < other.row;
}

qint64 LogLayout::Move(Row& at, qint64 count)
{
    qint64 moved = 0;
    if (count < 0) {
        qint64 left = -count;
        while (left > 0) {
            if (at.row >= left) {
                at.row -= int(left);
                moved += left;
                break;
            }
            Piece before = at.piece;
            if (!Prev(before)) {
                moved += at.row;
                at.row = 0;
                break;
            }
            // Going to the last row of the piece before uses up at.row + 1 rows. From row 2 with 5
            // to go, 2 remain; if that piece has 4 rows, the walk goes on from its row 3 and ends
            // at row 1.
            left -= at.row + 1;
            moved += at.row + 1;
            at.piece = before;
            at.row = Rows(before) - 1;
        }
        return -moved;
    }
    qint64 left = count;
    while (left > 0) {
        const int rows = Rows(at.piece);
        if (at.row + left < rows) {
            at.row += int(left);
            moved += left;
            break;
        }
        Piece after = at.piece;
        if (!Next(after)) {
            moved += rows - 1 - at.row;
            at.row = rows - 1;
            break;
        }
        // Reaching the next piece's first row takes rows - at.row steps: from row 1 of 3 that is
        // 2.
        left -= rows - at.row;
        moved += rows - at.row;
        at.piece = after;
        at.row = 0;
    }
    return moved;
}

LogLayout::Row LogLayout::TopForEnd(int rows)
{
    Row at{LastPiece(), 0};
    at.row = Rows(at.piece) - 1;
    // The last row is itself on screen, so a screen of 10 rows goes up 9. Move() stops at the
    // first row when the log is shorter.
    Move(at, -(qint64(std::max(1, rows)) - 1));
    return at;
}
