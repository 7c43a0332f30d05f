// The About window: what it shows, where it opens, and every way it closes.
#include "About.h"
#include "Exceptions.h"
#include "support/MainWindowSession.h"

#include <QFontInfo>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// What happened inside one modal display. The test checks `ran` as soon as
// the display has returned: a check failing in here only ends the step, not
// the test.
struct ModalVisit {
    bool ran = false; // the step ran to its end, its checks all held
    bool leftOpen = false;
    QString problem; // why it did not
};

// Runs `step` inside the next modal display, once its window is active.
// Whatever the step leaves open is closed after it, so a failed check can
// never leave a test waiting on the nested loop.
std::shared_ptr<ModalVisit> WhileModal(std::function<void(T_ABOUTFORM*)> step)
{
    auto visit = std::make_shared<ModalVisit>();
    QTimer::singleShot(0, [visit, step] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* about = qobject_cast<T_ABOUTFORM*>(modal);
        if (!about) {
            visit->problem = QStringLiteral("no About window is shown modally");
            if (modal)
                modal->close();
            return;
        }
        if (!QTest::qWaitForWindowActive(about))
            visit->problem = QStringLiteral("the About window never became active");
        else {
            step(about);
            if (QTest::currentTestFailed())
                visit->problem = QStringLiteral("a check inside the About window failed");
            else
                visit->ran = true;
        }
        // A display that is ending has its modal result; ShowModal hides
        // the window once its loop returns.
        visit->leftOpen = about->isVisible() && about->ModalResult() == mrNone;
        if (visit->leftOpen)
            about->Close();
    });
    return visit;
}

// The About command: a fresh window owned by the main window, shown
// modally and destroyed as soon as the display returns.
int OpenAbout(T_MAINFORM* main)
{
    _ABOUTFORM = new T_ABOUTFORM(main);
    const int result = _ABOUTFORM->ShowModal();
    delete _ABOUTFORM;
    return result;
}

int AliveTopLevelWidgets()
{
    return int(QApplication::topLevelWidgets().size());
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void window();
    void controls_data();
    void controls();
    void versionLabelFont();
    void bannerAtNaturalSizeCutAtTheRight();
    void closing_data();
    void closing();
    void centredOverTheMainWindowWhereverItIs();
    void repeatedOpeningLeavesNoWindowBehind();
    void showingAVisibleFormModallyIsRefused();
    void serverDataReachesTheLogBehindIt();
};

void TestAbout::window()
{
    T_ABOUTFORM about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.centralWidget()->size(), QSize(333, 172));
    QCOMPARE(about.size(), QSize(333, 172));
    QCOMPARE(about.minimumSize(), about.maximumSize());
    const Qt::WindowFlags flags = about.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(about.palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(about.grab().toImage().pixelColor(330, 2), QColor(Qt::white));
    QCOMPARE(about.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(about.font().pointSize(), 8);
}

void TestAbout::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("Image1") << "Image1" << QRect(0, 8, 313, 89) << QString();
    QTest::newRow("Label1") << "Label1" << QRect(16, 112, 188, 23) << "Pellorin V01.01.00";
    QTest::newRow("Label2") << "Label2" << QRect(24, 144, 280, 13)
                            << "The Pellorin authors - https://pellorin.example.org";
    QTest::newRow("Button1") << "Button1" << QRect(232, 120, 75, 25) << "OK";
}

void TestAbout::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    T_ABOUTFORM about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* control = about.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        return;
    }
    auto* label = qobject_cast<QLabel*>(control);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    if (text.isEmpty())
        return; // the picture
    // Texts are shown as they stand, never as markup.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // The caption fits its control in the face that stands in for the one
    // the description names.
    const QFontMetrics metrics = label->fontMetrics();
    QVERIFY2(metrics.horizontalAdvance(text) <= geometry.width() && metrics.height() <= geometry.height(),
             qPrintable(QStringLiteral("needs %1 x %2").arg(metrics.horizontalAdvance(text)).arg(metrics.height())));
}

void TestAbout::versionLabelFont()
{
    T_ABOUTFORM about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QFontInfo shown(about.Label1->font());
    QVERIFY(shown.italic());
    QCOMPARE(shown.pixelSize(), 19);
    QCOMPARE(shown.family(), QStringLiteral("Liberation Sans"));
}

void TestAbout::bannerAtNaturalSizeCutAtTheRight()
{
    const QImage banner = QImage(QStringLiteral(":/about-banner.bmp"));
    QCOMPARE(banner.size(), QSize(320, 80));
    QCOMPARE(banner.format(), QImage::Format_Indexed8);

    T_ABOUTFORM about;
    QCOMPARE(about.Image1->pixmap().size(), QSize(320, 80));
    const QRect place(about.Image1->mapTo(&about, QPoint(0, 0)), about.Image1->size());
    const QImage shown = about.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(place);
    // Drawn from the top-left corner at natural size: the left 313 columns
    // of the banner, unscaled, and the window's white below it.
    const QImage expected = banner.convertToFormat(QImage::Format_RGB32).copy(0, 0, 313, 80);
    QCOMPARE(shown.copy(0, 0, 313, 80), expected);
    for (int y = 80; y < place.height(); ++y) {
        for (int x = 0; x < place.width(); ++x)
            QCOMPARE(shown.pixelColor(x, y), QColor(Qt::white));
    }
}

enum class CloseBy { OkClick, Enter, KeypadEnter, CloseRequest, Escape, ModalResult };

void TestAbout::closing_data()
{
    QTest::addColumn<CloseBy>("how");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("result");

    QTest::newRow("OK clicked") << CloseBy::OkClick << true << mrCancel;
    QTest::newRow("Enter on OK") << CloseBy::Enter << true << mrCancel;
    QTest::newRow("keypad Enter on OK") << CloseBy::KeypadEnter << true << mrCancel;
    // What the close box, the system menu's Close and Alt+F4 all send.
    QTest::newRow("window close request") << CloseBy::CloseRequest << true << mrCancel;
    QTest::newRow("Escape does nothing") << CloseBy::Escape << false << mrCancel;
    QTest::newRow("modal result set") << CloseBy::ModalResult << true << mrOk;
}

void TestAbout::closing()
{
    QFETCH(CloseBy, how);
    QFETCH(bool, closes);
    QFETCH(int, result);
    Session program;
    QVERIFY(program.shown());

    auto visit = WhileModal([&](T_ABOUTFORM* about) {
        // The OK button has the focus from the start and the main window is
        // blocked behind the About window.
        QCOMPARE(QApplication::activeModalWidget(), about);
        QTRY_COMPARE(QApplication::focusWidget(), about->Button1);
        switch (how) {
        case CloseBy::OkClick:
            QTest::mouseClick(about->Button1, Qt::LeftButton);
            break;
        case CloseBy::Enter:
            QTest::keyClick(about->windowHandle(), Qt::Key_Return);
            break;
        case CloseBy::KeypadEnter:
            QTest::keyClick(about->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case CloseBy::CloseRequest:
            about->windowHandle()->close();
            break;
        case CloseBy::Escape:
            QTest::keyClick(about->windowHandle(), Qt::Key_Escape);
            break;
        case CloseBy::ModalResult:
            about->SetModalResult(mrOk);
            break;
        }
    });
    const int shown = OpenAbout(program.w);
    QVERIFY2(visit->ran, qPrintable(visit->problem));
    QCOMPARE(shown, result);
    QCOMPARE(visit->leftOpen, !closes);
    QCOMPARE(program.errors, QStringList());
    QVERIFY(program.w->isVisible());
}

void TestAbout::centredOverTheMainWindowWhereverItIs()
{
    Session program;
    QVERIFY(program.shown());
    // The same main window moved between openings: each opening follows it.
    for (const QPoint place : {QPoint(0, 0), QPoint(410, 270), QPoint(120, 290)}) {
        program.w->move(place);
        QTRY_COMPARE(program.w->pos(), place);
        auto visit = WhileModal([&](T_ABOUTFORM* about) {
            const QPoint offset = about->frameGeometry().center() - program.w->frameGeometry().center();
            QVERIFY2(offset.manhattanLength() <= 2,
                     qPrintable(QStringLiteral("off centre by %1, %2").arg(offset.x()).arg(offset.y())));
            QTest::mouseClick(about->Button1, Qt::LeftButton);
        });
        program.w->About1->trigger(); // the About command itself
        QVERIFY2(visit->ran, qPrintable(visit->problem));
        QVERIFY(!visit->leftOpen);
    }
}

void TestAbout::repeatedOpeningLeavesNoWindowBehind()
{
    Session program;
    QVERIFY(program.shown());
    // The instance the entry makes at start-up, hidden.
    program.app->CreateForm(_ABOUTFORM);
    T_ABOUTFORM* const hiddenAbout = _ABOUTFORM;
    const int before = AliveTopLevelWidgets();
    for (int round = 0; round < 6; ++round) {
        QPointer<T_ABOUTFORM> opened;
        auto visit = WhileModal([&](T_ABOUTFORM* about) {
            opened = about;
            QCOMPARE(about->parentWidget(), program.w);
            QCOMPARE(AliveTopLevelWidgets(), before + 1);
            QTRY_COMPARE(QApplication::focusWidget(), about->Button1);
            if (round % 2)
                QTest::keyClick(about->windowHandle(), Qt::Key_Return);
            else
                about->windowHandle()->close();
        });
        program.w->About1->trigger(); // the About command itself
        QVERIFY2(visit->ran, qPrintable(visit->problem));
        QVERIFY2(!visit->leftOpen, qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(opened.isNull());
        QCOMPARE(AliveTopLevelWidgets(), before);
        // Closing it hands the keyboard back to the main window.
        QVERIFY(QTest::qWaitForWindowActive(program.w));
    }
    QVERIFY(program.w->findChildren<T_ABOUTFORM*>().isEmpty());
    // The instance made at start-up is a separate one that is never shown.
    QVERIFY(!hiddenAbout->isVisible());
}

void TestAbout::showingAVisibleFormModallyIsRefused()
{
    T_ABOUTFORM about;
    about.show();
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, about.ShowModal());
    QVERIFY(about.isVisible());
}

void TestAbout::serverDataReachesTheLogBehindIt()
{
    Session program;
    QVERIFY(program.shown());
    LoopbackServer server;
    QVERIFY(program.connectTo(server));
    const QByteArray logBefore = program.log();

    // Once the About window is up, the server sends; from then on only the
    // modal display's own loop can deliver the data, since nothing here
    // spins events: a timer looks at the log and closes the window when
    // the data is in (or, as a safety net, after a long while).
    QByteArray logWhileOpen;
    QTimer::singleShot(0, [&] { server.send("sent while About is open\r\n"); });
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* about = qobject_cast<T_ABOUTFORM*>(QApplication::activeModalWidget());
        if (about && program.log() != logBefore) {
            logWhileOpen = program.log();
            about->Close();
        }
    });
    look.start(10);
    QTimer::singleShot(20000, [] {
        if (auto* about = qobject_cast<T_ABOUTFORM*>(QApplication::activeModalWidget()))
            about->Close();
    });
    program.w->About1->trigger(); // the About command itself
    look.stop();
    QVERIFY(logWhileOpen.contains("sent while About is open"));
    // The connection goes on after the About window, until the user ends it.
    QVERIFY(server.connected());
    QTest::mouseClick(program.w->ButtonDisconnect, Qt::LeftButton);
    QTRY_VERIFY(server.closedByPeer);
    QCOMPARE(program.errors, QStringList());
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
