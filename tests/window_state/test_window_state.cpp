// The fixed-size windows never become maximised or full screen: not by the
// program, not by a request that reaches the native window directly (as Qt's
// own title bar on Wayland and the window system send them). Minimising
// still works.
#include "About.h"
#include "support/MainWindowSession.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

using Request = std::function<void(QWidget*)>;

// The main window, and the About window over it when a test asks for it.
struct Windows {
    Session session;
    std::unique_ptr<T_ABOUTFORM> about;

    // The window named, shown; null if it never came up.
    QWidget* Form(const QString& name)
    {
        if (!session.shown())
            return nullptr;
        if (name == u"main")
            return session.w;
        about = std::make_unique<T_ABOUTFORM>(session.w);
        about->show();
        return Holds(QTest::qWaitForWindowExposed(about.get()), "the About window is shown") ? about.get() : nullptr;
    }
};

constexpr Qt::WindowStates stretched = Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT

private slots:
    void borderButtons_data();
    void borderButtons();
    void stretchingIsRefused_data();
    void stretchingIsRefused();
    void minimisingStillWorks();
};

void TestWindowState::borderButtons_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("minimize");
    QTest::newRow("main window: close and minimise") << "main" << true;
    QTest::newRow("About window: close only") << "about" << false;
}

void TestWindowState::borderButtons()
{
    QFETCH(QString, form);
    QFETCH(bool, minimize);
    Windows f;
    QWidget* w = f.Form(form);
    QVERIFY(w);
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags & Qt::CustomizeWindowHint); // only the buttons asked for
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(bool(flags & Qt::WindowMinimizeButtonHint), minimize);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowFullscreenButtonHint));
    QCOMPARE(w->windowHandle()->flags(), flags);
    QVERIFY(f.session.errors.isEmpty());
}

void TestWindowState::stretchingIsRefused_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<Request>("request");

    const QList<std::pair<const char*, Request>> requests = {
        {"showMaximized", [](QWidget* w) { w->showMaximized(); }},
        {"showFullScreen", [](QWidget* w) { w->showFullScreen(); }},
        {"setWindowState", [](QWidget* w) { w->setWindowState(w->windowState() | Qt::WindowMaximized); }},
        // What a title bar Qt draws itself, or the window system, does.
        {"native maximise", [](QWidget* w) { w->windowHandle()->setWindowStates(Qt::WindowMaximized); }},
        {"native full screen", [](QWidget* w) { w->windowHandle()->setWindowStates(Qt::WindowFullScreen); }},
    };
    for (const char* form : {"main", "about"}) {
        for (const auto& [name, request] : requests)
            QTest::addRow("%s, %s", form, name) << QString::fromLatin1(form) << request;
    }
}

void TestWindowState::stretchingIsRefused()
{
    QFETCH(QString, form);
    QFETCH(Request, request);
    Windows f;
    QWidget* w = f.Form(form);
    QVERIFY(w);
    const QSize fixed = w->size();
    QCOMPARE(w->minimumSize(), fixed);
    QCOMPARE(w->maximumSize(), fixed);

    QSignalSpy nativeStates(w->windowHandle(), &QWindow::windowStateChanged);
    request(w);
    // The request did reach the native window, and was taken back there.
    QVERIFY(!nativeStates.isEmpty());
    QTRY_VERIFY(!(w->windowHandle()->windowStates() & stretched));
    QTRY_VERIFY(!(w->windowState() & stretched));
    QTRY_COMPARE(w->windowHandle()->geometry().size(), fixed);
    QTRY_COMPARE(w->size(), fixed);
    QVERIFY(w->isVisible());
    QVERIFY(f.session.errors.isEmpty());
}

void TestWindowState::minimisingStillWorks()
{
    Windows f;
    QWidget* main = f.Form("main");
    QVERIFY(main);
    main->showMinimized();
    QTRY_VERIFY(main->windowState() & Qt::WindowMinimized);
    main->showNormal();
    QTRY_VERIFY(!(main->windowState() & Qt::WindowMinimized));
    QVERIFY(QTest::qWaitForWindowExposed(main));
    QVERIFY(f.session.errors.isEmpty());
}

QTEST_MAIN(TestWindowState)
#include "test_window_state.moc"
