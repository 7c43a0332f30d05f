// The pictures the log shows for control characters can be read: drawn by
// the log at the text's own height, each one different, and positions and
// selection stay right around them.
#include "controls/ControlPictures.h"
#include "support/MainWindowSession.h"

#include <QFontMetrics>
#include <QImage>
#include <QTest>

namespace {

// The rows of `image` inside `rect` that hold any pixel unlike `paper`.
struct InkRows {
    int top = -1;
    int bottom = -1;
    int Height() const { return top < 0 ? 0 : bottom - top + 1; }
};

InkRows Ink(const QImage& image, const QRect& rect, QRgb paper)
{
    InkRows ink;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixel(x, y) != paper) {
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
                break;
            }
    return ink;
}

QByteArray Encoded(char16_t c)
{
    return QString(QChar(c)).toUtf8();
}

} // namespace

class TestControlPictures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void pictureIsTextHigh_data();
    void pictureIsTextHigh();
    void everyPictureDiffers();
    void positionsAroundPictures();
    void selectedPictureIsHighlighted();

private:
    // The log after adding `line`, as drawn, and the rectangle of the
    // character at byte `offset`.
    QImage Shot() const { return m_memo->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QRgb Paper() const { return m_memo->palette().color(QPalette::Base).rgb(); }

    std::unique_ptr<Session> m_session;
    TMemo* m_memo = nullptr;
    int m_capHeight = 0;
};

void TestControlPictures::initTestCase()
{
    m_session = std::make_unique<Session>();
    QVERIFY(m_session->shown());
    m_memo = m_session->w->MemoServer;
    m_capHeight = qRound(QFontMetricsF(m_memo->font()).capHeight());
    QVERIFY(m_capHeight >= 6);
}

void TestControlPictures::cleanupTestCase()
{
    m_session.reset();
}

void TestControlPictures::init()
{
    m_memo->Clear();
    m_memo->Select(0, 0);
}

void TestControlPictures::pictureIsTextHigh_data()
{
    QTest::addColumn<uint>("codePoint");
    // The whole block: what control bytes show as, and the symbols a server
    // may send as they are.
    for (char16_t c = ControlPictures::First; c <= ControlPictures::Last; ++c)
        QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper())) << uint(c);
}

void TestControlPictures::pictureIsTextHigh()
{
    QFETCH(uint, codePoint);
    m_memo->AddLine("H" + Encoded(char16_t(codePoint)) + "H");
    const QRect cell = m_memo->CharacterRect(1);
    QVERIFY(!cell.isEmpty());
    const QImage shot = Shot();
    const InkRows letter = Ink(shot, m_memo->CharacterRect(0), Paper());
    const InkRows picture = Ink(shot, cell, Paper());
    // The frame stands a little above the capitals and below the baseline,
    // within the row.
    QVERIFY2(picture.Height() >= m_capHeight + 2, qPrintable(QString::number(picture.Height())));
    QVERIFY(picture.top <= letter.top && picture.bottom >= letter.bottom);
    QVERIFY(picture.Height() <= cell.height());
    if (ControlPictures::Abbreviation(char16_t(codePoint)).isEmpty())
        return;
    // Inside the frame, the abbreviation's capitals are the text's.
    const QRect inside(cell.left() + 2, picture.top + 1, cell.width() - 4, picture.Height() - 2);
    const InkRows capitals = Ink(shot, inside, Paper());
    QVERIFY2(qAbs(capitals.Height() - letter.Height()) <= 1,
             qPrintable(QStringLiteral("letters %1 px, text %2 px").arg(capitals.Height()).arg(letter.Height())));
}

void TestControlPictures::everyPictureDiffers()
{
    QByteArray line;
    for (char16_t c = ControlPictures::First; c <= ControlPictures::Last; ++c)
        line += Encoded(c) + ' ';
    m_memo->AddLine(line);
    const QImage shot = Shot();
    QList<QImage> seen;
    for (int i = 0; i <= ControlPictures::Last - ControlPictures::First; ++i) {
        const QRect cell = m_memo->CharacterRect(qint64(i) * 4);
        QVERIFY2(!cell.isEmpty(), qPrintable(QString::number(i)));
        const QImage picture = shot.copy(cell);
        QVERIFY2(!seen.contains(picture), qPrintable(QStringLiteral("U+%1").arg(0x2400 + i, 4, 16)));
        seen.append(picture);
    }
}

void TestControlPictures::positionsAroundPictures()
{
    // NUL, BEL and ESC as received, between letters.
    m_memo->AddLine(QByteArray("a\0\a\x1b"
                               "b",
                               5));
    const ControlPictures pictures(m_memo->font());
    qreal x = m_memo->CharacterRect(1).left();
    for (qint64 at = 1; at <= 3; ++at) {
        const QRect cell = m_memo->CharacterRect(at);
        QCOMPARE(cell.left(), qRound(x));
        QCOMPARE(cell.width(), qRound(pictures.CellWidth()));
        x += pictures.CellWidth();
        const int middle = cell.top() + cell.height() / 2;
        QCOMPARE(m_memo->PositionAt(QPoint(cell.left() + 2, middle)), at);
        QCOMPARE(m_memo->PositionAt(QPoint(cell.right() - 1, middle)), at + 1);
    }
    QCOMPARE(m_memo->CharacterRect(4).left(), qRound(x));
    m_memo->Select(1, 4);
    QCOMPARE(m_memo->SelectedText(), QStringLiteral(u"\u2400\u2407\u241b"));
}

void TestControlPictures::selectedPictureIsHighlighted()
{
    m_memo->AddLine(QByteArray("x\ay"));
    m_memo->Select(1, 2);
    const QRect cell = m_memo->CharacterRect(1);
    const QImage shot = Shot();
    const QRgb highlight = m_memo->palette().color(QPalette::Highlight).rgb();
    const QRgb ink = m_memo->palette().color(QPalette::HighlightedText).rgb();
    // On the selection's colour the frame and letters are drawn in its text colour.
    QCOMPARE(shot.pixel(cell.left(), cell.top()), highlight);
    QVERIFY(Ink(shot, cell, highlight).Height() >= m_capHeight + 2);
    bool inked = false;
    for (int x = cell.left(); x <= cell.right() && !inked; ++x)
        inked = shot.pixel(x, cell.top() + cell.height() / 2) == ink;
    QVERIFY(inked);
}

QTEST_MAIN(TestControlPictures)
#include "test_control_pictures.moc"
