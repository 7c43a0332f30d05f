// The pictures the log shows for control bytes are drawn, on every machine
// set up by the project: in the log's own font each is a glyph of its own,
// never the box a font draws for a character it lacks.
#include "Application.h"
#include "PellorinUnit1.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

// `text` as the log's font paints it on a white 96 dpi image.
QImage Render(const QFont& font, const QString& text)
{
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 4 + metrics.ascent(), text);
    return image;
}

bool HasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return true;
    return false;
}

QString Picture(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

} // namespace

class TestControlPictures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pictureIsDrawn_data();
    void pictureIsDrawn();
    void nulAndBellDiffer();

private:
    TApplication* m_app = nullptr;
    QFont m_logFont;
    QImage m_missingBox;
};

void TestControlPictures::initTestCase()
{
    m_app = new TApplication;
    m_app->CreateForm(_MAINFORM);
    m_logFont = _MAINFORM->MemoServer->font();
    // An unassigned code point: no font has it, so this is the box.
    m_missingBox = Render(m_logFont, Picture(U'\u0378'));
    QVERIFY(HasInk(m_missingBox));
}

void TestControlPictures::cleanupTestCase()
{
    delete m_app;
}

void TestControlPictures::pictureIsDrawn_data()
{
    QTest::addColumn<uint>("codePoint");
    // The whole block: NUL to US, SP, DEL, the blank, the newline and the
    // substitute forms.
    for (char32_t c = 0x2400; c <= 0x2426; ++c)
        QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper())) << uint(c);
}

void TestControlPictures::pictureIsDrawn()
{
    QFETCH(uint, codePoint);
    const QImage image = Render(m_logFont, Picture(codePoint));
    QVERIFY2(HasInk(image), "the picture is blank");
    QVERIFY2(image != m_missingBox, "the picture is the missing-glyph box");
}

void TestControlPictures::nulAndBellDiffer()
{
    const QImage nul = Render(m_logFont, Picture(U'\u2400'));
    const QImage bell = Render(m_logFont, Picture(U'\u2407'));
    QVERIFY(nul != bell);
}

QTEST_MAIN(TestControlPictures)
#include "test_control_pictures.moc"
