// The windows on a screen scaled by two: every caption fits its control, the
// menu bar holds every title, and the About banner is drawn pixel for pixel
// from its large version instead of being blown up from the small one.
#include "About.h"
#include "support/MainWindowSession.h"

#include <QAbstractButton>
#include <QColorSpace>
#include <QLabel>
#include <QMenuBar>
#include <QTest>

namespace {

QString Caption(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return QString(button->text()).remove(QLatin1Char('&'));
    return {};
}

} // namespace

class TestAboutHighDpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void captionsFit_data();
    void captionsFit();
    void menuBarHoldsEveryTitle();
    void bannerIsSharp();

private:
    std::unique_ptr<Session> m_session;
    T_ABOUTFORM* m_about = nullptr;
};

void TestAboutHighDpi::initTestCase()
{
    m_session = std::make_unique<Session>();
    m_session->app->CreateForm(_ABOUTFORM);
    m_about = _ABOUTFORM;
    m_about->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_about));
    QCOMPARE(m_about->devicePixelRatioF(), 2.0);
}

void TestAboutHighDpi::cleanupTestCase()
{
    m_session.reset();
}

void TestAboutHighDpi::captionsFit_data()
{
    QTest::addColumn<QWidget*>("widget");
    const QList<QPair<QString, QWidget*>> windows{{"main", m_session->w}, {"about", m_about}};
    for (const auto& [name, window] : windows) {
        for (QWidget* control : window->findChildren<QWidget*>()) {
            const QString caption = Caption(control);
            if (!caption.isEmpty())
                QTest::newRow(qPrintable(name + ": " + caption)) << control;
        }
    }
}

void TestAboutHighDpi::captionsFit()
{
    QFETCH(QWidget*, widget);
    // The advance across, the ink from top to bottom.
    const QFontMetrics metrics = widget->fontMetrics();
    const QSize text(metrics.horizontalAdvance(Caption(widget)), metrics.tightBoundingRect(Caption(widget)).height());
    const QRect room = widget->contentsRect();
    QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
             qPrintable(QStringLiteral("%1 needs %2 x %3, has %4 x %5")
                            .arg(Caption(widget))
                            .arg(text.width())
                            .arg(text.height())
                            .arg(room.width())
                            .arg(room.height())));
}

void TestAboutHighDpi::menuBarHoldsEveryTitle()
{
    QMenuBar* bar = m_session->w->menuBar();
    const QList<QAction*> titles = bar->actions();
    QVERIFY(!titles.isEmpty());
    for (QAction* title : titles) {
        const QRect place = bar->actionGeometry(title);
        QVERIFY2(bar->rect().contains(place), qPrintable(title->text()));
    }
}

void TestAboutHighDpi::bannerIsSharp()
{
    QCOMPARE(m_about->Image1->pixmap().deviceIndependentSize(), QSizeF(320, 80));
    QImage large =
        QImage(QStringLiteral(":/about-banner@2x.png")).convertToFormat(QImage::Format_RGB32).copy(0, 0, 626, 160);
    const QImage shown = m_about->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    QImage banner = shown.copy(0, 0, 626, 160);
    // Compared pixel for pixel, whatever either image says of its scale or
    // colour space.
    banner.setDevicePixelRatio(1.0);
    large.setDevicePixelRatio(1.0);
    banner.setColorSpace(large.colorSpace());
    QCOMPARE(banner, large);
}

int main(int argc, char* argv[])
{
    // The scale is fixed before Qt starts, as a person's session would.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestAboutHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_about_hidpi.moc"
